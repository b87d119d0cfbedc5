# Code 6 of the SQL request library over 200 to 4,000 databases whose counters come from SQL
# Server's counter view (10,000 to 200,000 rows), in-process against the recorded-answer server
# through FreeTDS: a pass with the counters from the view, the same pass with them from a
# fixture file, and one whole read of the view; statements, view and list rows, time per
# database and peak memory.
add_executable(sqlreq_dbview_bench ${CMAKE_CURRENT_LIST_DIR}/sqlreq_dbview_bench.cpp)
target_link_libraries(sqlreq_dbview_bench PRIVATE sqlreq_core tds_recorded_server
  benchmark::benchmark)
