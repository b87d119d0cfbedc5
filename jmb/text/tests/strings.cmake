jmb_add_gtest(NAME jmbstr_test
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/jmbstr_test.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/jmbdate_test.cpp
                      ${CMAKE_CURRENT_LIST_DIR}/jmbgchn_test.cpp
              LIBS jmb LABELS log)
