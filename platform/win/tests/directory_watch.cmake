# The directory watch over inotify.
jmb_add_gtest(NAME win_directory_watch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/directory_watch_test.cpp
  LIBS win LABELS errorlog)
