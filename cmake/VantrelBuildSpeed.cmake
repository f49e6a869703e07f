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

