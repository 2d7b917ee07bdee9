# Read by CTest when it loads the test list (a TEST_INCLUDE_FILES script of
# qx_add_suite_tests): one CTest test per GoogleTest suite of the program
# QX_SUITES_EXE, which runs that suite's tests in one process.
if(NOT EXISTS "${QX_SUITES_EXE}")
    add_test("${QX_SUITES_NAME}_NOT_BUILT" "${QX_SUITES_NAME}_NOT_BUILT")
    return()
endif()
execute_process(COMMAND "${QX_SUITES_EXE}" --gtest_list_tests
                OUTPUT_VARIABLE _qx_out ERROR_VARIABLE _qx_err RESULT_VARIABLE _qx_rc)
if(NOT _qx_rc EQUAL 0)
    message(WARNING "${QX_SUITES_EXE} --gtest_list_tests failed (${_qx_rc}): ${_qx_err}")
    add_test("${QX_SUITES_NAME}_NOT_LISTED" "${QX_SUITES_EXE}" --gtest_list_tests)
    return()
endif()
# The listing: "Suite." on a line of its own (a typed suite adds a comment),
# then its tests indented. Comments and brackets are dropped first: a bracket
# would change how CMake splits the lines into a list.
string(REGEX REPLACE "#[^\n]*" "" _qx_out "${_qx_out}")
string(REGEX REPLACE "[][;]" "" _qx_out "${_qx_out}")
string(REPLACE "\n" ";" _qx_lines "${_qx_out}")
foreach(_qx_line IN LISTS _qx_lines)
    if(_qx_line MATCHES "^([^ ]+)\\.[ ]*$")
        set(_qx_suite "${CMAKE_MATCH_1}")
        add_test("${_qx_suite}" "${QX_SUITES_EXE}" "--gtest_filter=${_qx_suite}.*")
        set_tests_properties("${_qx_suite}" PROPERTIES
                             LABELS "${QX_SUITES_LABEL}" TIMEOUT ${QX_SUITES_TIMEOUT})
    endif()
endforeach()
