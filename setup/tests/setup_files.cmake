# The configuration code: model, list, service numbers, instance files and their generation.
jmb_add_gtest(NAME setup_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_test.cpp
  LIBS jmbsetup LABELS setup-files)
jmb_add_gtest(NAME setup_list_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/list_test.cpp
  LIBS jmbsetup LABELS setup-files)
jmb_add_gtest(NAME setup_svcnum_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/svcnum_test.cpp
  LIBS jmbsetup LABELS setup-files)
jmb_add_gtest(NAME setup_writers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/writers_test.cpp
  LIBS jmbsetup LABELS setup-files)
jmb_add_gtest(NAME setup_generate_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/generate_test.cpp
  LIBS jmbsetup LABELS setup-files)
foreach(test setup_writers_test setup_generate_test)
  target_compile_definitions(${test} PRIVATE SETUP_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
endforeach()
