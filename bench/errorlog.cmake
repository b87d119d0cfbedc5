# The error-log monitor on a 100 MB log: the live parser beside iconv and a line split, and
# the bytes an on-demand sample reads.
add_executable(errorlog_bench ${CMAKE_CURRENT_LIST_DIR}/errorlog_bench.cpp)
target_link_libraries(errorlog_bench PRIVATE jsv benchmark::benchmark)
