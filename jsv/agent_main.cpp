// The agent's main routine, its exit routine, and the end of the framework's loop on a stop.
#include "agent_main.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "jaf.h"
#include "jmbcomm.h"
#include "jmbutil.h"
#include "jut.h"
#include "table_loader.h"
#include "task_log_env.h"

namespace {

// Whether the framework's loop has returned. Never destroyed: a control's thread may still
// wait on it while the process ends.
struct LoopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool returned = false;
};
LoopState& loop_state() {
  static LoopState* state = new LoopState;
  return *state;
}

int loop_grace_ms = 3000;

}  // namespace

int agent_main(int argc, char** argv) {
  env_from_hkey_arg(argc, argv);
  parse_options(argc, argv);
  // The trace follows the settings as the registry gave them, before the description for
  // child tasks replaces the agent's own.
  UTL1_Main(&argc, &argv, "jsvagent");
  char version[9] = {};
  if (EVX_SetVersionUsingProduct("SV", version, sizeof version) != 0)
    write_log('e', "avq5006", "Error setting product version.\n");
  EVX_RegisterAgentLoader(AddData);
  setJutTrc1EnvironmentVariable("JSVENV");
  addBinPathToPath();
  atexit(AtExitRoutine);
  JMBCOMM("initsm");
  int result = jafmain(argc, argv);
  // The framework said why on standard error, which a service's journal may not keep.
  if (std::string why = jaf::start_failure(); result != 0 && !why.empty())
    write_log('e', "avq5019", "The agent cannot answer requests: %s\n", why.c_str());
  {
    LoopState& s = loop_state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.returned = true;
  }
  loop_state().changed.notify_all();
  EVX_Shutdown(1);
  return result;
}

void AtExitRoutine() {
  write_log('i', "avq5005", "atexit routine envoked Quitting.\n");
  JMBCOMM("shut", nullptr);
  close_output_file();
  EVX_Shutdown(1);
}

void end_framework_loop() {
  EVX_Shutdown(1);
  LoopState& s = loop_state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.changed.wait_for(lock, std::chrono::milliseconds(loop_grace_ms), [&] { return s.returned; }))
    return;
  lock.unlock();
  JMBCOMM("shut", nullptr);
  lock.lock();
  s.changed.wait(lock, [&] { return s.returned; });
}

namespace detail {
void set_loop_grace_ms(int ms) { loop_grace_ms = ms; }
}  // namespace detail
