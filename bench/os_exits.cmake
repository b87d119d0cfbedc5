# The operating-system provider's process and thread blocks beside ps, jsvsrvc over ten
# service entries, and the disk query beside thousands of mounts.
add_executable(os_exits_bench ${CMAKE_CURRENT_LIST_DIR}/os_exits_bench.cpp)
target_link_libraries(os_exits_bench PRIVATE win benchmark::benchmark)
add_dependencies(os_exits_bench jsvsrvc)
target_compile_definitions(os_exits_bench PRIVATE JMB_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
