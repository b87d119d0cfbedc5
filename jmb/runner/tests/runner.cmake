# The external-program runner, exit records and the take-action handler.
if(JMB_TESTS)
  # Stand-ins for the SQL request library, kept out of the bin folder where the real one lands.
  set(RUNNER_LIB_DIR ${CMAKE_BINARY_DIR}/tests/runner-lib)
  add_library(runner_fake_sqlreq SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_sqlreq.cpp)
  set_target_properties(runner_fake_sqlreq PROPERTIES OUTPUT_NAME jsvsqld
    LIBRARY_OUTPUT_DIRECTORY ${RUNNER_LIB_DIR}/full)
  add_library(runner_fake_sqlreq_bare SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_sqlreq.cpp)
  target_compile_definitions(runner_fake_sqlreq_bare PRIVATE FAKE_SQLREQ_NO_EXPORTS)
  set_target_properties(runner_fake_sqlreq_bare PROPERTIES OUTPUT_NAME jsvsqld
    LIBRARY_OUTPUT_DIRECTORY ${RUNNER_LIB_DIR}/bare)

  jmb_add_gtest(NAME jmb_runner_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/runner_uexec_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/runner_run_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/runner_records_test.cpp
    LIBS jmb
    LABELS runner
    TIMEOUT 120)
  target_compile_definitions(jmb_runner_test PRIVATE RUNNER_LIB_DIR="${RUNNER_LIB_DIR}")
  add_dependencies(jmb_runner_test runner_fake_sqlreq runner_fake_sqlreq_bare)
endif()
