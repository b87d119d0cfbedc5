// unit_runner: a test peer that runs a program as systemd runs the main process of a service
// unit, for tests of what a unit file asks of systemd on a machine where no test may manage
// units: the unit file's Restart=, RestartSec=, TimeoutStopSec= and start limit as written
// there; the main process's environment as systemd gives it (INVOCATION_ID, SYSTEMD_EXEC_PID,
// NOTIFY_SOCKET); and the unit's control group, every process of which ends with the unit,
// stood in for by this process as the subreaper of every process the main one starts, however
// detached (a new session, a double fork).
//
//   unit_runner --unit FILE --record FILE [--notify PATH] -- PROGRAM [ARGUMENT...]
//
// Each step is a line of the record: "start N pid P", "ready" (READY=1 came), "ended P status S"
// or "ended P signal S", "stopped P" (a process of the unit sent the stop's SIGTERM), "killed P"
// (still there at the stop time-out), "restart after MS ms", and last "done WHY": "not restarted",
// "start-limit-hit", "stopped" (SIGTERM or SIGINT to this program, the unit's stop). A line of the
// unit that it cannot apply as systemd would ends it with status 2 before any start.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Unit {
  std::string restart = "no";        // systemd's defaults, where the file says nothing
  long long restart_ms = 100;
  long long stop_timeout_ms = 90000;  // -1: infinity
  long long limit_interval_ms = 10000;
  long long limit_burst = 5;
};

// When each Restart= value restarts: after a clean end (status 0, or SIGHUP, SIGINT, SIGTERM or
// SIGPIPE), after a non-zero status, after another signal.
struct RestartRule {
  const char* value;
  bool clean, failed_status, unclean_signal;
};
constexpr RestartRule kRestartRules[] = {
    {"no", false, false, false},          {"always", true, true, true},
    {"on-success", true, false, false},   {"on-failure", false, true, true},
    {"on-abnormal", false, false, true},  {"on-abort", false, false, true},
    {"on-watchdog", false, false, false},
};

// Lines that change how the unit restarts or stops, which this stand-in does not apply: a unit
// that gains one must not pass a test that runs it here unapplied.
constexpr const char* kNotApplied[] = {
    "RestartPreventExitStatus", "RestartForceExitStatus", "SuccessExitStatus", "StartLimitAction",
    "KillSignal",  "RestartKillSignal", "FinalKillSignal", "SendSIGKILL", "SendSIGHUP",
    "ExecStop",    "ExecStopPost",      "ExecStartPre",    "ExecStartPost", "WatchdogSec",
    "RuntimeMaxSec", "RestartSteps", "RestartMaxDelaySec", "TimeoutSec", "TimeoutAbortSec",
};

[[noreturn]] void refuse(const std::string& what) {
  std::fprintf(stderr, "unit_runner: %s\n", what.c_str());
  std::exit(2);
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// A time span as systemd reads one: numbers with units, seconds without one, "infinity" -1.
bool parse_span(const std::string& text, long long* ms) {
  struct Scale {
    const char* unit;
    double ms;
  };
  static constexpr Scale kScales[] = {
      {"usec", 0.001}, {"us", 0.001},     {"msec", 1},        {"ms", 1},
      {"seconds", 1000}, {"second", 1000}, {"sec", 1000},     {"s", 1000},
      {"minutes", 60000}, {"minute", 60000}, {"min", 60000}, {"m", 60000},
      {"hours", 3600000}, {"hour", 3600000}, {"hr", 3600000}, {"h", 3600000},
      {"days", 86400000}, {"day", 86400000}, {"d", 86400000}, {"", 1000},
  };
  if (trim(text) == "infinity") {
    *ms = -1;
    return true;
  }
  double total = 0;
  size_t at = 0;
  bool any = false;
  while (true) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at == text.size()) break;
    size_t digits = at;
    while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) ||
                                    text[digits] == '.'))
      ++digits;
    if (digits == at) return false;
    double number = std::strtod(text.substr(at, digits - at).c_str(), nullptr);
    size_t end = digits;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    std::string unit = text.substr(digits, end - digits);
    const Scale* scale = nullptr;
    for (const Scale& s : kScales)
      if (unit == s.unit) scale = &s;
    if (scale == nullptr) return false;
    total += number * scale->ms;
    any = true;
    at = end;
  }
  *ms = static_cast<long long>(total);
  return any;
}

