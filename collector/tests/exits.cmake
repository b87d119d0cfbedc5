# Fetch exits: the pieces of a run on their own, the collector running exit cursors on the
# SQLite fixture with shell-script exits, and the system-monitor computations.
jmb_add_gtest(NAME coll_exits_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exits_table_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rows_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/unit_support.cpp
  LIBS collector
  LABELS coll-exits
  TIMEOUT 60)
