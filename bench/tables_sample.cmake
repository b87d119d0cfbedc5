# A table's generic sample beside a plain exchange round trip, in process and through the
# agent's socket, against one collector peer.
add_executable(tables_sample_bench ${CMAKE_CURRENT_LIST_DIR}/tables_sample.cpp)
target_link_libraries(tables_sample_bench PRIVATE jsv benchmark::benchmark)
add_dependencies(tables_sample_bench exchange_peer jafq)
