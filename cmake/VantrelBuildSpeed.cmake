# What keeps a fresh build short: a faster linker when one is installed, debug information split
# out of the objects, and lighter debug information for the test programs.

# mold, then lld, then the toolchain's default linker.
option(VANTREL_FAST_LINKER "Link with mold or lld when one is installed" ON)
if(VANTREL_FAST_LINKER AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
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
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        endif()
    endif()
endfunction()

# vantrel_test_sources_alone(FILE...): test sources (relative to the current folder) that define
# helpers under names their neighbours use too, or bring a namespace in at file scope: each is
# compiled as its own unit.
function(vantrel_test_sources_alone)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Precompiled headers for clang: a unit spends most of its time parsing the standard library and Qt,
# and clang loads them from a precompiled header in a fraction of that (measured on an effect's unit:
# 3.8 s parsed, 1.8 s precompiled; GCC takes 7.4 s either way, its precompiled headers carrying their
# debug information, so GCC builds go without). Only headers that no project file configures with
# macros go in: every file still includes what it uses and compiles without them (-DVANTREL_PCH=OFF).
# Three headers serve every target: the engine's libraries, the application's (with Qt's widgets)
# and the tests (with GoogleTest), each built once by a target of its own and reused.
# vantrel_precompiled_headers(TARGET core|widgets|tests)
option(VANTREL_PCH "Precompiled standard and Qt headers (clang builds)" ON)
set(VANTREL_PCH_CORE <algorithm> <atomic> <cmath> <cstdint> <cstring> <deque> <functional> <limits> <map>
    <memory> <mutex> <set> <string> <unordered_map> <unordered_set> <vector>
    <QByteArray> <QDebug> <QDir> <QFile> <QFileInfo> <QHash> <QImage> <QList> <QMap> <QMatrix4x4>
    <QObject> <QPointer> <QString> <QStringList> <QVariant> <QVector>)
set(VANTREL_PCH_WIDGETS <QWidget> <QLabel> <QPushButton> <QHBoxLayout> <QVBoxLayout> <QFrame> <QPainter>)
set(VANTREL_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h>)
function(vantrel_precompiled_headers target kind)
    if(NOT VANTREL_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        return()
    endif()
    set(_pch vantrel_pch_${kind})
    if(NOT TARGET ${_pch})
        set(_anchor ${CMAKE_BINARY_DIR}/vantrel_pch_anchor.cpp)
        if(NOT EXISTS ${_anchor})
            file(WRITE ${_anchor} "// The unit the shared precompiled headers are built for.\n")
        endif()
        add_library(${_pch} OBJECT ${_anchor})
        vantrel_warnings(${_pch})
        set(_headers ${VANTREL_PCH_CORE})
        set(_libs Qt5::Core Qt5::Gui)
        if(kind STREQUAL "widgets" OR kind STREQUAL "tests")
            list(APPEND _headers ${VANTREL_PCH_WIDGETS})
            list(APPEND _libs Qt5::Widgets)
        endif()
        if(kind STREQUAL "tests")
            list(APPEND _headers ${VANTREL_PCH_TESTS})
            list(APPEND _libs GTest::gtest GTest::gmock)
            vantrel_test_debug_info(${_pch})
        endif()
        target_link_libraries(${_pch} PRIVATE ${_libs})
        target_precompile_headers(${_pch} PRIVATE ${_headers})
        # No time stamp inside the precompiled header, so that a rebuilt one is byte for byte the same
        # and the units using it hit the compiler cache. It is always built here, never taken from
        # the cache: it names the folders it was made in, and one made in another clone would send
        # the compiler there.
        target_compile_options(${_pch} PRIVATE -Xclang -fno-pch-timestamp)
        set_target_properties(${_pch} PROPERTIES C_COMPILER_LAUNCHER "" CXX_COMPILER_LAUNCHER "")
    endif()
    target_precompile_headers(${target} REUSE_FROM ${_pch})
endfunction()
