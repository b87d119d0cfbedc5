# Conditional versions of cursors and the evaluator.
jmb_add_gtest(NAME coll_versions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/versions_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/eval_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ctl_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rows_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/unit_support.cpp
  LIBS collector
  LABELS coll-versions
  TIMEOUT 120)
