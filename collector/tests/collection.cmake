# The collection file: the fetch exits a cursor can name.
jmb_add_gtest(NAME coll_collection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fetch_exit_test.cpp
  LIBS collector
  LABELS collection
  TIMEOUT 60)
