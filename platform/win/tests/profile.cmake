# The profile calls over ini files.
jmb_add_gtest(NAME profile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_test.cpp
  LIBS win LABELS setup-files)
