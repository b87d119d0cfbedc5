# The expression language: lexer, postfix conversion, interpreter, select and warehouse.
jmb_add_gtest(NAME coll_expr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/expr_lex_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/expr_eval_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/expr_select_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/expr_warehouse_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rows_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/unit_support.cpp
  LIBS collector
  LABELS coll-expr
  TIMEOUT 60)
