// Cost of the properties dialog's initialisation, which opens and reads the properties file
// anew for each of its 62 texts (a file of 2,000 lines, the texts at its end), and of one
// JmbSetUp by script that describes 50 new instances and generates their files.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_main.h"
#include "dynload.h"
#include "jcore.h"
#include "prop_dlg.h"

namespace {

// The path is built on the first call and then kept, so both benchmarks work under the same
// directory. The process id in it keeps two runs at the same time apart.
const std::string& bench_dir() {
  static const std::string dir = "/tmp/setup_exit_bench." + std::to_string(getpid());
  return dir;
}

// A failed command ends the process, so nothing is measured over a half-prepared directory. The
// text goes through the shell, which is why callers can join steps with && and redirect output.
void run(const std::string& command) {
  if (system(command.c_str()) != 0) abort();
}

void BM_PropertiesDialogInit2000Lines(benchmark::State& state) {
  std::string home = bench_dir() + "/home";
  run("mkdir -p " + home + "/RUNHUB6_x64");
  FILE* out = fopen((home + "/RUNHUB6_x64/sv_mb.properties").c_str(), "w");
  if (!out) abort();
  // The four loops write 1938 + 32 + 8 + 22 = 2,000 lines, and the last three make the 62 texts. A
  // change to one count needs the others adjusted to keep the total in the benchmark's name.
  for (int i = 0; i < 1938; ++i) fprintf(out, "db_other_text_%d = Some other text %d\n", i, i);
  for (int i = 0; i < 32; ++i) fprintf(out, "db_tbld_daily_%d=Day %d\n", i, i);
  for (int i = 0; i < 8; ++i) fprintf(out, "db_tbld_weekly_%d=Week %d\n", i, i);
  for (int i = 0; i < 22; ++i) fprintf(out, "db_label_%d=Label %d\n", i, i);
  fclose(out);
  setenv("OSTREL_HOME", home.c_str(), 1);
  for (auto _ : state) {
    // Built inside the loop, so construction, Start and destruction are all timed and no dialog
    // object is carried over to the next pass.
    jsvsetx::CPropDlg dlg(nullptr, jsvsetx::IDD_SERVER);
    dlg.Start();
    benchmark::DoNotOptimize(dlg.controls().data());
  }
  unsetenv("OSTREL_HOME");
}
BENCHMARK(BM_PropertiesDialogInit2000Lines)->Unit(benchmark::kMillisecond);

void BM_JmbSetUpScript50Instances(benchmark::State& state) {
  std::string base = bench_dir() + "/setup";
  std::string error;
  void* library = win::load_library("JSVSETX", &error);
  auto entry = library ? reinterpret_cast<int (*)(int, const char*, void*, char*)>(
                             dlsym(library, "JmbSetUp"))
                       : nullptr;
  // A library that did not load leaves entry null without dlsym being called, so this one test
  // covers both a missing library and a missing symbol.
  if (!entry) {
    state.SkipWithError(("libJSVSETX.so: " + error).c_str());
    return;
  }
  run("rm -rf " + base + " && mkdir -p " + base + "/keys");
  // The key file is made once, before the loop, so its cost stays out of the measured time.
  if (CPH_CreateKeyFile((base + "/keys").c_str(), "default", "default", nullptr, 0) != 0) abort();
  setenv("KEYFILE_DIR", (base + "/keys").c_str(), 1);
  FILE* script = fopen((base + "/script").c_str(), "w");
  if (!script) abort();
  // Five lines describe one instance: for i = 7 they set INST7, sa and pw7 between the two clicks.
  // With the closing click the script has 50 * 5 + 1 = 251 lines.
  for (int i = 0; i < 50; ++i)
    fprintf(script, "click 1002\nset 1004 INST%d\nset 1005 sa\nset 1006 pw%d\nclick 1\n", i, i);
  fprintf(script, "click 1\n");
  fclose(script);
  setenv("JSVSETX_SCRIPT", (base + "/script").c_str(), 1);
  // With a null buffer getcwd allocates the result, which is freed at the end. The loop moves into
  // the scratch directory, so the way back has to be saved here.
  char* home = getcwd(nullptr, 0);
  for (auto _ : state) {
    state.PauseTiming();
    // The instances must be new to each call, so the files and settings of the previous one are
    // removed while the clock is stopped. The keys and the script stay.
    run("rm -rf " + base + "/etc " + base + "/registry && mkdir -p " + base + "/etc " + base +
        "/registry");
    setenv("JMB_REGISTRY_ROOT", (base + "/registry").c_str(), 1);
    setenv("ETCPATH", (base + "/etc").c_str(), 1);
    run("printf '[Local Settings]\\r\\nCOLL_NUMOUTBAK=3\\r\\n' > " + base + "/etc/jsvrza.ini");
    // This has to follow the rm above: after the first pass the process still stands in the etc
    // directory that was just deleted, not in the new one of the same name.
    if (chdir((base + "/etc").c_str()) != 0) abort();
    std::string params = base + "/setup.log mssql 610 bench";
    // The entry takes a writable char*, so it gets a terminated copy, made afresh for each call.
    std::vector<char> text(params.begin(), params.end());
    text.push_back('\0');
    // The exit echoes its log on standard output; the benchmark's report stays readable.
    fflush(stdout);
    // The swap is done on the descriptor, and saved keeps the real output for the way back.
    // Flushing before each swap sends buffered text to the side it was written for.
    int saved = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    state.ResumeTiming();
    int rc = entry(0, (base + "/etc/jsvrza.ini").c_str(), nullptr, text.data());
    state.PauseTiming();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // Names run from INST0 to INST49, so the file of the last one is looked for as well as the
    // return code.
    if (rc != 0 || access((base + "/etc/JSVRZA_INST49.ini").c_str(), F_OK) != 0) {
      state.SkipWithError("JmbSetUp did not configure the 50 instances");
      // Leaving by break rather than return lets the steps after the loop restore the working
      // directory and delete the scratch files.
      break;
    }
    state.ResumeTiming();
  }
  if (home && chdir(home) != 0) abort();
  free(home);
  run("rm -rf " + bench_dir());
}
BENCHMARK(BM_JmbSetUpScript50Instances)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCH_MAIN();
