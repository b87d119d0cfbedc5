# The configuration code: model, list, service numbers, instance files and their generation,
# one test program per group.
foreach(group model list svcnum writers generate)
  jmb_add_gtest(NAME setup_${group}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${group}_test.cpp
    LIBS jmbsetup LABELS setup-files)
  target_compile_definitions(setup_${group}_test PRIVATE
    SETUP_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
endforeach()
