// The restart of the collector. Everything starts afresh in a new image: cursors, connection
// and control files. The script is started without a shell and its arguments are passed as
// they are, so a home directory with a blank stays one argument. It is the instance's own in
// its control directory, else the one delivered beside the programs (an instance whose
// control directory holds only the control files, as the set-up makes it). A service
// collector whose restart cannot be started ends with a failure, so that its supervisor
// starts it again. So does one that is a systemd unit's main process, without the script: the
// unit's stop, once its main process has ended, would end the script with every other process
// of the unit, and the unit's account may not have a unit restarted; its unit starts it again.
#include "coll_restart.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "coll_startup.h"
#include "dynload.h"
#include "jmbcoll.h"
#include "jmbjsv.h"
#include "jmbstr.h"
#include "jmbufil.h"
#include "jmbutil.h"
#include "jut.h"
#include "process.h"
#include "service_host.h"

namespace {

// The program's own image, whatever the first argument says or the working directory is now.
constexpr const char* kSelf = "/proc/self/exe";

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

std::vector<std::string> restart_command() {
  std::string name = std::string(product_code(0)) + "resat.cmd";
  std::string script = std::string(text_or_empty(env_vars.ctl_home)) + "/" + name;
  std::string bin = win::program_directory();
  if (access(script.c_str(), F_OK) != 0 && !bin.empty())
    script = (std::filesystem::path(bin).parent_path() / "ctl" / name).string();
  return {script, text_or_empty(env_vars.serverid), text_or_empty(env_vars.home)};
}

void restart_collector() {
  char now[TIME_TEXT_SIZE];
  write_log('s', "cgn1522", "Restarting collector %s\n", time_text(now, sizeof now, 2));
  conn_state = 1;
  if (console_mode) {
    if (check_file(kSelf, 0) != 0 || saved_argv == nullptr) {
      coll_sleep(5);
      return;
    }
    coll_stop(-1);
    execv(kSelf, saved_argv);
    std::abort();
  }
  if (win::runs_as_unit_main_process()) {
    write_log('i', "cgn1523",
              "The collector runs as the main process of a systemd unit: it ends with status 1, "
              "for its unit to start it again\n");
    coll_stop_failed();
  }
  std::vector<std::string> command = restart_command();
  if (debug_on(1))
    write_log('t', "cgn1523", "Executing restart command %s %s %s\n", command[0].c_str(),
              command[1].c_str(), command[2].c_str());
  // The collector the script starts waits for this one, should it still hold its locks.
  jut::set_env(kRestartedFromVariable, std::to_string(getpid()));
  win::ChildSpec spec;
  spec.program = command[0];
  spec.argv = command;
  // The script and the collector it starts write where this one was started to write (the
  // output file of a start without systemd, the journal under it); they read nothing.
  spec.in = win::ChildStream::null;
  int error = 0;
  if (win::start_detached(spec, &error) < 0) {
    write_log('e', "cgn1523",
              "Restart command %s not started: %s. The collector ends with a failure, for its "
              "service to be started again\n",
              command[0].c_str(), std::strerror(error));
    coll_stop_failed();
  }
  coll_stop(0);
}
