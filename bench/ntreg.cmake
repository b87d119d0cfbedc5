# The performance-counter reader: values by key and refreshes of the built-in title map.
add_executable(ntreg_bench ${CMAKE_CURRENT_LIST_DIR}/ntreg_bench.cpp)
target_link_libraries(ntreg_bench PRIVATE dbaccess benchmark::benchmark)
