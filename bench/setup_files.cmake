# Generation of the instance files of 50 SQL Server configurations and the service-number
# search over 50 instance files.
add_executable(setup_files_bench ${CMAKE_CURRENT_LIST_DIR}/setup_files_bench.cpp)
target_link_libraries(setup_files_bench PRIVATE jmbsetup benchmark::benchmark)
