// The collector instance fixture.
#include "instance_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "jcore.h"
#include "jmbchan.h"
#include "jmbcomm.h"
#include "jmbutil.h"
#include "jut.h"
#include "liveness.h"
#include "process_times.h"
#include "services.h"
#include "winreg.h"

extern char** environ;

namespace coll_test {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("instance fixture: " + what);
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The process's store and run directory. A process without them (a benchmark) gets one pair
// for its whole life, removed when it exits: the registry calls keep the store they opened
// first, so every instance of the process shares it.
std::string g_private_store;

void remove_private_store() {
  std::error_code ec;
  if (std::getenv("JMB_KEEP_SCRATCH") == nullptr) fs::remove_all(g_private_store, ec);
}

void ensure_private_store(const std::string& base) {
  if (std::getenv("JMB_REGISTRY_ROOT") != nullptr && std::getenv("JMB_RUN_DIR") != nullptr) return;
  std::string templ = base + "/jmbstore.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) fail("cannot make a directory below " + base);
  g_private_store = templ;
  std::atexit(remove_private_store);
  for (const auto& [name, dir] :
       {std::pair{"JMB_REGISTRY_ROOT", "/registry"}, std::pair{"JMB_RUN_DIR", "/run"}}) {
    if (std::getenv(name) != nullptr) continue;
    fs::create_directories(g_private_store + dir);
    setenv(name, (g_private_store + dir).c_str(), 1);
  }
}

void write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.good()) fail("cannot write " + path);
}

HKEY create_key(const std::string& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    fail("cannot create key " + path);
  }
  return key;
}

void set_text(HKEY key, const std::string& name, const std::string& value) {
  if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() + 1)) != ERROR_SUCCESS) {
    fail("cannot set " + name);
  }
}

std::string utf16le_with_mark(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t code = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra > 0) code = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
      code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += 1 + extra;
    auto put = [&out](uint32_t unit) {
      out += static_cast<char>(unit & 0xFF);
      out += static_cast<char>(unit >> 8);
    };
    if (code >= 0x10000) {
      code -= 0x10000;
      put(0xD800 + (code >> 10));
      put(0xDC00 + (code & 0x3FF));
    } else {
      put(code);
    }
  }
  return out;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& out_path, const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The test's own blocked signals are not the child's.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc =
      posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env.empty() ? environ : envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) fail("cannot start " + args[0] + ": " + std::strerror(rc));
  return pid;
}

void kill_and_reap(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGKILL);
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  *pid = -1;
}

}  // namespace

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

long resident_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------

Instance::Instance(InstanceOptions options) : options_(std::move(options)) {
  std::string base = env_or("JMB_TEST_SCRATCH", env_or("TMPDIR", "/tmp"));
  std::string templ = base + "/instance.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) fail("cannot make a directory below " + base);
  root_ = templ;
  ensure_private_store(base);
  for (const auto& dir : {home(), ctl_dir(), bin_dir(), out_dir(), key_dir(), root_ + "/mssql/log"})
    fs::create_directories(dir);

  HKEY env = create_key("SOFTWARE\\Ostrel\\" + key_path() + "\\Environment");
  const std::pair<std::string, std::string> settings[] = {
      {"COLL_HOME", home()},
      {"COLL_CTL_HOME", ctl_dir()},
      {"COLL_BINPATH", bin_dir()},
      {"COLL_OUT", out_dir()},
      {"COLL_HOSTNAME", options_.host},
      {"COLL_SERVERID", options_.server_id},
      {"COLL_LOGON", "monitor"},
      {"COLL_PASSWORD", options_.password},
      {"COLL_ERRORLOG", errorlog()},
      {"COLL_VERSION", "JSV"},
      {"COLL_NUMOUTBAK", "0"},
      // The request process waits for a request a second at a time, so that a stop never
      // finds the collector inside a longer wait.
      {"COLL_WAIT_TIMEOUT", "1"},
  };
  for (const auto& [name, value] : settings) set_text(env, name, value);
  RegCloseKey(env);

  if (options_.control_files) {
    std::string shipped = env_or("JMB_CTL_DIR", COLL_DEFAULT_CTL_DIR);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(shipped, ec))
      if (entry.path().extension() == ".ctl")
        fs::copy_file(entry.path(), ctl_dir() + "/" + entry.path().filename().string(),
                      fs::copy_options::overwrite_existing);
    if (ec) fail("cannot read the control files in " + shipped);
  }
  if (options_.jsvenv) {
    write_whole(bin_dir() + "/JSVENV",
                "* environment of the collector's programs\r\n"
                "QVXRTE_DIR=" +
                    bin_dir() +
                    "\r\n"
                    "KEYFILE_DIR=" +
                    key_dir() +
                    "\r\n"
                    "OTHER_SETTING=ignored\r\n");
  }
  if (options_.key_file &&
      CPH_CreateKeyFile(key_dir().c_str(), "default", "default", nullptr, 0) != CPH_OK) {
    fail("cannot create the key file");
  }
  HKEY service = create_key(std::string(win::kServicesKey) + "\\MSSQLSERVER");
  set_text(service, "ImagePath", "/opt/mssql/bin/sqlservr");
  set_text(service, "PidFile", root_ + "/mssql/sqlservr.pid");
  RegCloseKey(service);
  if (options_.sqlserver_running) StartSqlServer();
  if (options_.server_ready && options_.sqlserver_running) {
    WriteErrorLog({ErrorLogLine(sqlserver_start(), "Server      Microsoft SQL Server (stand-in)"),
                   ReadyLine()});
  } else {
    WriteErrorLog({ErrorLogLine(std::time(nullptr), "Server      Starting up database 'master'.")});
  }
}

