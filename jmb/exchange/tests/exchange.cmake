# The exchange between agent and collector: in one process, and between real processes.
jmb_add_gtest(NAME exchange_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_test.cpp
  LIBS jmb exchange_peer_rows LABELS exchange TIMEOUT 60)
jmb_add_gtest(NAME exchange_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_process_test.cpp
  LIBS jmb exchange_peer_rows LABELS exchange TIMEOUT 240)
if(TARGET exchange_process_test)
  add_dependencies(exchange_process_test exchange_peer jmbipc)
endif()
# Bounded (about two minutes): run by the whole suite, or alone with -L stress.
jmb_add_gtest(NAME exchange_stress_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_stress_test.cpp
  LIBS jmb exchange_peer_rows LABELS stress TIMEOUT 300)
