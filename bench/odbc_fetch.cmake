# First and later fetches of 10,000 rows through the ODBC layer beside isql, whole processes
# (SQLite3 driver; the PostgreSQL fixture when given).
add_executable(odbc_fetch_bench ${CMAKE_CURRENT_LIST_DIR}/odbc_fetch_bench.cpp)
target_link_libraries(odbc_fetch_bench PRIVATE dbaccess benchmark::benchmark)
