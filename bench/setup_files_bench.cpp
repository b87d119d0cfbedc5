// Cost of generating a type's files for the largest configuration (50 SQL Server instances:
// 50 ini and 50 batch files, each written beside the old one, synced and renamed, and the
// include file), and of finding the lowest free service number by reading 50 instance files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bench_main.h"
#include "jmbixdcl.h"
#include "winreg.h"

namespace {

const std::string& bench_dir() {
  static const std::string dir = "/tmp/setup_files_bench." + std::to_string(getpid());
  return dir;
}

void run(const std::string& command) {
  if (system(command.c_str()) != 0) abort();
}

// A list of 50 new SQL Server configurations over a fresh etc directory with a template, a
// settings store with the default instance's home, and a configuration log when asked: every
// progress line goes to it and is flushed, which is most of the cost of reading the files.
std::unique_ptr<DbConfigList> make_list(const std::string& name, bool with_log) {
  std::string etc = bench_dir() + "/" + name;
  run("rm -rf " + etc + " && mkdir -p " + etc + " " + bench_dir() + "/registry");
  setenv("JMB_REGISTRY_ROOT", (bench_dir() + "/registry").c_str(), 1);
  setenv("ETCPATH", etc.c_str(), 1);
  run("printf '[Local Settings]\\r\\nCOLL_NUMOUTBAK=3\\r\\nCOLL_WRAPLINES=10000\\r\\n' > " + etc +
      "/jsvrza.ini");
  HKEY key;
  const char home[] = "C:\\Program Files\\Microsoft SQL Server\\MSSQL";
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\MSSQLServer\\Setup", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    abort();
  RegSetValueExA(key, "SQLPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(home), sizeof home);
  RegCloseKey(key);

  auto list = std::make_unique<DbConfigList>();
  list->SetConsoleEcho(0);
  list->SetEtcPath("ETCPATH");
  if (with_log) list->OpenConfigLog((etc + "/config.log").c_str());
  for (int i = 0; i < 50; ++i) {
    auto config = std::make_unique<DbConfig>();
    config->SetServerName(("INST" + std::to_string(i)).c_str());
    config->SetHomeDir(i == 0 ? home : ("C:\\MSSQL\\INST" + std::to_string(i)).c_str());
    config->SetLogin("sa");
    config->SetPassword("{AES256:keyfile:a}default:abcdefghijklmnopqrstuvwxyz0123456789");
    config->SetConfigState(CONFIG_NEW);
    config->SetServiceNumber(i);
    list->AddConfig(std::move(config), DB_TYPE_MSSQL);
  }
  return list;
}

void BM_GenerateAllFilesAndInclude(benchmark::State& state) {
  auto list = make_list("generate", state.range(0) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(list->Generate_AllFiles(DB_TYPE_MSSQL));
    benchmark::DoNotOptimize(list->Generate_IniIncFile(DB_TYPE_MSSQL));
  }
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_GenerateAllFilesAndInclude)
    ->ArgName("log")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GetAvailServiceNumber(benchmark::State& state) {
  auto list = make_list("numbers", state.range(0) != 0);
  list->Generate_AllFiles(DB_TYPE_MSSQL);
  int found = 0;
  for (auto _ : state) benchmark::DoNotOptimize(found = list->GetAvailServiceNumber(DB_TYPE_MSSQL));
  if (found != -10) state.SkipWithError("all 50 numbers should be taken");
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_GetAvailServiceNumber)
    ->ArgName("log")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::answer_help(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  run("rm -rf " + bench_dir());
  return 0;
}
