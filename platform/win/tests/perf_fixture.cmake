# The fixture provider of the performance data (label perf).
jmb_add_gtest(NAME perf_fixture_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/perf_fixture_test.cpp
  LIBS win jut LABELS perf)
