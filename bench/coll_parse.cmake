# The collection file's parser over a generated file of 200 cursors.
if(TARGET collector)
  add_executable(coll_parse_bench ${CMAKE_CURRENT_LIST_DIR}/coll_parse_bench.cpp)
  target_link_libraries(coll_parse_bench PRIVATE collector benchmark::benchmark)
endif()
