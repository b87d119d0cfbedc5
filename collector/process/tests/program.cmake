# The collector program, whole: in the foreground and as a service, on the instance fixture.
jmb_add_gtest(NAME coll_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_console_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/program_service_test.cpp
  LIBS coll_instance_fixture jmb
  LABELS collector
  TIMEOUT 300)
add_dependencies(coll_program_test jsvcoll)
