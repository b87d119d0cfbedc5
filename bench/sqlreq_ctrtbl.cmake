# Table detail and the lock counters of the SQL request library against the recorded-answer
# server: code 99 over a 50,000-row previous pass beside tail and cut, one worker pass over
# 2,000 indexes beside isql sending its statements, code 17 over 50 lock instances.
add_executable(sqlreq_ctrtbl_bench ${CMAKE_CURRENT_LIST_DIR}/sqlreq_ctrtbl_bench.cpp)
target_link_libraries(sqlreq_ctrtbl_bench PRIVATE sqlreq_core tds_recorded_server
                      benchmark::benchmark)
