// A small agent for the framework's whole-program tests: tables DEMO (three rows), BIG
// (JAF_DEMO_ROWS rows, default 1000), EVENTS (a row every 50 ms to open watches, a zero byte
// inside its uname), THROW (its sample fails with an exception), SLOW (its sample takes
// JAF_DEMO_SLOW_MS), GATED (BIG's rows, made only once the file JAF_DEMO_GATE exists) and CTRL
// (control characters in its fields). SIGUSR1 pauses the taking of requests and SIGUSR2 ends
// the pause, as a service's controls do; with JAF_DEMO_PAUSE_MARK the file of that name then
// says "paused" or "running".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "demo_tables.h"
#include "jut.h"

namespace {

std::atomic<bool> g_stop{false};
std::atomic<jaf_demo::DemoManager*> g_events{nullptr};

int env_int(const char* name, int fallback) {
  auto v = jut::get_env(name);
  return v && !v->empty() ? atoi(v->c_str()) : fallback;
}

int loader() {
  EVX_SetAffinity("AFF_DEMO");
  EVX_SetCurrency(1, 0);
  EVX_SetHostname("demohost");
  if (auto id = jut::get_env("COLL_SERVERID")) EVX_SetSubsystemId(id->c_str());
  EVX_SetNodeType("MSS");
  TableManager::RegisterWithManager(new jaf_demo::DemoManager("DEMO", jaf_demo::demo_rows));
  int big = env_int("JAF_DEMO_ROWS", 1000);
  auto big_rows = [big] {
    std::vector<std::string> rows;
    for (int i = 0; i < big; ++i)
      rows.push_back(jaf_demo::demo_row("row" + std::to_string(i), i, "text " + std::to_string(i), "big"));
    return rows;
  };
  TableManager::RegisterWithManager(new jaf_demo::DemoManager("BIG", big_rows));
  // A test holds this sample back until it has its client where it wants it (a minute at most).
  std::string gate = jut::get_env("JAF_DEMO_GATE").value_or("");
  TableManager::RegisterWithManager(new jaf_demo::DemoManager("GATED", [big_rows, gate] {
    for (int i = 0; i < 6000 && access(gate.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return big_rows();
  }));
  auto* events = new jaf_demo::DemoManager("EVENTS", [] { return std::vector<std::string>(); });
  TableManager::RegisterWithManager(events);
  g_events.store(events);
  TableManager::RegisterWithManager(new jaf_demo::DemoManager("THROW", jaf_demo::demo_rows, true));
  int slow = env_int("JAF_DEMO_SLOW_MS", 1000);
  TableManager::RegisterWithManager(new jaf_demo::DemoManager("SLOW", [slow] {
    std::this_thread::sleep_for(std::chrono::milliseconds(slow));
    return jaf_demo::demo_rows();
  }));
  TableManager::RegisterWithManager(new jaf_demo::DemoManager("CTRL", jaf_demo::control_rows));
  return 0;
}

// A handler of the program's own, as a service wrapper has: it must still hear SIGTERM.
std::string g_mark;
void own_handler(int) {
  int fd = open(g_mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) close(fd);
}

// Takes SIGUSR1 and SIGUSR2 on a thread of its own (they are blocked in every other thread).
void pause_controls(std::string mark) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  for (int sig = 0;;) {
    if (sigwait(&set, &sig) != 0) continue;
    EVX_PauseRequests(sig == SIGUSR1);
    if (FILE* f = mark.empty() ? nullptr : fopen(mark.c_str(), "w")) {
      fputs(sig == SIGUSR1 ? "paused" : "running", f);
      fclose(f);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t controls;
  sigemptyset(&controls);
  sigaddset(&controls, SIGUSR1);
  sigaddset(&controls, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &controls, nullptr);
  std::thread(pause_controls, jut::get_env("JAF_DEMO_PAUSE_MARK").value_or("")).detach();
  char version[9] = {};
  if (EVX_SetVersionUsingProduct("SV", version, sizeof version) != 0) return 9;
  EVX_RegisterAgentLoader(loader);
  if (auto mark = jut::get_env("JAF_DEMO_MARK")) {
    g_mark = *mark;
    signal(SIGTERM, own_handler);
  }
  std::thread events([] {
    int n = 0;
    while (!g_stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto* events = g_events.load();
      if (!events) continue;
      std::string row = jaf_demo::demo_row("event", n++, std::string("e\0v", 3), "ev");
      jaf_demo::dispatch_event(events, row.data(), 1);
    }
  });
  int rc = jafmain(argc, argv);
  EVX_Shutdown(1);
  g_stop.store(true);
  events.join();
  EVX_Shutdown(1);
  return rc;
}
