# An idle collector on the instance fixture: time to "Start collecting." and resident memory.
if(TARGET coll_instance_fixture)
  add_executable(coll_startup_bench ${CMAKE_CURRENT_LIST_DIR}/coll_startup_bench.cpp)
  target_link_libraries(coll_startup_bench PRIVATE coll_instance_fixture benchmark::benchmark)
  add_dependencies(coll_startup_bench jsvcoll)
endif()
