// The collector program: in the foreground with "-console", else as a service under the
// service host.
#include <strings.h>

#include <csignal>
#include <cstdio>

#include "coll_startup.h"
#include "earegenv.h"
#include "jmbcoll.h"
#include "jmbutil.h"
#include "service_host.h"
#include "signal_thread.h"

int main(int argc, char** argv) {
  // Asked for its usage it starts nothing: no service, no message file, no exchange.
  if (help_asked(argc, argv)) {
    fputs("usage: jsvcoll -console -hkey 'JSV\\610\\INSTANCE' [-OPTION VALUE ...] (in the "
          "foreground), or jsvcoll -hkey 'JSV\\610\\INSTANCE' (as the service JSVCOLL<n>); see "
          "docs/collector.md\n",
          stdout);
    return 0;
  }
  // A file-size limit (ulimit -f, a unit's LimitFSIZE) makes a write fail as a full disk does
  // (the history record taken back, its rows kept), rather than end the collector without a
  // word. The programs it starts get the default back.
  std::signal(SIGXFSZ, SIG_IGN);
  // Before any thread starts, so that every thread inherits the blocked signals.
  win::take_control_signals();
  // Read (and taken out of the environment) while no other thread runs.
  restarted_from();
  saved_argc = argc;
  saved_argv = argv;
  console_mode = 0;
  for (int i = 0; i < argc; ++i) {
    if (strcasecmp(argv[i], "-console") == 0) {
      console_mode = 1;
      mark_worker_thread();
      coll_main(argc, argv);
      return 0;
    }
    if (strcasecmp(argv[i], "-hkey") == 0) {
      // A "-console" after the key is not seen: the program runs as a service.
      if (i + 1 < argc) SetEnvFromReg(argv[i + 1]);
      break;
    }
  }
  win::set_installed_service_name(COLL_SERVICE_NAME,
                                  win::numbered_service_name(COLL_INSTALLED_PREFIX));
  const SERVICE_TABLE_ENTRYA table[] = {{COLL_SERVICE_NAME, service_main}, {nullptr, nullptr}};
  LONG rc = StartServiceCtrlDispatcherA(table);
  if (rc != ERROR_SUCCESS) fatal_service_exit("In StartServiceCtrlDispatcher", rc);
  // The worker may still run (held at a gate, or inside a statement): the process ends
  // without running destructors under it.
  end_collector_process(service_exit_code() != 0 ? 1 : 0);
}
