// The cost of a server statistics sample, all measured in one run against one collector peer
// (exchange_peer with a scenario):
//   RoundTrip_Empty         a plain exchange round trip ("init", "get" of an empty answer,
//                           "term"), the floor;
//   ServiceChecks           the two service queries a server table makes at every sample
//                           (the collector's service runs: this process holds its pid lock;
//                           SQL Server's entry names this process in its pid file);
//   BuildStatusRow          the heartbeat row built in place;
//   Sample_JSVSRVS          the whole sample: both checks, the table's request with an empty
//                           answer, the heartbeat request with one row, and the status row.
// The checks' share of a sample is ServiceChecks / Sample_JSVSRVS.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "bench_exchange.h"
#include "bench_main.h"
#include "bench_programs.h"
#include "jmbchan.h"
#include "jmbcomm.h"
#include "jmbsvc.h"
#include "jmbutil.h"
#include "jut.h"
#include "registry.h"
#include "service_lock.h"
#include "services.h"
#include "status_tables.h"
#include "winreg.h"

namespace {

using bench::program_dir;

void BM_RoundTrip_Empty(benchmark::State& state) {
  for (auto _ : state) {
    auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
    auto* entry = anchor ? static_cast<curs_list*>(JMBCOMM("get", anchor, "PLAIN")) : nullptr;
    bool ok = entry && entry->numrow == 0;
    if (anchor) JMBCOMM("term", anchor);
    if (!ok) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
}
BENCHMARK(BM_RoundTrip_Empty)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ServiceChecks(benchmark::State& state) {
  for (auto _ : state) {
    jsv::ServiceNames names = jsv::service_names();
    int collector = check_service_status(names.collector);
    int server = check_service_status(names.server);
    if (!collector || !server) {
      state.SkipWithError("a service reads as stopped");
      break;
    }
  }
}
BENCHMARK(BM_ServiceChecks)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BuildStatusRow(benchmark::State& state) {
  char row[jsv::kMaxStatusRowSize];
  for (auto _ : state) {
    jsv::build_status_row(jsv::kSrvsStatus, jsv::StatusRow::heartbeat, {true, true}, row);
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_BuildStatusRow)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Sample_JSVSRVS(benchmark::State& state) {
  jsv_jsvsrvs_manager manager;
  for (auto _ : state) {
    RequestDetail detail;
    ContextInfo context;
    std::unique_ptr<avix> object(manager.CreateInstance(&detail, &context));
    object->TakeSample();
    if (object->NumDataItems() != 1) {
      state.SkipWithError("the sample did not give the heartbeat row");
      break;
    }
  }
}
BENCHMARK(BM_Sample_JSVSRVS)->UseRealTime()->Unit(benchmark::kMicrosecond);

bool add_service(const std::string& name, const std::string& pid_file) {
  std::string path = std::string(win::kServicesKey) + "\\" + name;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = pid_file.empty() ||
            RegSetValueExA(key, "PidFile", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(pid_file.c_str()),
                           static_cast<DWORD>(pid_file.size() + 1)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  benchmark::Initialize(&argc, argv);
  char dir[] = "/tmp/statusbench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string g_dir = dir;
  std::string serverid = "S" + std::to_string(getpid());
  jut::set_env("COLL_VERSION", "jsv");
  jut::set_env("COLL_SERVERID", serverid);
  jut::set_env("WAIT_TIMEOUT", "60");
  jut::set_env("JMB_RUN_DIR", g_dir + "/run");
  jut::set_env("JMB_REGISTRY_ROOT", g_dir + "/registry");
  jut::set_env("COLL_OUT", g_dir);
  jut::unset_env("COLL_SERVICENUMBER");
  jut::unset_env("JSV_NAMED_INSTANCE");
  console_mode = 1;
  load_env_vars(&env_vars);
  open_output_file("agt.out");
  JMBCOMM("initsm");
  bench::remove_exchange_on_stop("jsv", serverid.c_str());

  // The collector's service is this process; SQL Server's pid file names it too.
  std::string pid_file = g_dir + "/server.pid";
  std::ofstream(pid_file) << getpid() << "\n";
  win::ServicePidLock collector("JSVCOLL0");
  bool ready = add_service("JSVCOLL0", "") && add_service("MSSQLSERVER", pid_file) &&
               collector.Acquire() == ERROR_SUCCESS;

  std::ofstream(g_dir + "/scenario") << "PLAIN empty\nJSVSRVS empty\nHART4 text=1 1\n";
  pid_t peer = bench::spawn({program_dir() + "/exchange_peer", "collector", "--scenario",
                             g_dir + "/scenario", "--idle-exit", "60"});
  if (peer < 0) return 1;
  bench::end_on_stop(peer);
  // Until the peer has joined the exchange the agent's samples do not ask it.
  ready = ready && bench::wait_for_peer();
  if (ready) benchmark::RunSpecifiedBenchmarks();

  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  JMBCOMM("get", anchor, "SHUTDOWN");
  JMBCOMM("term", anchor);
  waitpid(peer, nullptr, 0);
  JMBCOMM("shut", nullptr);
  close_output_file();
  std::string prefix = exchange_prefix("jsv", serverid.c_str());
  win::remove_group(exchange_lock_name(prefix), exchange_object_names(prefix), true);
  collector.Release();
  std::string cleanup = "rm -rf " + g_dir;
  if (system(cleanup.c_str()) != 0) return 1;
  benchmark::Shutdown();
  return ready ? 0 : 1;
}
