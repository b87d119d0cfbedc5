jmb_add_gtest(NAME win_exchange_objects_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_objects_test.cpp
  LIBS win LABELS exchange)
