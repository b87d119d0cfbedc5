# The counter getters through the counter view against the recorded-answer server: the memory
# getter (a block query per counter) and -dbspaceusage of 50 databases (one per database).
add_executable(ntreg_getters_bench ${CMAKE_CURRENT_LIST_DIR}/ntreg_getters_bench.cpp)
target_link_libraries(ntreg_getters_bench PRIVATE ntreg_bench_shape benchmark::benchmark)
