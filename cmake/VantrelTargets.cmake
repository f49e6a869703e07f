# Helpers that give every library, test, benchmark and fuzz target of the project the same shape.

# vantrel_add_library(NAME SOURCES... [LIBS ...])
function(vantrel_add_library name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    vantrel_warnings(${name})
    target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# vantrel_add_test(NAME SOURCES ... LIBS ... LABELS ... [APP none|core|gui|widgets] [TIMEOUT s])
# One GoogleTest executable per code folder. APP chooses which Qt application object the shared
# test main creates before the tests run (core by default).
function(vantrel_add_test name)
    cmake_parse_arguments(A "" "APP;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT A_APP)
        set(A_APP core)
    endif()
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 300)
    endif()
    add_executable(${name} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
    vantrel_warnings(${name})
    string(TOUPPER ${A_APP} _app)
    target_compile_definitions(${name} PRIVATE VANTREL_TEST_APP_${_app}=1
        VANTREL_DRI_DIR="/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri")
    target_link_libraries(${name} PRIVATE vantrel_test_support ${A_LIBS} GTest::gtest GTest::gmock)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
    if(VANTREL_SANITIZE)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT
            "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/sanitizers/tsan.supp;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/sanitizers/lsan.supp")
    endif()
endfunction()

# vantrel_add_test_on_x_server(NAME TEST [ARGS ...]): runs the test program TEST once more, on the X
# server (xcb platform, taking turns with the other programs there), with TEST's environment,
# timeout and labels.
function(vantrel_add_test_on_x_server name test)
    add_test(NAME ${name} COMMAND ${test} ${ARGN})
    get_test_property(${test} ENVIRONMENT _env)
    get_test_property(${test} TIMEOUT _timeout)
    get_test_property(${test} LABELS _labels)
    if(NOT _env)
        set(_env "")
    endif()
    list(APPEND _env QT_QPA_PLATFORM=xcb)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}" TIMEOUT ${_timeout} LABELS "${_labels}"
        RESOURCE_LOCK x_display)
endfunction()

# vantrel_add_bench(NAME SOURCES ... LIBS ...)
function(vantrel_add_bench name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    vantrel_warnings(${name})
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
