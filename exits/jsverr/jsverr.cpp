// jsverr: the error and symptom-dump lines of SQL Server's error log within a time window, as
// rows for the collector, with summary figures of the whole log read. The window (hours) and
// the interval stamp are the sixth and seventh words of the expanded word list.
#include <cstdio>
#include <cstdlib>

#include "errlog_scan.h"
#include "exit_frame.h"
#include "jmbutil.h"

namespace {

constexpr int kWindowWord = 5;
constexpr int kStampWord = 6;

int run_program(int argc, char** argv) {
  if (help_asked(argc, argv)) {
    fputs("usage: jsverr W2 W3 W4 W5 WINDOW STAMP: the error log's error and symptom-dump lines of "
          "the last WINDOW hours (COLL_ERRORLOG or -errlog names the log); see docs/exits.md\n",
          stdout);
    return 0;
  }
  int used = parse_options(argc, argv);
  if (debug_on(0)) {
    write_log('t', "eer0096", "number parms preprocessed %d. Total parms %d\n", used,
              expanded_argc);
    for (int i = 0; i < expanded_argc; ++i)
      write_log('t', "eer0098", "Parm # %d value: %s\n", i, expanded_argv[i]);
  }
  errscan::ScanInput input;
  input.window = expanded_argc > kWindowWord ? atoi(expanded_argv[kWindowWord]) : 0;
  input.stamp = errscan::interval_stamp(expanded_argc > kStampWord ? expanded_argv[kStampWord]
                                                                   : nullptr);
  load_env_vars(&env_vars);
  if (!env_vars.errorlog || !env_vars.errorlog[0]) {
    write_log('s', "eer0020", "Error log name was not supplied.\n");
    return 1;
  }
  input.path = env_vars.errorlog;
  input.max_read = env_vars.maxreadsz;
  const char* alert = getenv("COLL_ALERT_SEV");
  input.min_severity = alert && alert[0] && atoi(alert) >= 0 ? atoi(alert) : 17;
  if (env_vars.dbversion && env_vars.dbversion[0]) {
    input.version = atoi(env_vars.dbversion);
  } else {
    write_log('w', "eer0210", "Database version not specified; assuming SQL Server 2000\n");
    input.version = 8;
  }
  if (verbose_switch) {
    write_log('t', "eer0215", "Database version = %u\n", static_cast<unsigned>(input.version));
    write_log('t', "qer0099", "jsverr minimum severity=%d\n", input.min_severity);
  }
  errscan::scan_error_log(input, stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return exits::run_main(argc, argv, run_program); }