Unit read_unit(const std::string& path) {
  std::ifstream in(path);
  if (!in) refuse("cannot read the unit " + path);
  Unit unit;
  std::string line, section;
  for (int number = 1; std::getline(in, line); ++number) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::string where = path + " line " + std::to_string(number) + ": " + line;
    if (line[0] == '[') {
      section = line;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) refuse(where + ": not a setting");
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    for (const char* name : kNotApplied)
      if (key == name) refuse(where + ": not applied by this stand-in");
    auto span = [&](long long* ms) {
      if (!parse_span(value, ms)) refuse(where + ": not a time span");
    };
    if (section == "[Service]" && key == "Restart") {
      bool known = false;
      for (const RestartRule& r : kRestartRules) known = known || value == r.value;
      if (!known) refuse(where + ": unknown value");
      unit.restart = value;
    } else if (section == "[Service]" && key == "RestartSec") {
      span(&unit.restart_ms);
    } else if (section == "[Service]" && key == "TimeoutStopSec") {
      span(&unit.stop_timeout_ms);
    } else if (section == "[Service]" && key == "KillMode") {
      if (value != "control-group") refuse(where + ": only control-group is applied");
    } else if (section == "[Service]" && key == "Type") {
      if (value != "simple" && value != "exec" && value != "notify")
        refuse(where + ": a type whose main process is not the program started");
    } else if (section == "[Unit]" && key == "StartLimitIntervalSec") {
      span(&unit.limit_interval_ms);
    } else if (section == "[Unit]" && key == "StartLimitBurst") {
      char* end = nullptr;
      unit.limit_burst = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0') refuse(where + ": not a number");
    }
  }
  return unit;
}

class Runner {
 public:
  Runner(Unit unit, const std::string& record, const std::string& notify)
      : unit_(std::move(unit)), notify_path_(notify) {
    record_fd_ = open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (record_fd_ < 0) refuse("cannot write the record " + record);
    // Every process the main one leaves behind, whatever its parent did, comes to this one.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) refuse("cannot be the processes' subreaper");
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (!notify_path_.empty()) {
      notify_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      if (notify_path_.size() >= sizeof address.sun_path) refuse("notify path too long");
      notify_path_.copy(address.sun_path, sizeof address.sun_path - 1);
      unlink(notify_path_.c_str());
      if (bind(notify_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        refuse("cannot bind " + notify_path_);
    }
  }
  ~Runner() {
    if (!notify_path_.empty()) unlink(notify_path_.c_str());
  }

  int Run(char** argv) {
    for (int n = 1;; ++n) {
      if (!StartAllowed()) return Done("start-limit-hit", 1);
      Start(n, argv);
      while (!main_ended_ && !stop_requested_) Pump(1000);
      // The unit's stop, or the end of its main process: every process left in it is ended.
      StopUnitProcesses();
      if (stop_requested_) return Done("stopped", 0);
      if (!Restarts()) return Done("not restarted", ended_clean_ ? 0 : 1);
      Record("restart after " + std::to_string(unit_.restart_ms) + " ms");
      auto until = Clock::now() + std::chrono::milliseconds(unit_.restart_ms);
      while (!stop_requested_ && Clock::now() < until)
        Pump(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - Clock::now()).count()) + 1);
      if (stop_requested_) return Done("stopped", 0);
    }
  }

 private:
  void Record(const std::string& line) {
    std::string text = line + "\n";
    if (write(record_fd_, text.data(), text.size()) < 0) std::perror("unit_runner: record");
  }
  int Done(const std::string& why, int status) {
    Record("done " + why);
    return status;
  }

  // systemd's start limit: a window opened by the first start of it, in which at most the burst
  // of starts are let through.
  bool StartAllowed() {
    if (unit_.limit_interval_ms <= 0 || unit_.limit_burst <= 0) return true;
    auto now = Clock::now();
    if (window_starts_ == 0 ||
        now > window_begin_ + std::chrono::milliseconds(unit_.limit_interval_ms)) {
      window_begin_ = now;
      window_starts_ = 0;
    }
    if (window_starts_ >= unit_.limit_burst) return false;
    ++window_starts_;
    return true;
  }

  bool Restarts() const {
    for (const RestartRule& r : kRestartRules) {
      if (unit_.restart != r.value) continue;
      if (ended_clean_) return r.clean;
      return ended_by_signal_ ? r.unclean_signal : r.failed_status;
    }
    return false;
  }

