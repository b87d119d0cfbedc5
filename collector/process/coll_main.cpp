// coll_main: the start-up in its fixed order, from the command line to the schedule loop.
// Until the control files are read (steps 1 to 11) a failure ends the process with exit
// code 1, so the at-exit line is written but the stop routine does not run; from step 12 on
// failures go through the stop routine.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coll_seams.h"
#include "coll_startup.h"
#include "coll_time.h"
#include "dict_ctl.h"
#include "distrib.h"
#include "fatal_signal.h"
#include "host_locale.h"
#include "jmbcoll.h"
#include "jmbcomm.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "jmbwait.h"

namespace {

std::atomic<bool> g_exit_message_armed{false};
std::atomic<bool> g_exit_message_done{false};

// A start-up step failed before the control files: the process ends, reporting a service
// stopped first so that the service's state reads right.
[[noreturn]] void startup_failed() {
  if (!console_mode) report_service_stopped(1);
  std::exit(1);
}

int message_file_descriptor() {
  FILE* file = output_file();
  return file != nullptr ? fileno(file) : -1;
}

// A stop that came while the start-up waited for SQL Server ends the collector as one that
// comes while it collects does.
void stop_on_quit() {
  if (quit_requested == 0) return;
  char now[TIME_TEXT_SIZE];
  write_log('a', "cgn1524", "Quit request received. %s\n", time_text(now, sizeof now, 2));
  coll_stop(0);
}

}  // namespace

void put_bin_dir_on_path() {
  if (env_vars.bin_home == nullptr || env_vars.bin_home[0] == '\0') return;
  char* old_path = get_env("PATH", 0, nullptr);
  std::snprintf(work_buff, sizeof_work_buff, "%s:%s", env_vars.bin_home,
                old_path != nullptr ? old_path : "");
  MEM_FREE(old_path);
  set_env("PATH", work_buff);
}

void open_collector_log() {
  if (output_file() == nullptr && open_output_file(nullptr) == nullptr)
    write_log('e', "cat2014", "'.out' open error all messages will go to stdout\n");
  char now[20];
  current_time_text(now);
  write_log('i', "cml1520", "QDR Collector for SQL Server, process %d, started %s\n",
            static_cast<int>(getpid()), now);
  write_log('i', "cml1521", "Messages of this run are written to %s\n",
            output_file() != nullptr ? output_file_path() : "standard output");
}

void exit_message() {
  if (!g_exit_message_armed || g_exit_message_done.exchange(true)) return;
  if (quit_requested != 0) return;
  char now[TIME_TEXT_SIZE];
  write_log('s', "col9999", "Exiting collector at %s\n", time_text(now, sizeof now, 2));
}

int coll_main(int argc, char** argv) {
  // The host's locale for texts; numbers in the C form: the rows, the exits' output, the
  // request library's files and the exchange carry them with a decimal point.
  jlocal::take_host_locale();
  // Options first: a field they set is never overwritten by the environment.
  parse_coll_options(argc, argv);
  work_buff =
      static_cast<char*>(mem_alloc(sizeof_work_buff, __FILE__, __LINE__, "sizeof_work_buff"));
  if (work_buff == nullptr) startup_failed();
  env_from_hkey_arg(argc, argv);
  // Before the message file: a second collector must not start the first one's file afresh.
  DWORD holder = 0;
  if (!take_instance_lock(&holder) && !wait_for_predecessor(&holder, take_instance_lock)) {
    refuse_second_collector(holder);
    startup_failed();
  }
  put_bin_dir_on_path();
  open_collector_log();
  // A fault (a page of a full file system, say) or an abort ends the process at once: it
  // says so where an operator looks.
  win::report_fatal_signals("COL9998S Collector", message_file_descriptor);
  g_exit_message_armed = true;
  std::atexit(exit_message);

  // The collector joins the exchange as it starts, so that the agent tells one that waits for
  // SQL Server or reads its files from one that is gone. Without a server id the objects would
  // not be the instance's: the check of the required settings ends the collector later.
  note_signals_until_handlers();
  if (env_vars.serverid != nullptr && env_vars.serverid[0] != '\0') JMBCOMM("initsm");
  // The exchange's waits, which it reads once the collector serves: a value it cannot take is
  // said now, not after the wait for SQL Server.
  agent_wait_seconds();
  collector_wait_seconds();
  // Before the first wait: a stop while the collector waits for SQL Server ends it as one
  // while it collects does, said and with the exchange left; one noted while it joined the
  // exchange ends it now.
  install_signal_handlers();
  stop_on_quit();

  // SQL Server: its service running, then the server accepting connections.
  const char* service = sqlserver_service_name();
  DWORD pid = wait_for_sqlserver_service(service);
  stop_on_quit();
  if (pid == 0) startup_failed();
  wait_until_sqlserver_ready(service, pid);
  stop_on_quit();
  if (read_jsvenv() != 0) startup_failed();
  if (prepare_password() != 0) startup_failed();

  // The control files; from here a failure goes through the stop routine.
  if (parse_process_ctl() != 0) {
    free_processes();
    coll_stop(-1001);
  }
  if (join_collector_process() != 0) coll_stop(-1003);
  str_pad(me_text, env_vars.serverid, 32);
  me_text[32] = '\0';
  apply_disable_cursors();
  if (verbose_switch) log_environment_settings();
  if (!required_settings_present()) {
    write_log('s', "cml1528", "Missing required environment variables.\n");
    coll_stop(-1003);
  }
  add_startup_parameters();
  if (parse_dict_ctl() != 0) coll_stop(-1001);
  if (load_collection() != 0) coll_stop(-1001);
  parse_trace_ctl();
  if (evaluator_exists() && parse_eval_ctl() != 0) coll_stop(-1001);

  install_signal_handlers();
  announce_collecting();
  write_log('a', "cml1530", "Start collecting. -------------------------------\n");
  if (FILE* file = output_file()) std::fflush(file);
  return schedule();
}
