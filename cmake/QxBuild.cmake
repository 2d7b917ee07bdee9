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

add_compile_options(-Wall -Wextra -Werror -fno-strict-aliasing)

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

# qx_add_library(<target> LABEL <subsystem label> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Builds every *.cpp of the calling folder (tests, fuzz targets and benchmarks
# excepted) into the static library <target>, and every *_test.cpp into the one
# test executable <target>_tests, registered with CTest under LABEL.
function(qx_add_library target)
    cmake_parse_arguments(ARG "" "LABEL" "DEPS;TEST_DEPS" ${ARGN})
    file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    file(GLOB _fuzz CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
    set(_sources ${_all})
    if(_tests)
        list(REMOVE_ITEM _sources ${_tests})
    endif()
    if(_fuzz)
        list(REMOVE_ITEM _sources ${_fuzz})
    endif()
    add_library(${target} STATIC ${_sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    if(ARG_DEPS)
        target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    endif()
    if(_tests)
        add_executable(${target}_tests ${_tests})
        target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS}
                              GTest::gtest GTest::gtest_main)
        target_precompile_headers(${target}_tests PRIVATE <gtest/gtest.h>)
        gtest_discover_tests(${target}_tests
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 300)
    endif()
endfunction()
