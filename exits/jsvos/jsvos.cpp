// jsvos: operating-system figures, one sub-command per run (OSV, PCT, FSI, TNS, DFK, CPU,
// PCPU, PSS, SSM).
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disk.h"
#include "jmbexrec.h"
#include "jmbuexe.h"
#include "jmbutil.h"
#include "os_figures.h"
#include "os_perf.h"
#include "own_log.h"
#include "ssm.h"
#include "system_info.h"
#include "win32_errors.h"

namespace {

constexpr const char* kOptions =
    "\n\nOptions:\n OSV\t = Get OS name and version number\n CPU\t = Get CPU busy percentage "
    "(ticks)\n\t\t   ncpu busyticks totalticks (/4096)\n PCPU\t = Get process (name) CPU busy "
    "percentage\n PCT\t= Get file system percent full\n PSS\t = Get process/thread stats\n DFK\t "
    "= Get mount point stats\n\n";
constexpr size_t kDfkField = 511;

bool starts_with_nocase(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

int do_osv(bool product_flag) {
  win::OsVersion v;
  win::os_version(&v);
  // The product flag chose a Windows release name; this system names itself the same way
  // with or without it.
  (void)product_flag;
  printf("Linux %d.%d", v.major, v.minor);
  return 0;
}

int do_pct(const char* path, bool fsi) {
  if (!path) return 1;
  std::string dir = path;
  if (fsi && dir == "NUL") dir = ".";
  win::DiskSpace space;
  bool ok = win::disk_space(dir, &space);
  unsigned rc = ok ? 0 : GetLastError();
  osfig::SpaceFigures f;
  bool have = ok && osfig::space_figures(space.total, space.total_free, space.avail, &f);
  OWN_LOG(fsi ? "main" : "GetPCT", "pct(RC=%u) for %s free=%" PRIu64 ", total=%" PRIu64 ", totalfree=%" PRIu64,
          rc, dir.c_str(), space.avail, space.total, space.total_free);
  OWN_LOG(fsi ? "main" : "GetPCT", " device_size=%" PRIu64 ",device_free=%" PRIu64, f.size_kb,
          f.free_kb);
  if (!have) return 99;
  if (fsi) {
    printf("->%d\t%d\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%s", f.used_pct100, f.free_pct100,
           f.size_kb, f.used_kb, f.free_kb, space.mount.c_str());
  } else {
    printf("->%d", f.used_pct100);
  }
  return 0;
}

std::vector<std::string> split(const char* text, const char* separators) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text; *p; ++p) {
    if (strchr(separators, *p)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else if (*p != '\n' && *p != '\r') {
      word += *p;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// How an outside tool's run went: whether it ran to its end (and with what exit code), and
// its output lines. Standard error is never read as output.
struct ToolRun {
  bool ran = false;  // started, ended by itself within the runner's time limit
  int status = -1;   // its exit code when it ran
  std::vector<std::string> lines;
};

// Runs an outside tool with one argument, as the runner starts programs directly (the bin
// directory's tool first).
ToolRun run_tool(const char* tool, const std::string& argument) {
  std::string program = tool;
  if (env_vars.bin_home && env_vars.bin_home[0])
    program = std::string(env_vars.bin_home) + "/" + tool;
  // One word for the program, whatever blanks it holds.
  std::string parms =
      argument.find('"') == std::string::npos ? "\"" + argument + "\"" : argument;
  exec_control ctl{};
  ctl.flags = EXEC_FLAGS_SET | EXEC_PARMS_CMDLINE;
  ToolRun run;
  if (start_exec(program.c_str(), parms.c_str(), &ctl) == 0) {
    int waited = wait_for_child(&ctl, ctl.ccp);
    r_exec_chain* out = read_exec_results(&ctl, ctl.ccp);
    const win::ChildProcess& child = ctl.ccp->child;
    run.ran = waited == 0 && ctl.state == EXEC_RAN && child.reaped && WIFEXITED(child.status);
    if (run.ran) run.status = WEXITSTATUS(child.status);
    close_exec(&ctl);
    for (r_exec_chain* line = out; line; line = line->next) run.lines.push_back(line->text);
    free_exec_chain(out);
  }
  return run;
}

// The listener check: a tnsping that ran answers, whatever its exit code (it ends with 1 when
// it reaches no listener); one that could not run gives no answer, rather than a listener
// reported down.
int do_tns(const char* alias) {
  if (!alias) return 1;
  ToolRun run = run_tool("tnsping", alias);
  if (!run.ran) {
    write_log('w', "jsw0051", "do_tns: %s %s could not run\n", "tnsping", alias);
    return 99;
  }
  std::string service = "nodata", port = "nodata", protocol = "nodata", state = "inactive";
  for (const std::string& line : run.lines) {
    std::vector<std::string> t = split(line.c_str(), " =()\t");
    if (!t.empty() && t[0] == "OK") state = "active";
    for (size_t i = 0; i + 1 < t.size(); ++i) {
      if (t[i] == "SERVICE_NAME") {
        service = t[i + 1].substr(0, 63);
        state = "inactive";
      } else if (t[i] == "PROTOCOL") {
        protocol = t[i + 1].substr(0, 15);
      } else if (t[i] == "PORT") {
        port = t[i + 1].substr(0, 63);
      }
    }
  }
  printf("->%s\t%s\t%s\t%s", service.c_str(), port.c_str(), protocol.c_str(), state.c_str());
  return 0;
}

struct MountBlock {
  std::string name, mount, text;
  unsigned long first = 0, second = 0, count = 0;
};

int do_dfk(int argc, char** argv) {
  std::vector<MountBlock> blocks;
  std::string recovery;
  bool distinct = false;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'')
      word = word.substr(1, word.size() - 2);
    if (word.rfind("dbrecovery=", 0) == 0) {
      recovery = word.substr(11);
      continue;
    }
    if (word == "distinct_mountpoints") {
      distinct = true;
      continue;
    }
    if (word == "N/A") continue;
    MountBlock b;
    if (word.empty() || word == "NULL") {
      b.name = b.text = word;
      b.mount = "NULL";
      blocks.push_back(b);
      continue;
    }
    bool recovery_dest = word == "USE_DB_RECOVERY_FILE_DEST";
    std::string dir;
    if (recovery_dest) {
      dir = recovery;
    } else {
      size_t sep = word.find_last_of("\\/");
      if (sep == std::string::npos || sep == 0) {
        dir = "\\";
        if (sep == std::string::npos && debug_on(0))
          write_log('e', "jsw0050", "do_dfk: directory for dest = (%s) is being set to dest value \n",
                    word.c_str());
      } else {
        dir = word.substr(0, sep);
      }
    }
    b.text = word;
    // A tool that is not there or fails says what "Can't" says: no figures for the word.
    ToolRun run = run_tool("ntfsinfo", dir);
    std::vector<std::string> out = run.lines;
    if (!run.ran || run.status != 0) {
      write_log('w', "jsw0051", "do_dfk: %s %s could not run or ended with status %d\n",
                "ntfsinfo", dir.c_str(), run.status);
      out.assign(1, "Can't");
    }
    for (const std::string& line : out) {
      std::vector<std::string> t = split(line.c_str(), " ");
      if (t.empty() || t[0] == "Directory") continue;
      if (t[0] == "Can't") {
        b.name = b.mount = b.text = "NULL";
        b.first = b.second = 0;
        continue;
      }
      b.name = recovery_dest ? recovery : t[0];
      if (recovery_dest) b.text = recovery;
      b.mount = b.name.substr(0, 2);
      b.first = t.size() > 1 ? strtoul(t[1].c_str(), nullptr, 10) : 0;
      b.second = t.size() > 3 ? strtoul(t[3].c_str(), nullptr, 10) : 0;
    }
    for (std::string* field : {&b.name, &b.mount, &b.text})
      if (field->size() > kDfkField) field->resize(kDfkField);
    blocks.push_back(b);
  }
  for (MountBlock& b : blocks) {
    if (b.text == "NULL") continue;
    for (const MountBlock& other : blocks)
      if (other.mount.compare(0, b.mount.size(), b.mount) == 0) ++b.count;
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const MountBlock& b = blocks[i];
    bool seen = false;
    for (size_t k = 0; k < i && distinct; ++k) seen = seen || blocks[k].mount == b.mount;
    if (seen) continue;
    printf("%s\t%lu\t%s\t%lu\t%lu\t%s\n", b.name.c_str(), b.second, b.mount.c_str(), b.first,
           b.count, b.text.c_str());
  }
  return 0;
}

const char* database_type(const char* given) {
  if (given) return given;
  if (const char* v = getenv("COLL_VERSION"); v && v[0]) return v;
  if (const char* v = getenv("COLL_VERSION_HOME"); v && v[0]) return v;
  return "<unspecified>";
}

bool valid_database_type(const char* type) {
  for (const char* prefix : {"jnc09", "jfn", "jnc11", "jnc10", "jnc08", "jsb", "jfm", "jsv"})
    if (starts_with_nocase(type, prefix)) return true;
  return false;
}

int run_program(int argc, char** argv) {
  // Asked for, the options text is an answer; given nothing to do, a usage error.
  if (help_asked(argc, argv)) {
    // From the title on: the blank lines in front belong to the text of a call without words.
    fputs(kOptions + strspn(kOptions, "\n"), stdout);
    return 0;
  }
  if (argc < 2) {
    fputs(kOptions, stdout);
    return 1;
  }
  char** words = expand_args(argc, argv);
  int count = expanded_argc;
  if (!words) {
    words = argv;
    count = argc;
  }
  load_env_vars(&env_vars);
  if (debug_on(3)) {
    open_output_file("jmbos.out");
    OWN_LOG("main", "Tracing turned on for %s\n", words[0]);
  }
  bool product_flag = count >= 3 && strcasecmp(words[1], "-dbtype") == 0 &&
                      starts_with_nocase(words[2], "jsv");
  const char* type = nullptr;
  if (count >= 4 && strcasecmp(words[1], "-dbtype") == 0) {
    type = words[2];
    // The pair is dropped: the program name stays in front.
    words[2] = words[0];
    words += 2;
    count -= 2;
  }
  const char* sub = words[1];
  const char* arg = count > 2 ? words[2] : nullptr;
  auto is = [&](const char* name) { return strcasecmp(sub, name) == 0; };
  int rc;
  if (is("OSV")) {
    rc = do_osv(product_flag);
  } else if (is("PCT") || is("FSI")) {
    rc = do_pct(arg, is("FSI"));
  } else if (is("TNS")) {
    rc = do_tns(arg);
  } else if (is("DFK")) {
    rc = do_dfk(count, words);
  } else if (is("SSM")) {
    rc = osssm::ssm_main(count, words);
  } else {
    rc = osperf::SetPerfIndexes(!is("CPU"));
    if (rc == 0) {
      if (is("CPU")) {
        rc = osperf::GetCPU();
      } else if (is("PCPU")) {
        rc = osperf::GetPCPU(arg);
      } else if (is("PSS")) {
        const char* t = database_type(type);
        if (!valid_database_type(t)) {
          OWN_LOG("main", "COLL_VERSION / -dbtype invalid: %s", t);
          rc = 1;
        } else {
          rc = osperf::GetPSS(std::vector<std::string>(words + 2, words + count));
        }
      } else {
        OWN_LOG("main", "Invalid option passed: %s\n", sub);
        rc = 1;
      }
    }
  }
  oslog::close_own_log();
  return rc;
}

}  // namespace

int main(int argc, char** argv) { return finish_exit_output(run_program(argc, argv)); }
