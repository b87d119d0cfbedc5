# The choice of conditional cursor versions over 200 cursors with two IF blocks each.
if(TARGET collector)
  add_executable(coll_versions_bench ${CMAKE_CURRENT_LIST_DIR}/coll_versions_bench.cpp)
  target_link_libraries(coll_versions_bench PRIVATE collector benchmark::benchmark)
endif()
