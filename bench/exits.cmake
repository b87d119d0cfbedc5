# The exit programs as whole processes beside isql and a shell pipeline doing the same work.
add_executable(exits_bench ${CMAKE_CURRENT_LIST_DIR}/exits_bench.cpp)
target_link_libraries(exits_bench PRIVATE jut tds_recorded_server benchmark::benchmark)
add_dependencies(exits_bench jsvfgrp jsverr tds_recorded)
