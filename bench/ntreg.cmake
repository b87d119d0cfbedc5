# The performance-counter reader: values by key and refreshes of the built-in title map, from
# fixture data and from the counter view through the recorded-answer server.
add_library(ntreg_bench_shape STATIC ${CMAKE_CURRENT_LIST_DIR}/ntreg_shape.cpp)
target_include_directories(ntreg_bench_shape PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ntreg_bench_shape PUBLIC dbaccess tds_recorded_server)

add_executable(ntreg_bench ${CMAKE_CURRENT_LIST_DIR}/ntreg_bench.cpp)
target_link_libraries(ntreg_bench PRIVATE ntreg_bench_shape benchmark::benchmark)
