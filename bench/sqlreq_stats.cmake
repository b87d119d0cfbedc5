# Requests 14 and 28 of the SQL request library loaded as the collector loads it, and input
# mode run as a program, against the recorded-answer server through FreeTDS beside isql.
add_executable(sqlreq_stats_bench ${CMAKE_CURRENT_LIST_DIR}/sqlreq_stats_bench.cpp)
target_link_libraries(sqlreq_stats_bench PRIVATE jmb tds_recorded_server benchmark::benchmark)
add_dependencies(sqlreq_stats_bench jsvsqld jsvsqlctl)
