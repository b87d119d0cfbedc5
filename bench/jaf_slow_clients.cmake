# INFO's answer time and the agent's memory while 16 clients leave their 100,000-row answers
# unread and 16 more leave a request line unfinished.
add_executable(jaf_slow_clients_bench ${CMAKE_CURRENT_LIST_DIR}/jaf_slow_clients.cpp)
target_link_libraries(jaf_slow_clients_bench PRIVATE jaf benchmark::benchmark)