Instance::~Instance() {
  StopSqlServer();
  // A collector that did not end by its own stop (killed by its test, ended by a fault or an
  // interrupt without its handlers) leaves its exchange objects in the run directory: the
  // server id is this instance's own, so they go with it.
  std::string prefix = exchange_prefix("JSV", options_.server_id.c_str());
  win::remove_group(exchange_lock_name(prefix), exchange_object_names(prefix), true);
  if (std::getenv("JMB_KEEP_SCRATCH") == nullptr) {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

std::string process_server_id() { return "INST" + std::to_string(getpid()); }

std::string Instance::key_path() const { return "JSV\\610\\" + options_.server_id; }

std::string Instance::message_file() const {
  return out_dir() + "/" + options_.host + "_SV_" + options_.server_id + "_col.out";
}

void Instance::WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  write_whole(path, text);
}

void Instance::SetSetting(const std::string& name, const std::string& value) {
  HKEY key = create_key("SOFTWARE\\Ostrel\\" + key_path() + "\\Environment");
  set_text(key, name, value);
  RegCloseKey(key);
}

void Instance::RemoveSetting(const std::string& name) {
  HKEY key = create_key("SOFTWARE\\Ostrel\\" + key_path() + "\\Environment");
  RegDeleteValueA(key, name.c_str());
  RegCloseKey(key);
}

void Instance::AddService(const std::string& name) {
  HKEY key = create_key(std::string(win::kServicesKey) + "\\" + name);
  set_text(key, "ImagePath", bin_dir() + "/jsvcoll");
  RegCloseKey(key);
}

void Instance::SetServiceValue(const std::string& service, const std::string& name,
                               const std::string& value) {
  HKEY key = create_key(std::string(win::kServicesKey) + "\\" + service);
  set_text(key, name, value);
  RegCloseKey(key);
}

void Instance::StartSqlServer() {
  if (sqlserver_pid_ > 0) return;
  sqlserver_pid_ = spawn({"/bin/sleep", "3600"}, {}, "/dev/null", "/dev/null");
  write_whole(root_ + "/mssql/sqlservr.pid", std::to_string(sqlserver_pid_) + "\n");
}

void Instance::StopSqlServer() { kill_and_reap(&sqlserver_pid_); }

time_t Instance::sqlserver_start() const {
  int64_t start = win::process_start_time(static_cast<DWORD>(sqlserver_pid_));
  return start < 0 ? 0 : static_cast<time_t>(start / 10000000);
}

void Instance::WriteErrorLog(const std::vector<std::string>& lines, bool utf16) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  write_whole(errorlog(), utf16 ? utf16le_with_mark(text) : text);
}

