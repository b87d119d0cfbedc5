// Fetch exits at work:
//   BM_ExitOption0   a script printing 100 "->" lines, run by a cursor through u_exec (the
//                    shell, the output file) and merged;
//   BM_ExitOption1   the same through run_exec (no shell, pipes, a time limit);
//   BM_BareSpawn     posix_spawn of the same script, reading its pipe and waitpid: the floor;
//   BM_ReadMerge     10,000 exit lines read (ST_TABBED) and merged into a cursor: per line;
//   BM_TaskSwitches  JSBTSKD over 2,000 SYSMON rows.
//   coll_exits_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_main.h"
#include "coll_chain.h"
#include "coll_fetch.h"
#include "coll_seams.h"
#include "jmbcoll.h"
#include "jmbcdiu.h"
#include "jmbexout.h"
#include "jmbfext.h"
#include "jmbstr.h"
#include "jmbuexe.h"
#include "jmbutil.h"
#include "jsbsmon.h"
#include "jut.h"
#include "rows_support.h"

extern char** environ;

namespace {

std::string g_dir;
std::string g_script;

void set_up_once() {
  if (!g_dir.empty()) return;
  char pattern[] = "/tmp/coll_exits_bench.XXXXXX";
  g_dir = mkdtemp(pattern);
  g_script = g_dir + "/hundred.sh";
  FILE* f = std::fopen(g_script.c_str(), "w");
  std::fputs("#!/bin/sh\ni=0\nwhile [ $i -lt 100 ]; do echo \"->line $i\tvalue $i\"; i=$((i+1)); done\n", f);
  std::fclose(f);
  chmod(g_script.c_str(), 0755);
  jut::set_env("COLL_HOME", g_dir);
  jut::set_env("COLL_SERVERID", "BENCH");
  env_vars.version = "JSV";
  env_vars.out = str_dup(g_dir.c_str());
  open_output_file(nullptr);
  if (work_buff == nullptr) work_buff = static_cast<char*>(MEM_ALLOC(sizeof_work_buff));
}

curs* exit_cursor(const char* exit_word) {
  curs* c = coll_test::hand_cursor("BENCH", {{"A", 1, 12}, {"B", 1, 12}});
  c->layout_set = 0;
  c->row_limit = 200;
  c->script = str_dup(g_script.c_str());
  c->fetch_exit = new_record<fetch_ex>();
  select_fetch_exit(exit_word, static_cast<int>(std::strlen(exit_word)), c->fetch_exit);
  return c;
}

void run_exit(benchmark::State& state, const char* exit_word) {
  set_up_once();
  coll_test::CursorListGuard guard;
  curs* c = exit_cursor(exit_word);
  for (auto _ : state) {
    delete_rows(c);
    int32_t total = 0;
    if (prep_l_fetch(c, "20260101000000", &total) != 0 || c->row_count != 100)
      state.SkipWithError("the exit gave no 100 rows");
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

void BM_ExitOption0(benchmark::State& state) { run_exit(state, "fetchx3"); }
void BM_ExitOption1(benchmark::State& state) { run_exit(state, "fetchx3t"); }

void BM_BareSpawn(benchmark::State& state) {
  set_up_once();
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) state.SkipWithError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char* argv[] = {const_cast<char*>(g_script.c_str()), nullptr};
    pid_t pid = 0;
    posix_spawn(&pid, g_script.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buffer[65536];
    size_t lines = 0;
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
      for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (lines != 100) state.SkipWithError("not 100 lines");
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

void BM_ReadMerge(benchmark::State& state) {
  set_up_once();
  coll_test::CursorListGuard guard;
  curs* c = exit_cursor("fetchx3");
  c->row_limit = 0;
  const int lines = 10000;
  for (auto _ : state) {
    state.PauseTiming();
    delete_rows(c);
    r_exec_chain* head = nullptr;
    r_exec_chain** tail = &head;
    for (int i = 0; i < lines; ++i) {
      char text[64];
      int n = std::snprintf(text, sizeof text, "->name %d\tvalue %d", i, i);
      *tail = new_exec_line(text, static_cast<size_t>(n));
      tail = &(*tail)->next;
    }
    feg run{};
    run.cursor = c;
    run.exit_type = 3;
    run.context = "20260101000000";
    run.handles = cdiu::alloc_dbx();
    run.output = head;
    state.ResumeTiming();
    read_exit_results(&run);
    merge_DB_DATA2curs(&run, c);
  }
  state.SetItemsProcessed(state.iterations() * lines);
}

void BM_TaskSwitches(benchmark::State& state) {
  set_up_once();
  coll_test::CursorListGuard guard;
  curs* sysmon = coll_test::hand_cursor("SYSMON", {{"GROUPNAME", 1, 20}, {"FLDNAME", 1, 40}, {"FLDVALUE", 2, 10}});
  curs* jsbv = coll_test::hand_cursor("JSBV", {{"STARTTIME", 2, 10}, {"STOPTIME", 2, 10}});
  coll_test::hand_row(jsbv, {"      1000", "      1060"});
  jsbv->current_row = jsbv->last_row;
  const char* groups[] = {"engine_0", "engine_1", "lock", "xls", "disk_0", "network", "kernel", "cache"};
  for (int i = 0; i < 2000 - 15; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, i % 50 == 0 ? "context_switches" : "counter_%d", i);
    char value[16];
    std::snprintf(value, sizeof value, "%10d", i);
    coll_test::hand_row(sysmon, {groups[i % 8], name, value});
  }
  // Every counter the causes read, so that no value is missing.
  const char* causes[][2] = {
      {"access", "xacts"}, {"kernel", "yields"}, {"cache", "bufread_read_waits"},
      {"disk", "write_waits"}, {"disk", "my_start_waits_log"}, {"lock", "waited_EX_TAB"},
      {"lock", "waited_EX_ADDR"}, {"xls", "log_lock_waited"}, {"xls", "my_other_waits_log"},
      {"xls", "last_log_page_writes"}, {"cache", "changing_state_waits"}, {"disk_0", "p_misses"},
      {"network", "total_packets_received"}, {"network", "total_packets_sent"},
      {"sysind", "ind_bufguess_x"}};
  for (const auto& cause : causes) coll_test::hand_row(sysmon, {cause[0], cause[1], "         7"});
  sysmon->current_row = sysmon->last_row;
  for (auto _ : state) {
    r_exec_chain* lines = run_sysmon_proc("JSBTSKD");
    if (lines == nullptr) state.SkipWithError("no lines");
    free_exec_chain(lines);
  }
  coll_detail::forget_sysmon_memory();
}

BENCHMARK(BM_ExitOption0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExitOption1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSpawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMerge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskSwitches)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_MAIN();
