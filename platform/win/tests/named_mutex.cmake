# The named mutex that serialises the instance's message log (label log).
jmb_add_gtest(NAME win_named_mutex_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/named_mutex_test.cpp
  LIBS win LABELS log)