std::string Instance::ErrorLogLine(time_t when, const std::string& text) {
  struct tm tm {};
  localtime_r(&when, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S.00", &tm);
  return std::string(stamp) + " spid11s     " + text;
}

std::string Instance::ReadyLine() const {
  // Two seconds after the stand-in's start, as a server says it once it has started: the
  // kernel's boot time, from which a process's start is figured, may move by a second between
  // two readings, and a ready line stamped in the start's own second then reads as older than
  // the start at a later reading (a collector's restart minutes on).
  return ErrorLogLine(sqlserver_start() + 2,
                      "SQL Server is now ready for client connections. This is an informational "
                      "message; no user action is required.");
}

std::unique_ptr<CollectorProcess> Instance::Start(const std::vector<std::string>& args,
                                                  const Env& env,
                                                  const std::vector<std::string>& launcher) {
  Env merged = {
      {"PATH", env_or("PATH", "/usr/bin:/bin")},
      {"HOME", root_},
      {"LC_ALL", "C.UTF-8"},
      {"JMB_REGISTRY_ROOT", env_or("JMB_REGISTRY_ROOT", "")},
      {"JMB_RUN_DIR", env_or("JMB_RUN_DIR", "")},
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"})
    if (const char* value = std::getenv(name)) merged.emplace_back(name, value);
  for (const auto& e : env) merged.push_back(e);
  std::vector<std::string> environment;
  for (size_t i = 0; i < merged.size(); ++i) {
    bool later = false;
    for (size_t j = i + 1; j < merged.size(); ++j)
      later = later || merged[j].first == merged[i].first;
    if (!later && !merged[i].second.empty())
      environment.push_back(merged[i].first + "=" + merged[i].second);
  }
  std::string program = env_or("JMB_BIN_DIR", COLL_DEFAULT_BIN_DIR) + "/jsvcoll";
  std::vector<std::string> argv = launcher;
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  static int runs = 0;
  std::string base = root_ + "/jsvcoll." + std::to_string(++runs);
  pid_t pid = spawn(argv, environment, base + ".stdout", base + ".stderr");
  return std::make_unique<CollectorProcess>(pid, base + ".stdout", base + ".stderr");
}

std::unique_ptr<CollectorProcess> Instance::StartConsole(const Env& env) {
  return Start({"-console", "-hkey", key_path()}, env);
}

// ---------------------------------------------------------------------------------------------

CollectorProcess::CollectorProcess(pid_t pid, std::string out_path, std::string err_path)
    : pid_(pid), out_path_(std::move(out_path)), err_path_(std::move(err_path)) {}

CollectorProcess::~CollectorProcess() {
  if (!reaped_) kill_and_reap(&pid_);
}

void CollectorProcess::Signal(int sig) const {
  if (!reaped_) kill(pid_, sig);
}

bool CollectorProcess::WaitExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    pid_t done = waitpid(pid_, &status_, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int CollectorProcess::exit_status() const {
  return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int CollectorProcess::term_signal() const {
  return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

std::string CollectorProcess::Stdout() const { return read_text_file(out_path_); }
std::string CollectorProcess::Stderr() const { return read_text_file(err_path_); }

bool CollectorProcess::WaitForText(const std::string& path, const std::string& text,
                                   std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (read_text_file(path).find(text) != std::string::npos) return true;
    if (reaped_ || std::chrono::steady_clock::now() >= deadline) return false;
    if (WaitExit(std::chrono::milliseconds(0))) continue;  // one last look at the file
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// ---------------------------------------------------------------------------------------------

AgentSide::AgentSide(const std::string& server_id, int wait_timeout) {
  jut::set_env("COLL_VERSION", "JSV");
  jut::set_env("COLL_SERVERID", server_id);
  jut::set_env("WAIT_TIMEOUT", std::to_string(wait_timeout));
  load_env_vars(&env_vars);
  env_vars.useshm = nullptr;
  JMBCOMM("initsm");
  anchor_ = static_cast<ipc_anchor*>(JMBCOMM("init"));
}

AgentSide::~AgentSide() {
  if (anchor_ != nullptr) JMBCOMM("term", anchor_);
  JMBCOMM("shut", nullptr);
}

curs_list* AgentSide::Get(const std::string& cursor) {
  if (anchor_ == nullptr) return nullptr;
  return static_cast<curs_list*>(JMBCOMM("get", anchor_, cursor.c_str()));
}

std::string AgentSide::Error() const { return anchor_ != nullptr ? anchor_->error_text : ""; }

}  // namespace coll_test