  void Start(int n, char** argv) {
    std::string id;
    std::ifstream random("/dev/urandom", std::ios::binary);
    for (int i = 0; i < 16; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(random.get()));
      id += hex;
    }
    main_ended_ = false;
    pid_t self = getpid();
    main_pid_ = fork();
    if (main_pid_ < 0) refuse("cannot fork");
    if (main_pid_ == 0) {
      // A killed stand-in takes its main process with it: no test leaves a collector behind.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != self) _exit(1);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      setsid();
      setenv("INVOCATION_ID", id.c_str(), 1);
      setenv("SYSTEMD_EXEC_PID", std::to_string(getpid()).c_str(), 1);
      if (!notify_path_.empty()) setenv("NOTIFY_SOCKET", notify_path_.c_str(), 1);
      execvp(argv[0], argv);
      _exit(203);  // systemd's status for a main process that could not be run
    }
    Record("start " + std::to_string(n) + " pid " + std::to_string(main_pid_));
  }

  // Waits for a signal or a notification, at most the time, and takes what came.
  void Pump(int ms) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {notify_fd_, POLLIN, 0}};
    poll(fds, notify_fd_ >= 0 ? 2 : 1, ms);
    signalfd_siginfo info;
    while (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) stop_requested_ = true;
    }
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
      if (pid != main_pid_) continue;
      main_ended_ = true;
      ended_by_signal_ = WIFSIGNALED(status);
      int code = ended_by_signal_ ? WTERMSIG(status) : WEXITSTATUS(status);
      ended_clean_ = ended_by_signal_ ? (code == SIGHUP || code == SIGINT || code == SIGTERM ||
                                         code == SIGPIPE)
                                      : code == 0;
      Record("ended " + std::to_string(pid) + (ended_by_signal_ ? " signal " : " status ") +
             std::to_string(code));
    }
    char datagram[4096];
    ssize_t n;
    while (notify_fd_ >= 0 && (n = recv(notify_fd_, datagram, sizeof datagram, 0)) > 0) {
      std::string text(datagram, static_cast<size_t>(n));
      if (("\n" + text + "\n").find("\nREADY=1\n") != std::string::npos) Record("ready");
    }
  }

  // The live processes below this one: the unit's, as its control group would hold them.
  static std::vector<pid_t> UnitProcesses() {
    std::map<pid_t, std::vector<pid_t>> children;
    std::set<pid_t> live;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return {};
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
      std::string stat;
      std::getline(in, stat);
      size_t close = stat.rfind(") ");
      if (close == std::string::npos) continue;
      char state = '?';
      long parent = 0;
      if (std::sscanf(stat.c_str() + close + 2, "%c %ld", &state, &parent) != 2) continue;
      children[static_cast<pid_t>(parent)].push_back(static_cast<pid_t>(pid));
      if (state != 'Z' && state != 'X') live.insert(static_cast<pid_t>(pid));
    }
    closedir(proc);
    std::vector<pid_t> found, queue = {getpid()};
    while (!queue.empty()) {
      pid_t pid = queue.back();
      queue.pop_back();
      for (pid_t child : children[pid]) {
        if (live.count(child)) found.push_back(child);
        queue.push_back(child);
      }
    }
    return found;
  }

  // KillMode=control-group: SIGTERM (and SIGCONT) to each process of the unit, SIGKILL to those
  // still there at the stop time-out; done when none is left. A process started meanwhile is
  // sent the stop on the next look.
  void StopUnitProcesses() {
    auto deadline = Clock::now() + std::chrono::milliseconds(unit_.stop_timeout_ms);
    std::set<pid_t> stopped, killed;
    for (;;) {
      Pump(0);
      std::vector<pid_t> left = UnitProcesses();
      if (left.empty() && main_ended_) return;  // the main process's end is recorded too
      bool late = unit_.stop_timeout_ms >= 0 && Clock::now() >= deadline;
      for (pid_t pid : left) {
        if (stopped.insert(pid).second) {
          kill(pid, SIGTERM);
          kill(pid, SIGCONT);
          Record("stopped " + std::to_string(pid));
        }
        if (late && killed.insert(pid).second) {
          kill(pid, SIGKILL);
          Record("killed " + std::to_string(pid));
        }
      }
      Pump(20);
    }
  }

  Unit unit_;
  std::string notify_path_;
  int record_fd_ = -1, signal_fd_ = -1, notify_fd_ = -1;
  pid_t main_pid_ = -1;
  bool main_ended_ = false, ended_clean_ = false, ended_by_signal_ = false;
  bool stop_requested_ = false;
  Clock::time_point window_begin_{};
  long long window_starts_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string unit_path, record, notify;
  int at = 1;
  for (; at < argc; ++at) {
    std::string word = argv[at];
    if (word == "--") {
      ++at;
      break;
    }
    if (at + 1 >= argc) refuse("usage: unit_runner --unit FILE --record FILE [--notify PATH] -- PROGRAM...");
    if (word == "--unit") unit_path = argv[++at];
    else if (word == "--record") record = argv[++at];
    else if (word == "--notify") notify = argv[++at];
    else refuse("unknown option " + word);
  }
  if (unit_path.empty() || record.empty() || at >= argc)
    refuse("usage: unit_runner --unit FILE --record FILE [--notify PATH] -- PROGRAM...");
  Runner runner(read_unit(unit_path), record, notify);
  return runner.Run(argv + at);
}
