# The SQL request library loaded as the collector loads it, against the recorded-answer
# server through FreeTDS: code 3 over 10,000 rows with and without the long-lived connection
# beside isql, and code 4 over 2,000 locks in 20 databases.
add_executable(sqlreq_bench ${CMAKE_CURRENT_LIST_DIR}/sqlreq_bench.cpp)
target_link_libraries(sqlreq_bench PRIVATE jmb tds_recorded_server benchmark::benchmark)
target_compile_definitions(sqlreq_bench PRIVATE
  JMB_TDS_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/tds")
add_dependencies(sqlreq_bench jsvsqld)
