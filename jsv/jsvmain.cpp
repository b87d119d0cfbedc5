// The agent program: the step ahead of main, and main, which runs the agent in the foreground
// ("-console") or as the service "jsvsrv".
#include <strings.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "agent_main.h"
#include "agent_service.h"
#include "earegenv.h"
#include "jmbutil.h"
#include "premain_env.h"
#include "signal_thread.h"

namespace {

// Run by the C run time with the program's arguments before any static initialiser of the
// libraries reads a setting.
void pre_main(int argc, char** argv, char**) { InitEnvFromCommandLine(argc, argv); }
__attribute__((section(".init_array"), used)) void (*const pre_main_entry)(int, char**,
                                                                           char**) = pre_main;

// Writes the text and the code to standard output and ends the process with the code.
[[noreturn]] void ErrorExit(const char* text, long code) {
  printf("%s\nError number: %ld\n", text, code);
  fflush(stdout);
  exit(static_cast<int>(code));
}

// SIGTERM and SIGINT in the foreground, on the signal thread: main returns once the
// framework's loop has.
void stop_console(int) { end_framework_loop(); }

}  // namespace

int main(int argc, char** argv) {
  // Asked for its usage it starts nothing: no service, no framework, no file.
  if (help_asked(argc, argv)) {
    fputs("usage: jsvagent -console -hkey 'JSV\\610\\INSTANCE' (in the foreground), or "
          "jsvagent -Hkey 'JSV\\610\\INSTANCE' (as the service JSVAGENT<n>); see docs/agent.md\n",
          stdout);
    return 0;
  }
  // Before any thread starts, so that every thread inherits the blocked signals.
  if (LONG rc = win::take_control_signals(); rc != ERROR_SUCCESS)
    ErrorExit("In take_control_signals", rc);
  keep_arguments(argc, argv);
  // "-console" or "-hkey" ends the scan: a "-console" after the key is not seen here.
  for (int i = 0; i < argc; ++i) {
    if (strcasecmp(argv[i], "-console") == 0) {
      console_mode = 1;
      break;
    }
    if (strcasecmp(argv[i], "-hkey") == 0) {
      if (i + 1 < argc) SetEnvFromReg(argv[i + 1]);
      break;
    }
  }
  if (console_mode) {
    win::thread_signal(SIGTERM, stop_console);
    win::thread_signal(SIGINT, stop_console);
    return agent_main(argc, argv) == 0 ? 0 : 1;
  }
  win::set_installed_service_name(kAgentServiceName,
                                  win::numbered_service_name(kAgentInstalledPrefix));
  const SERVICE_TABLE_ENTRYA table[] = {{kAgentServiceName, ServiceMain}, {nullptr, nullptr}};
  LONG rc = StartServiceCtrlDispatcherA(table);
  if (rc != ERROR_SUCCESS) ErrorExit("In StartServiceCtrlDispatcher", rc);
  return agent_service_exit_code();
}
