# The collector's parts in the test's own process: options, calendar, the waits for SQL
# Server, the settings steps and the stop.
jmb_add_gtest(NAME coll_startup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
          ${COLL_DIR}/core/tests/calendar_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sqlwait_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/stop_test.cpp
          ${COLL_DIR}/tests/unit_support.cpp
  LIBS collector coll_instance_fixture
  LABELS collector
  TIMEOUT 300)
# The collector program's start-up, whole, against the recorded server: the wait for a server
# that runs, whatever its error log's stamps say.
jmb_add_gtest(NAME coll_startup_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/readiness_program_test.cpp
  LIBS coll_instance_fixture jmb tds_recorded_server
  LABELS coll-startup
  TIMEOUT 600
  FIXTURES tds_state)
target_compile_definitions(coll_startup_program_test PRIVATE
  JMB_TDS_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/tds")
add_dependencies(coll_startup_program_test jsvcoll ctl_files tds_recorded)
