# Round trip of the exchange between two processes, beside a futex ping-pong and a copy
# through one shared chunk into reused buffers.
add_executable(exchange_bench ${CMAKE_CURRENT_LIST_DIR}/exchange_bench.cpp)
target_link_libraries(exchange_bench PRIVATE jmb exchange_peer_rows benchmark::benchmark)
add_dependencies(exchange_bench exchange_peer)
