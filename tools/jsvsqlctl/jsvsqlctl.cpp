// jsvsqlctl: runs requests of the SQL request library from the command line, loading the
// library as the collector's runner does, for operators and for the tests of the requests.
//   jsvsqlctl [-dLEVELS] [--lib FILE] [--out FILE] [--log FILE] [--repeat N] [--pause S]
//             (--text TEXT | WORD...)
//   jsvsqlctl -h | --help               the usage, on standard output
// Exit status: the last request's result modulo 256; 125 for a failure of its own; 0 after -h.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dynload.h"
#include "jmbuexe.h"
#include "jmbutil.h"
#include "jutfile.h"

namespace {

constexpr int OWN_FAILURE = 125;

struct Options {
  std::string levels;
  std::string lib;
  std::string out;
  std::string log;
  long repeat = 1;
  long pause = 0;
  std::string text;
  bool have_text = false;
};

constexpr char kUsage[] =
    "usage: jsvsqlctl [-dLEVELS] [--lib FILE] [--out FILE] [--log FILE] [--repeat N] "
    "[--pause S] (--text TEXT | WORD...); see docs/sql-requests.md\n";

int usage(const char* why) {
  fprintf(stderr, "jsvsqlctl: %s\n", why);
  fputs(kUsage, stderr);
  return OWN_FAILURE;
}

bool read_count(const char* text, long low, long* value) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > 1000000) return false;
  *value = v;
  return true;
}

// The options; false after a usage message.
bool parse(int argc, char** argv, Options* o, int* status) {
  struct Valued {
    const char* name;
    std::string* target;
  };
  Valued valued[] = {{"--lib", &o->lib}, {"--out", &o->out}, {"--log", &o->log}};
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    // Among the options, never a request: a request named so follows "--".
    if (a == "-h" || a == "--help") {
      fputs(kUsage, stdout);
      *status = 0;
      return false;
    }
    if (a.rfind("-d", 0) == 0 && a.size() > 2 && a[2] != '-') {
      o->levels = a;
      continue;
    }
    bool taken = false;
    for (const Valued& v : valued) {
      if (a != v.name) continue;
      if (i + 1 >= argc) return (*status = usage("an option lacks its value")), false;
      *v.target = argv[++i];
      taken = true;
    }
    if (taken) continue;
    if (a == "--repeat" || a == "--pause" || a == "--text") {
      if (i + 1 >= argc) return (*status = usage("an option lacks its value")), false;
      const char* value = argv[++i];
      if (a == "--text") {
        o->text = value;
        o->have_text = true;
      } else if (!read_count(value, a == "--repeat" ? 1 : 0,
                             a == "--repeat" ? &o->repeat : &o->pause)) {
        return (*status = usage("--repeat takes 1 or more, --pause 0 or more")), false;
      }
      continue;
    }
    if (a.rfind("--", 0) == 0) return (*status = usage(("unknown option " + a).c_str())), false;
    break;
  }
  if (o->have_text == (i < argc)) {
    return (*status = usage("give either --text TEXT or the request's words")), false;
  }
  for (; i < argc; ++i) {
    if (!o->text.empty()) o->text += ' ';
    o->text += argv[i];
  }
  return true;
}

void* load(const Options& o) {
  std::string error;
  void* library = o.lib.empty() ? win::load_library("jsvsqld", &error)
                                : win::load_library_file(o.lib, &error);
  if (library == nullptr) fprintf(stderr, "jsvsqlctl: cannot load the library: %s\n", error.c_str());
  return library;
}

// A new empty output file under TMPDIR; "" when none can be made.
std::string temporary_output() {
  const char* dir = getenv("TMPDIR");
  std::string path = std::string(dir != nullptr && *dir ? dir : "/tmp") + "/jsvsqlctl-XXXXXX.out";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  int fd = mkstemps(name.data(), 4);
  if (fd < 0) return "";
  close(fd);
  return name.data();
}

void copy_to_stdout(const std::string& path) {
  FILE* in = jut::open_regular_stream(path.c_str());
  if (in == nullptr) return;
  char buffer[8192];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) fwrite(buffer, 1, n, stdout);
  fclose(in);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int status = 0;
  if (!parse(argc, argv, &o, &status)) return status;
  void* library = load(o);
  if (library == nullptr) return OWN_FAILURE;
  auto exec = reinterpret_cast<ExecSqlRequestFn>(win::find_export(library, "execSqlRequest"));
  auto set_levels =
      reinterpret_cast<SetDebugLevelsFn>(win::find_export(library, "setDebugLevels"));
  if (exec == nullptr || set_levels == nullptr) {
    fprintf(stderr, "jsvsqlctl: the library lacks execSqlRequest or setDebugLevels\n");
    return OWN_FAILURE;
  }
  if (!o.levels.empty()) {
    parse_debug_levels(o.levels.c_str());
  } else {
    load_env_vars(&env_vars);
  }
  uint16_t levels[DEBUG_LEVEL_COUNT];
  for (int i = 0; i < DEBUG_LEVEL_COUNT; ++i) levels[i] = debug_levels[i];

  FILE* messages = stderr;
  const char* why = nullptr;
  if (!o.log.empty() &&
      (messages = jut::open_own_stream(o.log.c_str(), jut::OWN_APPEND | jut::OWN_DEVICE, 0666,
                                       &why)) == nullptr) {
    fprintf(stderr, "jsvsqlctl: cannot open %s: %s\n", o.log.c_str(),
            why != nullptr ? why : strerror(errno));
    return OWN_FAILURE;
  }
  // The output file is read back after each call: a device such as /dev/full reads without
  // end, and a FIFO holds the library's open. Only a regular file (or a new one) will do.
  struct stat st {};
  if (!o.out.empty() && stat(o.out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    fprintf(stderr, "jsvsqlctl: --out %s is not a regular file; nothing is run\n",
            o.out.c_str());
    if (messages != stderr) fclose(messages);
    return OWN_FAILURE;
  }
  bool temporary = o.out.empty();
  std::string out = temporary ? temporary_output() : o.out;
  if (out.empty()) {
    fprintf(stderr, "jsvsqlctl: cannot make an output file under TMPDIR: %s\n", strerror(errno));
    return OWN_FAILURE;
  }
  int result = 0;
  for (long k = 1; k <= o.repeat; ++k) {
    if (k > 1 && o.pause > 0) std::this_thread::sleep_for(std::chrono::seconds(o.pause));
    // The library cuts its text in place: each call gets a fresh copy.
    std::vector<char> parms(o.text.begin(), o.text.end());
    parms.push_back('\0');
    set_levels(levels);
    result = exec(parms.data(), out.c_str(), messages);
    fflush(messages);
    if (o.repeat > 1) printf("#call %ld\n", k);
    fflush(stdout);
    copy_to_stdout(out);
    fprintf(stderr, "jsvsqlctl: call %ld result %d\n", k, result);
    fflush(stderr);
  }
  if (temporary) unlink(out.c_str());
  if (messages != stderr) fclose(messages);
  return static_cast<int>(static_cast<unsigned>(result) % 256u);
}
