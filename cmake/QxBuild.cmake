# Shared build rules: compiler cache, warnings, sanitizers, and the helper that
# turns one source folder into one static library plus one test executable.

find_program(QX_CCACHE ccache)
if(QX_CCACHE)
    # The base directory and the ignored working directory let a fresh clone in
    # another folder reuse what an earlier build put in the cache.
    set(_qx_launcher env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${QX_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${_qx_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_qx_launcher})
endif()

# The linker: lld, when installed (setup.sh installs it), links the test
# programs several times faster than the system's default linker, which
# remains the fall-back. QX_LINKER names another one (bfd, gold, mold) or
# none ("") for the compiler's own choice.
find_program(QX_LD_LLD ld.lld)
if(QX_LD_LLD)
    set(_qx_default_linker lld)
else()
    set(_qx_default_linker "")
endif()
set(QX_LINKER "${_qx_default_linker}" CACHE STRING "Linker for -fuse-ld= (empty: the compiler's default)")
if(QX_LINKER)
    add_link_options(-fuse-ld=${QX_LINKER})
endif()

add_compile_options(-Wall -Wextra -fno-strict-aliasing)
# Warnings are g++'s to judge; the clang builds only need the code to run.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Werror)
endif()

if(QX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
    add_compile_definitions(QX_SANITIZE=1)
endif()
if(QX_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    add_compile_definitions(QX_TSAN=1)
endif()
if(QX_FUZZ)
    # Libraries carry the coverage instrumentation; only the fuzz executables
    # link libFuzzer's main. Together with QX_SANITIZE one clang build makes
    # both the fuzz targets and the tests under the sanitizers, so that the
    # libraries are compiled once for both; alone it makes only the fuzz
    # targets, under AddressSanitizer.
    # Only the libraries and the fuzz targets carry it (qx_add_library): the
    # test programs need no coverage and build faster without it.
    add_compile_options(-fno-omit-frame-pointer)
    if(NOT QX_SANITIZE)
        add_compile_options(-fsanitize=address)
        add_link_options(-fsanitize=address)
    endif()
    add_compile_definitions(QX_FUZZ=1)
    set(QX_FUZZ_SECONDS 10 CACHE STRING "How long each fuzz target runs as a test, in seconds")
    add_custom_target(qx_fuzz_targets)
endif()

# Unity builds: the sources of a target are compiled QX_UNITY_BATCH at a time,
# one translation unit per batch, which cuts the build's time to less than
# half. Batches of 32 rather than 16 parse the headers of the larger targets
# (the engine's libraries and their test programs) half as often; the build
# still has far more batches than a CI machine has cores. Each unit must therefore keep its file-local names (anonymous
# namespaces, statics) apart from those of the other units of its target: a
# test file keeps its helpers and tests in a namespace named after the file
# (qxllBcd_test.cpp: namespace qxllBcd_test), a library unit gives its local
# helpers names no other unit of its library uses.
option(QX_UNITY "Compile each library and test executable in batches of sources" ON)
set(QX_UNITY_BATCH 32 CACHE STRING "Sources per batch of a unity build")

function(qx_unity target)
    if(NOT QX_UNITY)
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${QX_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # A class of one unit that holds a type of another unit's anonymous
        # namespace is harmless when both are one batch.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# Test programs are compiled without optimisation and without debug
# information, whatever the build: the code they test keeps the build's level
# (and its line tables for backtraces), a failed expectation names its file
# and line by itself, and the test programs, which are half of the build,
# compile in less than half the time. QX_TEST_COMPILE_OPTIONS changes it for
# a build folder (for instance "-O1;-g" to step through a test).
set(QX_TEST_COMPILE_OPTIONS "-O0;-g0" CACHE STRING "Compiler options of the test programs")
function(qx_test_optimization target)
    target_compile_options(${target} PRIVATE ${QX_TEST_COMPILE_OPTIONS})
endfunction()

# qx_optimized_tests(<test files>...): test files whose own code does the
# heavy work (a reference model, a random walk over millions of steps) are
# compiled at -O1 all the same, apart from their program's batches and its
# precompiled header.
function(qx_optimized_tests)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-O1"
                                SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# One precompiled GoogleTest header for every test program, made once by the
# target qx_test_pch: made for each program it cost more than it saved
# (making it takes some 8.5 s of g++'s time, parsing the header some 3.5 s,
# and a test program is one to four unity batches). A precompiled header is used only with the options it was made
# with, so the owner and every test program share the two that otherwise
# differ between them: position-independent code (Qt asks for it) and the
# 16-byte compare-and-swap (engine/ll asks for it).
set(QX_TEST_PCH_OPTIONS -fPIC -mcx16)
function(qx_test_pch target)
    if(NOT TARGET qx_test_pch)
        set(_main ${CMAKE_BINARY_DIR}/qx_test_pch.cpp)
        file(CONFIGURE OUTPUT ${_main} CONTENT "int main() { return 0; }\n")
        add_executable(qx_test_pch EXCLUDE_FROM_ALL ${_main})
        qx_test_optimization(qx_test_pch)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND QX_UNITY)
            target_compile_options(qx_test_pch PRIVATE -Wno-subobject-linkage)
        endif()
        target_compile_options(qx_test_pch PRIVATE ${QX_TEST_PCH_OPTIONS})
        target_link_libraries(qx_test_pch PRIVATE GTest::gtest)
        target_precompile_headers(qx_test_pch PRIVATE <gtest/gtest.h>)
        if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            # Without a timestamp in it clang's header is the same from build to
            # build, so that ccache finds the test objects compiled with it.
            target_compile_options(qx_test_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
        endif()
    endif()
    target_compile_options(${target} PRIVATE ${QX_TEST_PCH_OPTIONS})
    target_precompile_headers(${target} REUSE_FROM qx_test_pch)
endfunction()

# In the sanitizer build every process start costs about a third of a second
# (the sanitizers' start and the leak check at exit), more than most tests
# take: there each GoogleTest suite is one CTest test, its tests run in one
# process, instead of one CTest test per test.
option(QX_TEST_PER_SUITE "Register one CTest test per GoogleTest suite, not per test" OFF)

# qx_add_suite_tests(<test program> <label> <time limit>): the program's suites
# as CTest tests, listed when CTest starts (cmake/QxSuiteTests.cmake).
function(qx_add_suite_tests target label timeout)
    set(_include ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    file(GENERATE OUTPUT ${_include} CONTENT
"set(QX_SUITES_EXE \"$<TARGET_FILE:${target}>\")
set(QX_SUITES_NAME \"${target}\")
set(QX_SUITES_LABEL \"${label}\")
set(QX_SUITES_TIMEOUT ${timeout})
include(\"${CMAKE_SOURCE_DIR}/cmake/QxSuiteTests.cmake\")
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

# qx_library_sources(<var> <pattern> <subfolders>)
#
# The files of the calling folder matching pattern; with subfolders true also
# those of its subfolders (a library whose units are sorted into subfolders by
# concern), except subfolders that are libraries of their own (that hold a
# CMakeLists.txt).
function(qx_library_sources var pattern subfolders)
    if(NOT subfolders)
        file(GLOB _found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
        set(${var} ${_found} PARENT_SCOPE)
        return()
    endif()
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    file(GLOB_RECURSE _own LIST_DIRECTORIES false ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
    foreach(_lists ${_own})
        get_filename_component(_dir ${_lists} DIRECTORY)
        list(FILTER _found EXCLUDE REGEX "^${_dir}/")
    endforeach()
    set(${var} ${_found} PARENT_SCOPE)
endfunction()

# Every <name>_fuzz.cpp of a folder becomes the executable <name> linked with
# the folder's library, built by the target qx_fuzz_targets and registered as
# the CTest test <name> (label "fuzz") that runs it for QX_FUZZ_SECONDS. New
# inputs it finds go to <build>/fuzz-corpus/<name>; testdata/fuzz/<name>,
# when present, holds the seeds.
function(qx_add_fuzz_targets library subfolders)
    qx_library_sources(_fuzz "*_fuzz.cpp" ${subfolders})
    foreach(_src ${_fuzz})
        get_filename_component(_name ${_src} NAME_WE)
        add_executable(${_name} EXCLUDE_FROM_ALL ${_src})
        target_compile_options(${_name} PRIVATE -fsanitize=fuzzer-no-link)
        target_link_libraries(${_name} PRIVATE ${library})
        target_link_options(${_name} PRIVATE -fsanitize=fuzzer)
        add_dependencies(qx_fuzz_targets ${_name})
        set(_corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${_name})
        file(MAKE_DIRECTORY ${_corpus})
        set(_seeds)
        if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/testdata/fuzz/${_name})
            set(_seeds ${CMAKE_SOURCE_DIR}/testdata/fuzz/${_name})
        endif()
        add_test(NAME ${_name}
                 COMMAND ${_name} -max_total_time=${QX_FUZZ_SECONDS} -timeout=10
                         -print_final_stats=1 -artifact_prefix=${CMAKE_BINARY_DIR}/ ${_corpus} ${_seeds})
        math(EXPR _limit "${QX_FUZZ_SECONDS} * 3 + 60")
        set_tests_properties(${_name} PROPERTIES LABELS fuzz TIMEOUT ${_limit})
    endforeach()
endfunction()

# The header check: every header compiles on its own, with nothing before its
# first line. Each header of a library's folders gets a translation unit of
# its own that includes it alone, and these are compiled as an object library
# in the normal build, so that ninja runs them beside everything else, ccache
# keeps them, and a change recompiles only the units of the headers it
# reaches. They are compiled without optimisation and debug information: their
# code is never linked, only the compiler's verdict matters. The layer test
# reads the list of their objects (QX_HEADER_CHECK_LIST) and fails when a
# header of the tree has none. The sanitizer, ThreadSanitizer and fuzz builds
# compile the same sources and leave it out.
if(QX_SANITIZE OR QX_TSAN OR QX_FUZZ)
    set(_qx_header_check_default OFF)
else()
    set(_qx_header_check_default ON)
endif()
option(QX_HEADER_CHECK "Compile every header alone in a unit of its own" ${_qx_header_check_default})
set(QX_HEADER_CHECK_LIST ${CMAKE_BINARY_DIR}/qx_header_check.txt)

# qx_header_check(<target> <headers> <targets whose usage requirements they need>...)
function(qx_header_check target headers)
    if(NOT QX_HEADER_CHECK OR NOT headers)
        return()
    endif()
    set(_units)
    foreach(_header ${headers})
        file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_header})
        # The header's path, flattened, names its unit and so its object,
        # which is how the layer test finds it.
        string(REPLACE "/" "__" _name ${_rel})
        set(_unit ${CMAKE_CURRENT_BINARY_DIR}/qx_headers/${_name}.cpp)
        file(CONFIGURE OUTPUT ${_unit} CONTENT "#include \"${_rel}\"\n")
        list(APPEND _units ${_unit})
    endforeach()
    add_library(${target} OBJECT ${_units})
    target_link_libraries(${target} PRIVATE ${ARGN})
    target_compile_options(${target} PRIVATE -O0 -g0)
    set_property(GLOBAL APPEND PROPERTY QX_HEADER_CHECK_OBJECTS
                 "$<JOIN:$<TARGET_OBJECTS:${target}>,\n>")
endfunction()

# qx_header_check_list(): writes QX_HEADER_CHECK_LIST, the objects of every
# header's unit, one a line; called once, after the last folder.
function(qx_header_check_list)
    get_property(_objects GLOBAL PROPERTY QX_HEADER_CHECK_OBJECTS)
    if(NOT QX_HEADER_CHECK)
        set(_objects)
    endif()
    string(REPLACE ";" "\n" _content "${_objects}")
    file(GENERATE OUTPUT ${QX_HEADER_CHECK_LIST} CONTENT "${_content}\n")
endfunction()

# qx_add_library(<target> LABEL <subsystem label> [QT] [UI] [UI_SHARDS <n>] [SUBFOLDERS]
#                [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Builds every *.cpp of the calling folder (and, with SUBFOLDERS, of its
# subfolders that are not libraries of their own) (tests, child programs, fuzz
# targets and benchmarks excepted) into the static library <target>, and every
# *_test.cpp into the one test executable <target>_tests, registered with CTest
# under LABEL; every *_child.cpp becomes a program of its own that the tests
# run. In the fuzz
# build (QX_FUZZ) it makes the folder's fuzz targets too (instead of its tests
# when the build is not also a sanitizer build).
#
# QT runs Qt's moc over the library and its tests. UI (which implies QT) marks
# a library whose tests open windows: its test executable links QtTest and runs
# as one CTest test under its own X server (cmake/run-in-xserver.sh: Xvfb, a
# fixed 1280x1024x24 screen) with the labels "ui" and LABEL, or as UI_SHARDS such tests that
# share its tests out; screenshots it takes go to <build>/screenshots.
function(qx_add_library target)
    cmake_parse_arguments(ARG "QT;UI;SUBFOLDERS" "LABEL;UI_SHARDS" "DEPS;TEST_DEPS" ${ARGN})
    if(ARG_UI)
        set(ARG_QT ON)
    endif()
    qx_library_sources(_all "*.cpp" ${ARG_SUBFOLDERS})
    qx_library_sources(_tests "*_test.cpp" ${ARG_SUBFOLDERS})
    qx_library_sources(_fuzz "*_fuzz.cpp" ${ARG_SUBFOLDERS})
    qx_library_sources(_children "*_child.cpp" ${ARG_SUBFOLDERS})
    set(_sources ${_all})
    foreach(_other _tests _fuzz _children)
        if(${_other})
            list(REMOVE_ITEM _sources ${${_other}})
        endif()
    endforeach()
    add_library(${target} STATIC ${_sources})
    qx_unity(${target})
    if(QX_FUZZ)
        # The coverage the fuzz targets steer by.
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    if(ARG_DEPS)
        target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    endif()
    if(ARG_QT)
        set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
    if(QX_FUZZ)
        qx_add_fuzz_targets(${target} ${ARG_SUBFOLDERS})
        if(NOT QX_SANITIZE)
            # The fuzz-only build makes no test executables.
            return()
        endif()
    endif()
    if(_tests)
        add_executable(${target}_tests ${_tests})
        qx_unity(${target}_tests)
        qx_test_optimization(${target}_tests)
        target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS}
                              GTest::gtest GTest::gtest_main)
        qx_test_pch(${target}_tests)
        # Child programs: each <name>_child.cpp becomes the program <name>,
        # built with the tests and beside them (QX_CHILD_DIR), which a test
        # runs as a process of its own (the crash harnesses' writers).
        foreach(_src ${_children})
            get_filename_component(_name ${_src} NAME_WE)
            add_executable(${_name} ${_src})
            target_link_libraries(${_name} PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest)
            set_target_properties(${_name} PROPERTIES
                RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
            add_dependencies(${target}_tests ${_name})
        endforeach()
        if(_children)
            target_compile_definitions(${target}_tests PRIVATE
                QX_CHILD_DIR="${CMAKE_CURRENT_BINARY_DIR}")
        endif()
        if(ARG_QT)
            set_target_properties(${target}_tests PROPERTIES AUTOMOC ON)
        endif()
        if(ARG_UI)
            # One X server for the whole executable: starting one per test
            # would cost more than the tests themselves.
            target_link_libraries(${target}_tests PRIVATE Qt6::Test)
            target_compile_definitions(${target}_tests PRIVATE
                QX_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots"
                # The reference pictures the screenshots are compared with.
                QX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
            # A large one runs as UI_SHARDS tests, each with a share of its
            # tests (GoogleTest's sharding) and an X server of its own, so
            # that they run side by side and each stays far inside its limit.
            if(NOT ARG_UI_SHARDS)
                set(ARG_UI_SHARDS 1)
            endif()
            math(EXPR _last "${ARG_UI_SHARDS} - 1")
            foreach(_shard RANGE ${_last})
                set(_test ${target}_tests)
                set(_env)
                if(ARG_UI_SHARDS GREATER 1)
                    set(_test ${target}_tests_${_shard})
                    set(_env GTEST_TOTAL_SHARDS=${ARG_UI_SHARDS} GTEST_SHARD_INDEX=${_shard})
                endif()
                add_test(NAME ${_test}
                         COMMAND ${CMAKE_SOURCE_DIR}/cmake/run-in-xserver.sh
                                 $<TARGET_FILE:${target}_tests>)
                if(QX_SANITIZE)
                    # Leaks of the X and font libraries, which are not ours.
                    list(APPEND _env
                         "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/.ci/lsan-ui.supp")
                endif()
                set_tests_properties(${_test} PROPERTIES
                    LABELS "ui;${ARG_LABEL}" TIMEOUT 600 ENVIRONMENT "${_env}")
            endforeach()
        elseif(QX_TEST_PER_SUITE)
            qx_add_suite_tests(${target}_tests "${ARG_LABEL}" 600)
        else()
            gtest_discover_tests(${target}_tests
                DISCOVERY_MODE PRE_TEST
                PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 300)
        endif()
    endif()
    qx_library_sources(_headers "*.h" ${ARG_SUBFOLDERS})
    # The tests' own helpers (a *TestSupport.h, the window tests' helpers)
    # may use what the tests link and the definitions they are compiled with.
    set(_header_deps ${target} ${ARG_TEST_DEPS} GTest::gtest)
    if(ARG_UI)
        list(APPEND _header_deps Qt6::Test)
    endif()
    qx_header_check(${target}_headers "${_headers}" ${_header_deps})
    if(TARGET ${target}_headers AND TARGET ${target}_tests)
        target_compile_definitions(${target}_headers PRIVATE
            $<TARGET_PROPERTY:${target}_tests,COMPILE_DEFINITIONS>)
    endif()
endfunction()
