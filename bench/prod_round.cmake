# A full round of the agent's tables on the production control files against recorded answers,
# beside the same statements replayed by isql, the two programs' memory over many rounds, and
# one sample of a detail on servers of many sessions or databases.
if(TARGET coll_instance_fixture)
  add_executable(prod_round_bench ${CMAKE_CURRENT_LIST_DIR}/prod_round_bench.cpp
    ${CMAKE_SOURCE_DIR}/ctl/tests/long_lists.cpp)
  target_include_directories(prod_round_bench PRIVATE ${CMAKE_SOURCE_DIR}/ctl/tests)
  target_link_libraries(prod_round_bench PRIVATE coll_instance_fixture jaf jmb tds_recorded_server
    benchmark::benchmark)
  target_compile_definitions(prod_round_bench PRIVATE
    JMB_PROD_ANSWERS="${CMAKE_SOURCE_DIR}/tests/fixtures/tds/prod")
  add_dependencies(prod_round_bench jsvcoll jsvagent ctl_files tds_recorded jsvsqld jsvfgrp
    jsvserv jsvtxt jsverr jsvsrvc jsvos)
endif()
