# Reading a 10000-row result through the ODBC layer (SQLite3 driver, no server needed).
add_executable(odbc_fetch_bench ${CMAKE_CURRENT_LIST_DIR}/odbc_fetch_bench.cpp)
target_link_libraries(odbc_fetch_bench PRIVATE dbaccess benchmark::benchmark)
