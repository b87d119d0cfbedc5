# Round trip of the exchange between two processes, beside a plain futex ping-pong.
add_executable(exchange_bench ${CMAKE_CURRENT_LIST_DIR}/exchange_bench.cpp)
target_link_libraries(exchange_bench PRIVATE jmb benchmark::benchmark)
add_dependencies(exchange_bench exchange_peer)
