# A server statistics sample (both service checks, its request and the heartbeat round) beside
# the plain exchange round trip and the two checks alone, against one collector peer.
add_executable(status_sample_bench ${CMAKE_CURRENT_LIST_DIR}/status_sample.cpp)
target_link_libraries(status_sample_bench PRIVATE jsv benchmark::benchmark)
add_dependencies(status_sample_bench exchange_peer)
