# Stopping, deleting and creating services, with real service processes.
if(JMB_TESTS)
  jmb_add_gtest(NAME service_control_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_control_test.cpp
    LIBS win jut LABELS setup-discovery)
  add_dependencies(service_control_test jmb_svc_holder)
endif()
