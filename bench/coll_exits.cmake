# Fetch exits: a script of 100 data lines run through options 0 and 1 beside a bare spawn of
# it, reading and merging 10,000 exit lines, and the task-switch computation over 2,000
# monitor counters.
if(TARGET collector)
  add_executable(coll_exits_bench ${CMAKE_CURRENT_LIST_DIR}/coll_exits_bench.cpp
                 ${CMAKE_SOURCE_DIR}/collector/tests/rows_support.cpp)
  target_include_directories(coll_exits_bench PRIVATE ${CMAKE_SOURCE_DIR}/collector/tests)
  target_link_libraries(coll_exits_bench PRIVATE collector benchmark::benchmark)
endif()
