# The control files: the word scanner and statement reader, the dictionary and process files
# in the test's own process, and the collector whole on the instance fixture with its control
# files.
jmb_add_gtest(NAME coll_ctl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scanner_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/reader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/dict_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/proc_test.cpp
          ${COLL_DIR}/tests/ctl_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
  LIBS collector
  LABELS ctl
  TIMEOUT 120)
jmb_add_gtest(NAME coll_ctl_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_program_test.cpp
  LIBS coll_instance_fixture jmb
  LABELS ctl
  TIMEOUT 300)
add_dependencies(coll_ctl_program_test jsvcoll)
