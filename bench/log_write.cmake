# Lines per second through the message log: one and several threads, and a dropped trace line.
add_executable(log_write_bench ${CMAKE_CURRENT_LIST_DIR}/log_write_bench.cpp)
target_link_libraries(log_write_bench PRIVATE jmb benchmark::benchmark)
