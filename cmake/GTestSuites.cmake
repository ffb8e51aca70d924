# Included by CTest before it runs the tests of one GoogleTest binary: registers one test
# per suite ("Suite" runs --gtest_filter=Suite.*), so a suite's tests share one process.
# Each process of a sanitized binary costs about a CPU-second to start and to check for
# leaks at exit, which one process per test paid over a thousand times.
# Set by the caller: STREVIO_SUITES_CMAKE, STREVIO_SUITES_BINARY, STREVIO_SUITES_DIR, STREVIO_SUITES_ENV,
# STREVIO_SUITES_TIMEOUT.

if(NOT EXISTS "${STREVIO_SUITES_BINARY}")
  get_filename_component(_strevio_name "${STREVIO_SUITES_BINARY}" NAME)
  add_test("${_strevio_name}_NOT_BUILT" "${_strevio_name}_NOT_BUILT")
  return()
endif()

# The list is read again only when the binary changed.
set(_strevio_list "${STREVIO_SUITES_BINARY}.suites")
if(NOT EXISTS "${_strevio_list}" OR "${STREVIO_SUITES_BINARY}" IS_NEWER_THAN "${_strevio_list}")
  execute_process(
    COMMAND "${STREVIO_SUITES_CMAKE}" -E env ${STREVIO_SUITES_ENV} "${STREVIO_SUITES_BINARY}" --gtest_list_tests
    WORKING_DIRECTORY "${STREVIO_SUITES_DIR}"
    OUTPUT_VARIABLE _strevio_out
    ERROR_VARIABLE _strevio_err
    RESULT_VARIABLE _strevio_rc
    TIMEOUT 120)
  if(NOT _strevio_rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${STREVIO_SUITES_BINARY} failed (${_strevio_rc}):\n${_strevio_out}${_strevio_err}")
  endif()
  set(_strevio_suites "")
  string(REPLACE "\n" ";" _strevio_lines "${_strevio_out}")
  foreach(_strevio_line IN LISTS _strevio_lines)
    # Suite lines: "Suite.", "Prefix/Suite." or "Suite/0.  # TypeParam = ..."; tests are indented.
    if(_strevio_line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
      list(APPEND _strevio_suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  file(WRITE "${_strevio_list}" "${_strevio_suites}")
endif()

file(READ "${_strevio_list}" _strevio_suites)
foreach(_strevio_suite IN LISTS _strevio_suites)
  add_test("${_strevio_suite}" "${STREVIO_SUITES_BINARY}" "--gtest_filter=${_strevio_suite}.*")
  set_tests_properties("${_strevio_suite}" PROPERTIES
    ENVIRONMENT "${STREVIO_SUITES_ENV}"
    TIMEOUT "${STREVIO_SUITES_TIMEOUT}"
    WORKING_DIRECTORY "${STREVIO_SUITES_DIR}")
endforeach()
