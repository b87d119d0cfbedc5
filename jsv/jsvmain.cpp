// The agent program: the step ahead of main, and main, which runs the agent in the foreground
// ("-console") or as the service "jsvsrv".
#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "agent_main.h"
#include "earegenv.h"
#include "jmbutil.h"
#include "premain_env.h"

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

}  // namespace

int main(int argc, char** argv) {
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
  if (console_mode) return agent_main(argc, argv) == 0 ? 0 : 1;
  ErrorExit("In StartServiceCtrlDispatcher", 120);
}
