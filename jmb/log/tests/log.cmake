# Message log, settings block, command-line pre-pass and allocation wrapper: one program, whose
# settings and allocation cases stand in settings/tests and text/tests beside their code.
if(JMB_TESTS)
  add_executable(jmb_log_probe ${CMAKE_CURRENT_LIST_DIR}/log_probe.cpp)
  target_link_libraries(jmb_log_probe PRIVATE jmb)

  jmb_add_gtest(NAME jmb_log_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_line_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/settings/tests/log_args_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/settings/tests/log_env_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/log_proc_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/text/tests/log_dbg_test.cpp
    LIBS jmb
    LABELS log
    TIMEOUT 300)
  add_dependencies(jmb_log_test jmb_log_probe)
endif()
