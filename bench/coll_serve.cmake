# The collector answering its agent over the exchange, beside a plain exchange round trip of
# the same size, and the collector's memory after start-up and over 200 interval runs.
if(TARGET coll_instance_fixture)
  add_executable(coll_serve_bench ${CMAKE_CURRENT_LIST_DIR}/coll_serve_bench.cpp)
  target_link_libraries(coll_serve_bench PRIVATE coll_instance_fixture jmb sqlite3 benchmark::benchmark)
  target_compile_definitions(coll_serve_bench PRIVATE
    COLL_TEST_CTL_DIR="${CMAKE_SOURCE_DIR}/collector/tests/ctl")
  add_dependencies(coll_serve_bench jsvcoll exchange_peer)
endif()
