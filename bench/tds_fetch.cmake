# The counter view's recorded answer (10,000 rows of 5 columns) read through FreeTDS from the
# recorded-answer server: the layer in process, and whole processes of the layer and of isql.
add_executable(tds_fetch_bench ${CMAKE_CURRENT_LIST_DIR}/tds_fetch_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench_child.cpp)
target_link_libraries(tds_fetch_bench PRIVATE dbaccess tds_recorded_server benchmark::benchmark)
target_compile_definitions(tds_fetch_bench PRIVATE
  JMB_TDS_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/tds")
