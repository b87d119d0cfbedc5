# The control files: the word scanner and the statement reader that every control file shares.
jmb_add_gtest(NAME coll_ctl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scanner_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/reader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ctl_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/unit_support.cpp
  LIBS collector
  LABELS ctl
  TIMEOUT 120)
