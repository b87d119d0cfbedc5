# One collection of a 10,000-row cursor, plain and with a decode and a math column, beside the
# raw fetch of the same statement on the same connection (SQLite3 driver).
if(TARGET collector)
  add_executable(coll_fetch_bench ${CMAKE_CURRENT_LIST_DIR}/coll_fetch_bench.cpp)
  target_link_libraries(coll_fetch_bench PRIVATE collector benchmark::benchmark)
endif()
