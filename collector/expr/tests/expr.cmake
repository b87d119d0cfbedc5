# The expression language: lexer, postfix conversion, interpreter, select and warehouse.
jmb_add_gtest(NAME coll_expr_test
  SOURCES ${COLL_DIR}/ctl/tests/expr_lex_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/expr_eval_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/expr_select_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/expr_warehouse_test.cpp
          ${COLL_DIR}/tests/rows_support.cpp
          ${COLL_DIR}/tests/unit_support.cpp
  LIBS collector
  LABELS coll-expr
  TIMEOUT 60)
