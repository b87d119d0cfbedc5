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
