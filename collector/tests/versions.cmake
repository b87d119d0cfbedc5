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
jmb_add_gtest(NAME coll_versions_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/versions_program_test.cpp
  LIBS coll_instance_fixture jmb
  LABELS coll-versions
  TIMEOUT 300)
add_dependencies(coll_versions_program_test jsvcoll)
