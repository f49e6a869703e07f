# What keeps a fresh build short: a faster linker when one is installed, debug information split
# out of the objects, and lighter debug information for the test programs.

# mold, then lld, then the toolchain's default linker.
option(VANTREL_FAST_LINKER "Link with mold or lld when one is installed" ON)
if(VANTREL_FAST_LINKER AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    find_program(VANTREL_MOLD mold)
    find_program(VANTREL_LLD ld.lld)
    if(VANTREL_MOLD)
        add_link_options(-fuse-ld=mold)
        message(STATUS "Linking with mold: ${VANTREL_MOLD}")
    elseif(VANTREL_LLD)
        add_link_options(-fuse-ld=lld)
        message(STATUS "Linking with lld: ${VANTREL_LLD}")
    endif()
endif()

# Debug information goes to .dwo files beside the objects: links read and write far less, and
# debuggers still find it through the build folder.
option(VANTREL_SPLIT_DWARF "Split debug information into .dwo files" ON)
if(VANTREL_SPLIT_DWARF AND NOT VANTREL_SANITIZE)
    add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-gsplit-dwarf>)
endif()

# The test programs keep line tables (backtraces and breakpoints by line) without the full
# description of every variable: their compile time is mostly the debug information of the test
# macros' expansions. They are optimised lightly (-O1): the code under test lives in the libraries,
# built as configured, and a test unit compiles about a fifth faster than at -O2 (measured on one
# of the heaviest, 14.8 s against 11.9 s). vantrel_test_debug_info(TARGET)
option(VANTREL_TEST_FULL_DEBUG_INFO "Full debug information in the test programs" OFF)
function(vantrel_test_debug_info target)
    if(NOT VANTREL_TEST_FULL_DEBUG_INFO)
        target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
    endif()
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
endfunction()


# Test programs compile their sources in batches of a few files (one generated unit including
# each): a test unit spends most of its time parsing the same Qt, GoogleTest and engine headers,
# and a batch parses them once. Every file still compiles on its own (build with
# -DVANTREL_UNITY_TESTS=OFF to check). A file that cannot share a unit with others sets the source
# property SKIP_UNITY_BUILD_INCLUSION. vantrel_test_unity(TARGET)
option(VANTREL_UNITY_TESTS "Compile the test programs' sources in batches" ON)
set(VANTREL_UNITY_TEST_BATCH 4 CACHE STRING "Test sources per batch unit")
function(vantrel_test_unity target)
    if(VANTREL_UNITY_TESTS)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VANTREL_UNITY_TEST_BATCH})
        # A file of a batch is not its unit's main file: GCC would warn of every test fixture in an
        # anonymous namespace as if it were declared in a header.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# vantrel_test_sources_alone(FILE...): test sources (relative to the current folder) that define
# helpers under names their neighbours use too, or bring a namespace in at file scope: each is
# compiled as its own unit.
function(vantrel_test_sources_alone)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
