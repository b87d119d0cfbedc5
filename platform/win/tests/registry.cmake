# Settings store, registry call layer and jmbreg.
jmb_add_gtest(NAME registry_calls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_calls_test.cpp
  LIBS win jut LABELS registry)
jmb_add_gtest(NAME registry_two_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_two_process_test.cpp
  LIBS win jut LABELS registry TIMEOUT 300)
# Some forty runs of the tool, each opening the store afresh: slow on a loaded machine.
jmb_add_script_test(NAME jmbreg_import_list_export
  SCRIPT ${CMAKE_CURRENT_LIST_DIR}/jmbreg_test.sh LABELS registry TIMEOUT 300)
jmb_add_gtest(NAME registry_store_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_store_file_test.cpp
  LIBS win jut sqlite3 LABELS registry)
# Sixteen processes for twenty seconds, then the check of every write.
jmb_add_gtest(NAME registry_crowd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_crowd_test.cpp
  LIBS win jut LABELS registry TIMEOUT 300)
jmb_add_script_test(NAME jmbreg_bad_store
  SCRIPT ${CMAKE_CURRENT_LIST_DIR}/jmbreg_bad_store_test.sh LABELS registry TIMEOUT 120)
