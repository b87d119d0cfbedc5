# The select over collected rows: a SUM with a WHERE condition over 10,000 rows, first and cached
# calls, beside a plain loop over the same row texts.
if(TARGET collector)
  add_executable(coll_expr_bench ${CMAKE_CURRENT_LIST_DIR}/coll_expr_bench.cpp)
  target_link_libraries(coll_expr_bench PRIVATE collector benchmark::benchmark)
endif()
