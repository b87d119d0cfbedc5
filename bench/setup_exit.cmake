# The installation exit: the properties dialog's initialisation against a large properties
# file, and a whole JmbSetUp by script that configures 50 instances.
add_executable(setup_exit_bench ${CMAKE_CURRENT_LIST_DIR}/setup_exit_bench.cpp)
target_link_libraries(setup_exit_bench PRIVATE jsvsetx_core benchmark::benchmark)
add_dependencies(setup_exit_bench JSVSETX)
