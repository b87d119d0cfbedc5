# jmb_add_gtest(NAME name SOURCES ... LIBS ... LABELS ... [TIMEOUT s] [FIXTURES ...])
# One GoogleTest program, registered with CTest as one test per case. Every program
# links the shared test main, which gives each process its own scratch directories.
# FIXTURES names CTest fixtures that every case requires.
find_package(GTest REQUIRED)
include(GoogleTest)

function(jmb_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  if(NOT JMB_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(fixtures)
  if(T_FIXTURES)
    set(fixtures FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} jmb_test_main GTest::gtest GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${fixtures})
endfunction()

# jmb_add_script_test(NAME name SCRIPT file LABELS ... [TIMEOUT s])
# A whole-program case written as a shell script; it gets the bin directory and a scratch
# directory of its own, and must clean up what it starts.
function(jmb_add_script_test)
  cmake_parse_arguments(T "" "NAME;SCRIPT;TIMEOUT" "LABELS" ${ARGN})
  if(NOT JMB_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${T_NAME}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fixtures/run-script-test.sh ${T_SCRIPT})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "JMB_BIN_DIR=${CMAKE_BINARY_DIR}/bin;JMB_SOURCE_DIR=${CMAKE_SOURCE_DIR};LC_ALL=C.UTF-8")
endfunction()
