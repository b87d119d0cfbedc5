# Tests of the counter getters and the command interface (label counters): fixture
# performance data made of the built-in table's objects, in each test process's scratch
# directory.
foreach(name ntreg_getters_test ntreg_commands_test)
  jmb_add_gtest(NAME ${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/ntreg_support.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ntreg_objects.cpp
    LIBS dbaccess LABELS counters)
endforeach()
target_compile_definitions(ntreg_commands_test PRIVATE
  JMB_NTREG_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/ntreg")
