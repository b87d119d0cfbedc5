# jmb_add_gtest(NAME name SOURCES ... LIBS ... LABELS ... [TIMEOUT s] [FIXTURES ...])
# One GoogleTest program, registered with CTest as one test per case. Every program
# links the shared test main, which gives each process its own scratch directories.
# FIXTURES names CTest fixtures that every case requires.
find_package(GTest REQUIRED)
include(GoogleTest)

# The tag in the names of this build's test scratch directories (jmbtest.<tag>.XXXXXX): what
# this build's tests leave behind is told apart from what other builds' tests on the machine
# leave (jmb_add_leftover_check).
string(MD5 JMB_TEST_TAG "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${JMB_TEST_TAG}" 0 8 JMB_TEST_TAG)

# jmb_test_reuse_pch(target)
# A test program's sources start from the headers precompiled once for every test program
# (tests/fixtures/test_pch.h), not from parsing GoogleTest again. The compiler refuses that
# header where the system headers see other macros (a package's feature macros, say), so a
# program that gets compile options or such macros from itself or its libraries parses its
# headers as before; that is known once every target is, at the end of the configuration.
function(jmb_test_reuse_pch target)
  if(TARGET jmb_test_pch)
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
      CALL _jmb_test_apply_pch [[${target}]])")
  endif()
endfunction()

function(_jmb_test_apply_pch target)
  # The program's own options are the header's (both take the project's); its own macros are
  # its own business unless the system headers look at them.
  get_target_property(options ${target} COMPILE_OPTIONS)
  get_target_property(header_options jmb_test_pch COMPILE_OPTIONS)
  if(NOT "${options}" STREQUAL "${header_options}")
    return()
  endif()
  get_target_property(pending ${target} LINK_LIBRARIES)
  # What the header's own program links (GoogleTest) it was compiled with.
  get_target_property(seen jmb_test_pch LINK_LIBRARIES)
  set(item ${target})
  while(TRUE)
    foreach(kind COMPILE_OPTIONS COMPILE_DEFINITIONS)
      if(item STREQUAL target)
        set(values)
        if(kind STREQUAL COMPILE_DEFINITIONS)
          get_target_property(values ${item} ${kind})
        endif()
      else()
        get_target_property(values ${item} INTERFACE_${kind})
      endif()
      if(NOT values)
        set(values)
      endif()
      foreach(value IN LISTS values)
        if(kind STREQUAL COMPILE_OPTIONS OR value MATCHES "^_")
          return()
        endif()
      endforeach()
    endforeach()
    if(NOT item STREQUAL target)
      get_target_property(more ${item} INTERFACE_LINK_LIBRARIES)
      list(APPEND pending ${more})
    endif()
    # The next library whose compile requirements reach the program ($<LINK_ONLY:> ones do not).
    set(item)
    while(pending AND NOT item)
      list(POP_FRONT pending next)
      if(next MATCHES "::" AND NOT next MATCHES "^[$]<" AND NOT TARGET "${next}")
        # A package's target that is not seen from here: its requirements are unknown.
        return()
      endif()
      if(TARGET "${next}" AND NOT next IN_LIST seen)
        list(APPEND seen ${next})
        set(item ${next})
      endif()
    endwhile()
    if(NOT item)
      break()
    endif()
  endwhile()
  target_precompile_headers(${target} REUSE_FROM jmb_test_pch)
  # GCC (12.2 here) reports libstdc++'s own copies inside std::string (the memcpy of
  # char_traits.h, inlined from operator+, the move constructor and the like) as overflows,
  # under whichever of these checks meets the copy first, once the headers come through the
  # precompiled one, and not when the same file is compiled without it: a known false report
  # of the compiler at -O2, silenced on the programs that reuse the header, the only ones it
  # hits. Warning options leave the header reusable.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                                             -Wno-stringop-overread)
  endif()
endfunction()

