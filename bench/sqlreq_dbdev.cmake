# Database and device detail of the SQL request library, in-process against the recorded-answer
# server through FreeTDS, with counters and disks from fixture files: code 6 over 50 databases
# and code 7 over 200 files, with and without the long-lived connection, beside isql running
# the statements of one call in one process.
add_executable(sqlreq_dbdev_bench ${CMAKE_CURRENT_LIST_DIR}/sqlreq_dbdev_bench.cpp)
target_link_libraries(sqlreq_dbdev_bench PRIVATE sqlreq_core tds_recorded_server
  benchmark::benchmark)
