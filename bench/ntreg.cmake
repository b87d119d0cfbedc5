# The performance-counter reader: values by key and refreshes of the built-in title map, from
# fixture data and from the counter view through the recorded-answer server.
add_executable(ntreg_bench ${CMAKE_CURRENT_LIST_DIR}/ntreg_bench.cpp)
target_link_libraries(ntreg_bench PRIVATE dbaccess tds_recorded_server benchmark::benchmark)
