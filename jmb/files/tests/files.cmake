# Text conversion, security descriptors, file routines, the reverse line reader, service
# status and the small system services, and the warning said once: one program, whose
# service and warning cases stand in settings/tests and log/tests beside their code.
if(JMB_TESTS)
  add_executable(jmb_svc_holder ${CMAKE_CURRENT_SOURCE_DIR}/settings/tests/svc_holder.cpp)
  target_link_libraries(jmb_svc_holder PRIVATE win)

  jmb_add_gtest(NAME jmb_files_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/rback_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ufil_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/settings/tests/svc_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/utf8_secu_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/log/tests/once_test.cpp
    LIBS jmb
    LABELS files
    TIMEOUT 120)
  add_dependencies(jmb_files_test jmb_svc_holder)
endif()
