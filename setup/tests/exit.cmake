# The installation exit: its dialogs by script in the test process, its entry loaded from the
# library, and whole runs of jstconfg --setup by script and on a terminal in tmux.
foreach(group exit_list_dialog exit_prop_dialog exit_entry)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${group}_test.cpp)
    jmb_add_gtest(NAME setup_${group}_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/${group}_test.cpp
      LIBS jsvsetx_core LABELS setup-exit TIMEOUT 120)
    add_dependencies(setup_${group}_test JSVSETX jmbreg jmbkey jstconfg)
  endif()
endforeach()
jmb_add_script_test(NAME setup_exit_reconcile SCRIPT ${CMAKE_CURRENT_LIST_DIR}/exit_reconcile.sh
  LABELS setup-exit TIMEOUT 300)
jmb_add_script_test(NAME setup_exit_terminal SCRIPT ${CMAKE_CURRENT_LIST_DIR}/exit_terminal.sh
  LABELS setup-exit TIMEOUT 300)
jmb_add_script_test(NAME setup_exit_stopped_runs SCRIPT ${CMAKE_CURRENT_LIST_DIR}/exit_stopped_runs.sh
  LABELS setup-exit TIMEOUT 300)
jmb_add_script_test(NAME setup_exit_setup_paths SCRIPT ${CMAKE_CURRENT_LIST_DIR}/exit_setup_paths.sh
  LABELS setup-exit TIMEOUT 120)
