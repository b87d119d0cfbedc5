// u_exec: a command through the command interpreter (or the SQL request command in this
// process) with its output in a temporary file that is read back as lines; the temporary
// directory and its clean-up.
#include "jmbuexe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "jmbexout.h"
#include "jmbheld.h"
#include "jmbstr.h"
#include "jmbusql.h"
#include "jmbutil.h"
#include "jut.h"
#include "jutfile.h"
#include "process.h"

namespace {

// Parameters of this many characters are squeezed before the form is chosen.
constexpr size_t SQUEEZE_MIN = 225;
constexpr size_t SQUEEZE_MAX = 567;
constexpr int SQUEEZE_BUFFER = 6999;
// Beyond this command-line length the parameters travel in a parameter file.
constexpr size_t DIRECT_FORM_MAX = 256;
constexpr size_t DIRECT_FORM_SLACK = 32;
constexpr long MINUTE_MS = 60000;
constexpr int DEFAULT_DELETE_INTERVAL = 2;

std::atomic<unsigned> g_name_counter{0};
thread_local std::string g_last_out_name;

bool is_set(const char* text) { return text && text[0]; }

std::string env_text(const char* name) { return jut::get_env(name).value_or(""); }

const char* version_code() { return env_vars.version ? env_vars.version : ""; }

bool is_jsv_version() {
  const char* v = version_code();
  return strcmp(v, "jsv") == 0 || strcmp(v, "JSV") == 0;
}

// Characters that mean nothing to the command interpreter. Parameters made only of them may
// stand on its command line; any others travel in the parameter file, out of its reach.
bool plain_for_shell(const char* parms) {
  for (const char* p = parms; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (isalnum(c) || c >= 0x80) continue;
    if (strchr(" \t_.,:/=+@%-", c)) continue;
    return false;
  }
  return true;
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// A directory level that would leave the temporary tree.
bool bad_component(const std::string& part) {
  return part == "." || part == ".." || part.find('/') != std::string::npos;
}

bool make_private_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  return false;
}

// COLL_HOME/tmp/<version>/<server id>, made when missing (each level 0700). Without
// COLL_HOME the settings' home is taken: a directory at the root would be shared with
// every account. Empty on failure.
std::string exec_tmp_dir() {
  std::string home = env_text("COLL_HOME");
  if (home.empty() && is_set(env_vars.home)) home = env_vars.home;
  if (home.empty()) home = ".";
  std::string version = version_code();
  std::string server = env_text("COLL_SERVERID");
  if (bad_component(version) || bad_component(server)) {
    WRITE_LOG_AT("e", "uex3011", "Invalid temp directory name: %s/tmp/%s/%s\n", home.c_str(),
                 version.c_str(), server.c_str());
    return "";
  }
  std::string tmp = home + "/tmp";
  std::string agent = tmp + "/" + version;
  std::string instance = agent + "/" + server;
  if (!make_private_dir(instance) && errno != EEXIST) {
    if (debug_on(6))
      WRITE_LOG_AT("t", "uex3011", "Temp directory path does not exist : %s\n", instance.c_str());
    struct Level {
      const std::string* path;
      const char* exists;
    };
    const Level levels[] = {
        {&tmp, "tmp directory exists : %s\n"},
        {&agent, "temp agent directory exists : %s\n"},
        {&instance, "agent instance tmp directory exists : %s\n"},
    };
    for (const auto& level : levels) {
      if (make_private_dir(*level.path)) continue;
      if (errno == EEXIST) {
        if (debug_on(6)) write_log_at(nullptr, __FILE__, __LINE__, "t", "uex3011", level.exists,
                                      level.path->c_str());
      } else {
        WRITE_LOG_AT("t", "gle0095", "GetLastError = %ld\n", static_cast<long>(errno));
      }
    }
  }
  struct stat st{};
  if (lstat(instance.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    WRITE_LOG_AT("e", "uex3011", "Temp directory path does not exist : %s\n", instance.c_str());
    return "";
  }
  return instance;
}

// The version code and the UTC time to the millisecond, then the pid and a counter, so that
// names made within one millisecond, or by two processes, differ.
std::string temp_name(const char* extension) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char name[160];
  snprintf(name, sizeof name, "%s_%2.2d%2.2d%2.2d%2.2d%2.2d%2.2d%2.2d_%ld_%u.%s", version_code(),
           utc.tm_mon + 1, utc.tm_mday, utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec,
           static_cast<int>(now.tv_nsec / 1000000), static_cast<long>(getpid()),
           g_name_counter.fetch_add(1) + 1, extension);
  return name;
}

// Creates the file anew: never an existing file, never through a link.
int create_private_file(const std::string& path) {
  return jut::create_new_file(path.c_str(), 0600);
}

bool write_all(int fd, const char* text, size_t size) {
  return win::pipe_write(fd, text, size) == static_cast<long>(size);
}

// Minutes a temporary file of the version may stay: digits only, their value; unset or
// empty, 0; anything else, 2.
long delete_interval() {
  auto value = jut::get_env("COLL_TMPFILE_DEL_INTERVAL");
  if (!value || value->empty()) return 0;
  for (char c : *value)
    if (c < '0' || c > '9') return DEFAULT_DELETE_INTERVAL;
  // More digits than any sensible interval: files are kept for as long as a long holds.
  if (value->size() > 9) return 999999999;
  return strtol(value->c_str(), nullptr, 10);
}

double ms_of(const timespec& t) {
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

void remove_old_files(const std::string& dir, long interval_minutes) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const double now_ms = ms_of(now);
  const double limit = static_cast<double>(interval_minutes) * MINUTE_MS;
  const char* version = version_code();
  const size_t prefix = strlen(version);
  bool first = true;
  while (dirent* entry = readdir(d)) {
    if (strncmp(entry->d_name, version, prefix) != 0) continue;
    std::string path = dir + "/" + entry->d_name;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // This system keeps no creation time that can be relied on; the last change stands in.
    double made = ms_of(st.st_mtim);
    double difference = now_ms - made;
    if (debug_on(6))
      WRITE_LOG_AT("t", "uex3051",
                   "Current system time(ms) : %f, File create time(ms) : %f, Difference in "
                   "milliseconds : %f\n",
                   now_ms, made, difference);
    if (difference <= limit) continue;
    if (first && debug_on(6)) WRITE_LOG_AT("t", "uex3051", "Delete this file : %s\n", path.c_str());
    first = false;
    unlink(path.c_str());
  }
  closedir(d);
}

void clean_up(const std::string& dir, const std::string& out_path, const std::string& in_path,
              bool in_made) {
  if (is_jsv_version()) {
    long interval = delete_interval();
    remove_old_files(dir, interval);
    if (interval > 0) return;
  }
  unlink(out_path.c_str());
  if (in_made) unlink(in_path.c_str());
}

// Runs the shell text with standard output and error in out_fd; 0 or the errno of the failed
// start or wait. *exit_code gets the interpreter's exit code, -1 when it did not end by itself.
int run_interpreter(const std::string& text, int out_fd, int* exit_code) {
  *exit_code = -1;
  // The child's output and the caller's must not mix in a shared stream.
  fflush(nullptr);
  win::ChildSpec spec;
  spec.program = "/bin/sh";
  spec.argv = {"sh", "-c", text};
  spec.out = win::ChildStream::fd;
  spec.out_fd = out_fd;
  spec.err = win::ChildStream::fd;
  spec.err_fd = out_fd;
  spec.own_group = false;
  win::ChildProcess child;
  int rc = win::spawn_child(spec, &child);
  if (rc != 0) return rc;
  int error = 0;
  if (win::wait_child(&child, -1, nullptr, nullptr, nullptr, nullptr, &error) ==
      win::WaitOutcome::failed)
    return error ? error : ECHILD;
  *exit_code = win::child_exit_code(child);
  return 0;
}

// Reads the output from the start of the open file and closes it.
r_exec_chain* read_output(int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return nullptr;
  }
  ExecOutput output({.keep_empty = true, .split_cr_nul = false, .trim_trailing = true,
                     .trace_lines = false, .line_limit = 0});
  char buffer[65536];
  long n;
  while (!output.stopped() && (n = win::pipe_read(fd, buffer, sizeof buffer)) > 0)
    output.feed(buffer, static_cast<size_t>(n));
  output.finish();
  close(fd);
  return output.take();
}

