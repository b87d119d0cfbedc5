# Send rows of 10,000 kept rows and in_list texts of 10,000 and 20,000 rows, beside the ODBC
# fetch of the same number of rows.
if(TARGET collector)
  add_executable(coll_rows_bench ${CMAKE_CURRENT_LIST_DIR}/coll_rows_bench.cpp)
  target_link_libraries(coll_rows_bench PRIVATE collector benchmark::benchmark)
endif()
