# One SAMPLE of a 1,000-row table through the agent's socket, client included.
add_executable(jaf_sample_bench ${CMAKE_CURRENT_LIST_DIR}/jaf_sample.cpp)
target_link_libraries(jaf_sample_bench PRIVATE jaf benchmark::benchmark)