# jmb_add_test_support(SOURCES ... LIBS ... [INCLUDES ...] [DEFINES ...])
# Helper sources that many test programs list, compiled once each (an object library per
# source) instead of once per program: jmb_add_gtest links the object library wherever a
# program declared after this lists the source. A source keeps one compilation, so its
# INCLUDES and DEFINES are the same for every program that lists it.
function(jmb_add_test_support)
  cmake_parse_arguments(S "" "" "SOURCES;LIBS;INCLUDES;DEFINES" ${ARGN})
  if(NOT JMB_TESTS)
    return()
  endif()
  foreach(src IN LISTS S_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(stem ${src} NAME_WE)
    set(lib jmb_support_${stem})
    add_library(${lib} OBJECT ${abs})
    target_link_libraries(${lib} PUBLIC ${S_LIBS} jmb_test_main GTest::gtest GTest::gmock)
    target_include_directories(${lib} PRIVATE ${S_INCLUDES})
    target_compile_definitions(${lib} PRIVATE ${S_DEFINES})
    set_property(GLOBAL PROPERTY "JMB_TEST_SUPPORT:${abs}" ${lib})
  endforeach()
endfunction()

# jmb_test_sources(target sources...): adds the sources to the target, linking the object
# library of each shared helper source (jmb_add_test_support) in place of compiling it again.
function(jmb_test_sources target)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs ${src} ABSOLUTE)
    get_property(lib GLOBAL PROPERTY "JMB_TEST_SUPPORT:${abs}")
    if(lib)
      target_link_libraries(${target} PRIVATE ${lib})
    else()
      target_sources(${target} PRIVATE ${src})
    endif()
  endforeach()
endfunction()

# jmb_add_gtest(NAME n SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [FIXTURES f] [SERIAL])
# SERIAL: the program's cases run with no other test beside them (whole-machine set-ups).
function(jmb_add_gtest)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;FIXTURES" ${ARGN})
  if(NOT JMB_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Every case runs before the check of what the suite left behind (jmb_add_leftover_check):
  # through its own fixture, whose cleanup the check is too, or through jmb_suite. A
  # discovered case takes a single fixture: its properties cannot carry a list.
  if(T_FIXTURES)
    set(fixtures FIXTURES_REQUIRED "${T_FIXTURES}")
    set_property(GLOBAL APPEND PROPERTY JMB_TEST_FIXTURES ${T_FIXTURES})
  else()
    set(fixtures FIXTURES_REQUIRED jmb_suite)
  endif()
  if(T_SERIAL)
    list(APPEND fixtures RUN_SERIAL TRUE)
  endif()
  add_executable(${T_NAME})
  jmb_test_sources(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} jmb_test_main GTest::gtest GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  jmb_test_reuse_pch(${T_NAME})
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
    FIXTURES_REQUIRED jmb_suite
    ENVIRONMENT "JMB_BIN_DIR=${CMAKE_BINARY_DIR}/bin;JMB_SOURCE_DIR=${CMAKE_SOURCE_DIR};LC_ALL=C.UTF-8;JMB_TEST_TAG=${JMB_TEST_TAG}")
endfunction()

# jmb_add_leftover_check(): after every test (the cleanup of jmb_suite and of every fixture the
# tests require), the exchange objects that this build's tests left where they outlive the
# tests' scratch directories are named and removed, and the check fails. Called once every folder has added its tests.
function(jmb_add_leftover_check)
  if(NOT JMB_TESTS OR NOT TARGET jmbipc)
    return()
  endif()
  get_property(fixtures GLOBAL PROPERTY JMB_TEST_FIXTURES)
  list(REMOVE_DUPLICATES fixtures)
  add_test(NAME leftover_exchange_objects
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fixtures/leftover_objects.sh $<TARGET_FILE:jmbipc>
            ${JMB_TEST_TAG})
  set_tests_properties(leftover_exchange_objects PROPERTIES LABELS exchange TIMEOUT 120
    FIXTURES_CLEANUP "jmb_suite;${fixtures}")
endfunction()