r_exec_chain* read_output_file(const std::string& path) {
  int fd = jut::open_regular_file(path.c_str(), jut::READ_NO_LINK);
  if (fd < 0) {
    WRITE_LOG_AT("w", "uex3050", "Cannot open file %s\n", path.c_str());
    return nullptr;
  }
  return read_output(fd);
}

}  // namespace

r_exec_chain* u_exec(const char* command, const char* parms) {
  return u_exec(command, parms, nullptr);
}

r_exec_chain* u_exec(const char* command, const char* parms, int* result) {
  // Nothing has run until the command or the request says otherwise.
  int ignored = 0;
  if (!result) result = &ignored;
  *result = -1;
  if (!command) command = "";
  if (!parms) parms = "";
  if (debug_on(6))
    WRITE_LOG_AT("t", "uex3010", "Cmd '%s'; Parms '%s'\n", command,
                 jut::mask_secrets(parms).c_str());

  // The bin directory goes in front unless the command says where it is ("@" or a path).
  std::string cmd = command;
  bool prefixed = is_set(env_vars.bin_home);
  if (!cmd.empty() && cmd[0] == '@') {
    cmd.erase(0, 1);
    prefixed = false;
  }
  if (cmd.find_first_of("\\/") != std::string::npos) prefixed = false;
  // The program's path is one word for the interpreter, whatever it holds.
  std::string program = shell_quote(prefixed ? std::string(env_vars.bin_home) + "/" + cmd : cmd);

  std::string dir = exec_tmp_dir();
  if (dir.empty()) return nullptr;
  std::string out_name = temp_name("out");
  std::string out_path = dir + "/" + out_name;
  std::string in_path = dir + "/" + out_name.substr(0, out_name.size() - 3) + "in";
  g_last_out_name = out_name;
  bool in_process = is_jsv_version() && (cmd == "jsvsql" || cmd == "JSVSQL");
  // A request served in process that fails again and again says its lines once; the files,
  // new at every request, do not make them new lines.
  HoldRepeats hold(in_process ? sql_request_lines() : nullptr);
  {
    KeyRepeatsBy key(std::string("Output filename ") + parms);
    WRITE_LOG_AT("t", "uex3047", "Output filename : %s\n", out_path.c_str());
  }
  {
    KeyRepeatsBy key(std::string("Input filename ") + parms);
    WRITE_LOG_AT("t", "uex3047", "Input filename : %s\n", in_path.c_str());
  }

  std::string text = parms;
  if (text.size() >= SQUEEZE_MIN && text.size() <= SQUEEZE_MAX) {
    char squeezed[SQUEEZE_BUFFER];
    compact_words(squeezed, sizeof squeezed, parms, 1, '\'', ' ');
    text = squeezed;
  }

  size_t line_length =
      text.size() + (is_set(env_vars.bin_home) ? strlen(env_vars.bin_home) : 0) + DIRECT_FORM_SLACK;
  bool file_form = line_length > DIRECT_FORM_MAX || text.find(')') != std::string::npos ||
                   !plain_for_shell(text.c_str());

  int out_fd = create_private_file(out_path);
  if (out_fd < 0) {
    WRITE_LOG_AT("w", "uex3050", "Cannot open file %s\n", out_path.c_str());
    WRITE_LOG_AT("t", "gle0095", "GetLastError = %ld\n", static_cast<long>(errno));
    return nullptr;
  }

  bool in_made = false;
  bool failed = false;
  int error = 0;
  std::string shown;
  if (in_process) {
    close(out_fd);
    *result = run_sql_request_in_process(text.c_str(), out_path.c_str());
    failed = *result != 0;
  } else {
    std::string line;
    if (file_form) {
      int in_fd = create_private_file(in_path);
      if (in_fd < 0 || !write_all(in_fd, text.data(), text.size())) {
        WRITE_LOG_AT("e", "uex3040", "Can't open parm file %s\n", in_path.c_str());
        if (in_fd >= 0) {
          close(in_fd);
          unlink(in_path.c_str());
        }
        close(out_fd);
        unlink(out_path.c_str());
        return nullptr;
      }
      close(in_fd);
      in_made = true;
      WRITE_LOG_AT("t", "uex3047", "Parms written to file '%.132s'\n", in_path.c_str());
      line = program + " -filein " + shell_quote(in_path);
    } else {
      line = program + " " + text;
    }
    WRITE_LOG_AT("t", "uex3047", "Command to execute %s\n", jut::mask_secrets(line).c_str());
    error = run_interpreter(line, out_fd, result);
    failed = error != 0;
    shown = line;
  }

  r_exec_chain* chain = nullptr;
  if (in_process) {
    // A failed request still counts as failed, yet the rows it wrote (its no-data row) are
    // the answer the caller reads.
    chain = read_output_file(out_path);
  } else if (failed) {
    close(out_fd);
    if (error != 0)
      WRITE_LOG_AT("w", "uex3048", "Command error '%.20s' errno=%d %s\n", shown.c_str(), error,
                   strerror(error));
  } else {
    // Read through the descriptor the command wrote to: another caller's clean-up may
    // already have removed the name.
    chain = read_output(out_fd);
  }
  clean_up(dir, out_path, in_path, in_made);

  if (debug_on(6)) {
    int n = 0;
    for (r_exec_chain* line = chain; line; line = line->next)
      WRITE_LOG_AT("w", "uex3050", "u_exec returning Line(%d) ptr(%d) next(%d) value(%s)\n", ++n,
                   static_cast<int>(reinterpret_cast<intptr_t>(line)),
                   static_cast<int>(reinterpret_cast<intptr_t>(line->next)), line->text);
  }
  return chain;
}

namespace jmb_detail {

const char* last_exec_out_name() { return g_last_out_name.c_str(); }

}  // namespace jmb_detail
