# Resident memory of the agent program with every built table registered, over rounds of
# samples of each table against the test collector.
add_executable(agent_memory_bench ${CMAKE_CURRENT_LIST_DIR}/agent_memory.cpp)
target_link_libraries(agent_memory_bench PRIVATE jaf jmb benchmark::benchmark)
add_dependencies(agent_memory_bench jsvagent exchange_peer)
