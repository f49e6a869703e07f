# Helpers that give every library, test, benchmark and fuzz target of the project the same shape.

# vantrel_add_library(NAME SOURCES... [LIBS ...])
function(vantrel_add_library name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    vantrel_warnings(${name})
    if(A_LIBS MATCHES "Qt5::Widgets|vantrel_widgets|vantrel_model")
        vantrel_precompiled_headers(${name} widgets)
    else()
        vantrel_precompiled_headers(${name} core)
    endif()
    target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# vantrel_add_test(NAME SOURCES ... LIBS ... LABELS ... [APP none|core|gui|widgets] [TIMEOUT s] [SHARDS n]
#                  [OWN_X_SERVER])
# One GoogleTest executable per code folder. APP chooses which Qt application object the shared
# test main creates before the tests run (core by default). SHARDS splits a long program into n
# CTest tests (NAME_part0 ...), each running every n-th test case, so that ctest runs them side by
# side; the properties of the program's tests are then set with vantrel_set_test_properties.
# OWN_X_SERVER runs each of them on the xcb platform on a virtual X server of its own, for programs
# that move the pointer, grab the screen or show real windows: private displays let them run side
# by side with everything else.
function(vantrel_add_test name)
    cmake_parse_arguments(A "OWN_X_SERVER" "APP;TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT A_APP)
        set(A_APP core)
    endif()
    # The limit only ends a hung program; it is not a speed check. A shard that takes a minute on a
    # quiet machine takes several on one that also builds (load 35 on 8 cores was seen to stretch a
    # media shard past 300 s), so the limit leaves room for that.
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 1200)
    endif()
    if(NOT A_SHARDS)
        set(A_SHARDS 1)
    endif()
    add_executable(${name} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
    vantrel_warnings(${name})
    vantrel_test_debug_info(${name})
    vantrel_test_unity(${name})
    vantrel_precompiled_headers(${name} tests)
    string(TOUPPER ${A_APP} _app)
    target_compile_definitions(${name} PRIVATE VANTREL_TEST_APP_${_app}=1
        VANTREL_DRI_DIR="/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri")
    target_link_libraries(${name} PRIVATE vantrel_test_support ${A_LIBS} GTest::gtest GTest::gmock)
    set_target_properties(${name} PROPERTIES VANTREL_SHARDS ${A_SHARDS})
    set(_command ${name})
    if(A_OWN_X_SERVER)
        set(_command bash ${CMAKE_SOURCE_DIR}/tests/support/run-on-own-x-server.sh $<TARGET_FILE:${name}>)
    endif()
    set(_tests)
    if(A_SHARDS EQUAL 1)
        add_test(NAME ${name} COMMAND ${_command})
        set(_tests ${name})
    else()
        math(EXPR _last "${A_SHARDS} - 1")
        foreach(_i RANGE ${_last})
            add_test(NAME ${name}_part${_i} COMMAND ${_command})
            set_tests_properties(${name}_part${_i} PROPERTIES ENVIRONMENT
                "GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${_i}")
            list(APPEND _tests ${name}_part${_i})
        endforeach()
    endif()
    set_tests_properties(${_tests} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
    if(A_OWN_X_SERVER)
        foreach(_test IN LISTS _tests)
            set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=xcb)
        endforeach()
    endif()
    if(VANTREL_SANITIZE)
        foreach(_test IN LISTS _tests)
            set_property(TEST ${_test} APPEND PROPERTY ENVIRONMENT
                "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/sanitizers/tsan.supp"
                "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/sanitizers/lsan.supp")
        endforeach()
    endif()
endfunction()

# The CTest tests that run the test program TARGET: the program's own name, or its shards.
function(vantrel_tests_of target out)
    get_target_property(_shards ${target} VANTREL_SHARDS)
    if(NOT _shards OR _shards EQUAL 1)
        set(${out} ${target} PARENT_SCOPE)
        return()
    endif()
    set(_tests)
    math(EXPR _last "${_shards} - 1")
    foreach(_i RANGE ${_last})
        list(APPEND _tests ${target}_part${_i})
    endforeach()
    set(${out} ${_tests} PARENT_SCOPE)
endfunction()

# vantrel_set_test_property(TARGET PROPERTY VALUE... [APPEND]): sets (or appends to) a property of
# every CTest test of the test program TARGET.
function(vantrel_set_test_property target property)
    cmake_parse_arguments(A "APPEND" "" "" ${ARGN})
    vantrel_tests_of(${target} _tests)
    foreach(_test IN LISTS _tests)
        if(A_APPEND)
            set_property(TEST ${_test} APPEND PROPERTY ${property} ${A_UNPARSED_ARGUMENTS})
        else()
            set_property(TEST ${_test} PROPERTY ${property} ${A_UNPARSED_ARGUMENTS})
        endif()
    endforeach()
endfunction()

# vantrel_add_test_on_x_server(NAME TEST [ARGS ...]): runs the test program TEST once more (in as
# many shards as TEST has) on the xcb platform, on the test run's X server, with TEST's environment,
# timeout and labels. For programs that draw into no window (GL through the X server's context):
# they share the one server with everything else.
function(vantrel_add_test_on_x_server name test)
    vantrel_tests_of(${test} _sources)
    list(LENGTH _sources _count)
    set(_index 0)
    foreach(_source IN LISTS _sources)
        if(_count EQUAL 1)
            set(_name ${name})
        else()
            set(_name ${name}_part${_index})
        endif()
        add_test(NAME ${_name} COMMAND ${test} ${ARGN})
        get_test_property(${_source} ENVIRONMENT _env)
        get_test_property(${_source} TIMEOUT _timeout)
        get_test_property(${_source} LABELS _labels)
        if(NOT _env)
            set(_env "")
        endif()
        list(APPEND _env QT_QPA_PLATFORM=xcb)
        set_tests_properties(${_name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT ${_timeout} LABELS "${_labels}")
        math(EXPR _index "${_index} + 1")
    endforeach()
endfunction()

# vantrel_add_bench(NAME SOURCES ... LIBS ...)
function(vantrel_add_bench name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    vantrel_warnings(${name})
    vantrel_precompiled_headers(${name} widgets)
    target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# vantrel_add_fuzz(NAME SOURCES ... LIBS ...): a libFuzzer target (clang only).
function(vantrel_add_fuzz name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# vantrel_add_area_targets(KIND): every <area>/<name>_<KIND>.cpp below the current source folder
# becomes the target <KIND>_<area>_<name>, made by vantrel_add_<KIND> and linked with vantrel_<area>.
function(vantrel_add_area_targets kind)
    file(GLOB areas LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    foreach(area IN LISTS areas)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${area})
            file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*_${kind}.cpp)
            foreach(source IN LISTS sources)
                get_filename_component(stem ${source} NAME_WE)
                string(REGEX REPLACE "_${kind}$" "" stem ${stem})
                cmake_language(CALL vantrel_add_${kind} ${kind}_${area}_${stem} SOURCES ${source} LIBS vantrel_${area})
            endforeach()
        endif()
    endforeach()
endfunction()
