jmb_add_gtest(NAME earegcls_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/earegcls_test.cpp
              LIBS jmb LABELS registry)
jmb_add_gtest(NAME earegenv_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/earegenv_test.cpp
              LIBS jmb LABELS registry)
