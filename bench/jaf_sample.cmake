# One SAMPLE of a 1,000-row table through the agent's socket, client included, beside the same
# bytes over a plain Unix socket. For whole-process measurements of jafq: an agent with the
# same tables, and the least client that reads the same answer; the sample benchmark starts
# both afresh turn about.
add_executable(jaf_sample_bench ${CMAKE_CURRENT_LIST_DIR}/jaf_sample.cpp)
target_link_libraries(jaf_sample_bench PRIVATE jaf benchmark::benchmark)
add_executable(jaf_sample_agent ${CMAKE_CURRENT_LIST_DIR}/jaf_sample_agent.cpp)
target_link_libraries(jaf_sample_agent PRIVATE jaf benchmark::benchmark)
add_executable(jaf_plain_client ${CMAKE_CURRENT_LIST_DIR}/jaf_plain_client.cpp)
add_dependencies(jaf_sample_bench jafq jaf_plain_client)
