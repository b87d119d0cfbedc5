# The stand-ins that the collector and the agent run on: service host, signal thread, pause gate,
# event log and the clock of a server's times, process times, error texts.
jmb_add_gtest(NAME win_service_host_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_host_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/event_log_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/server_clock_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/process_times_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/pause_gate_test.cpp
  LIBS win jut
  LABELS collector)
