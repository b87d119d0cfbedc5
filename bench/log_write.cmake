# One message line at levels I and T beside fprintf and fprintf with fflush of the same line.
add_executable(log_write_bench ${CMAKE_CURRENT_LIST_DIR}/log_write_bench.cpp)
target_link_libraries(log_write_bench PRIVATE jmb benchmark::benchmark)
