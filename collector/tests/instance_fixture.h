// A collector instance on this machine for whole-program tests and benchmarks, made afresh in
// a private directory: the settings store's key JSV\610\<server> with its Environment values,
// the home, control, bin, output and key directories (the control directory holding the
// project's control files), a stand-in of the SQL Server service
// "MSSQLSERVER" (a `sleep` process that its service entry names by a pid file), that
// server's ERRORLOG saying it is ready, the environment file JSVENV and the key file. It
// starts `jsvcoll` with a clean environment and watches it: its files, its output, its end.
// At its own end it removes the exchange objects of its server id that a collector left.
//
// The settings store and the run directory are the process's own (JMB_REGISTRY_ROOT and
// JMB_RUN_DIR, as the test main sets them; made once for the process when unset), so one
// instance per process at a time. Set-up failures throw
// std::runtime_error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct ipc_anchor;
struct curs_list;

namespace coll_test {

using Env = std::vector<std::pair<std::string, std::string>>;

// "INST" and this process's pid: the exchange's objects are named by server id machine-wide, so
// the instances of tests running at the same time in another checkout never meet this one's.
std::string process_server_id();

struct InstanceOptions {
  std::string server_id = process_server_id();
  std::string host = "TESTHOST";
  // The stored password: clear here, encrypted by the collector at start-up.
  std::string password = "s3cret";
  bool sqlserver_running = true;  // the SQL Server stand-in runs
  bool server_ready = true;       // its ERRORLOG holds the ready message
  bool jsvenv = true;             // bin/JSVENV names QVXRTE_DIR and KEYFILE_DIR
  bool key_file = true;           // keys/default.key exists
  bool control_files = true;      // the project's control files are in the control directory
};

class CollectorProcess;

class Instance {
 public:
  explicit Instance(InstanceOptions options = {});
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const InstanceOptions& options() const { return options_; }
  // The key path below SOFTWARE\Ostrel, as given to "-hkey": JSV\610\<server>.
  std::string key_path() const;
  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }
  std::string ctl_dir() const { return root_ + "/ctl"; }
  std::string bin_dir() const { return root_ + "/bin"; }
  std::string out_dir() const { return root_ + "/out"; }
  std::string key_dir() const { return root_ + "/keys"; }
  std::string errorlog() const { return root_ + "/mssql/log/ERRORLOG"; }
  // The collector's message file: <out>/<host>_SV_<server>_col.out.
  std::string message_file() const;

  // Writes a file of the instance (its directories made as needed).
  static void WriteFile(const std::string& path, const std::string& text);

  // A string value of the instance's Environment key; removing one that is not there is no
  // error.
  void SetSetting(const std::string& name, const std::string& value);
  void RemoveSetting(const std::string& name);
  // A service entry of ours (for check_service_status), e.g. "JSVCOLL1".
  void AddService(const std::string& name);
  // A string value of a service entry (made as needed), e.g. ("MSSQLSERVER", "PidFile", path).
  void SetServiceValue(const std::string& service, const std::string& name,
                       const std::string& value);

  // The SQL Server stand-in.
  pid_t sqlserver_pid() const { return sqlserver_pid_; }
  void StartSqlServer();
  void StopSqlServer();
  // The stand-in's start, in seconds since 1970, as the collector reads it.
  time_t sqlserver_start() const;

  // ERRORLOG: whole lines (without line ends), written UTF-16LE with its mark or UTF-8.
  void WriteErrorLog(const std::vector<std::string>& lines, bool utf16 = false);
  // A line as SQL Server writes it: "YYYY-MM-DD HH:MM:SS.00 spid11s     <text>", local time.
  static std::string ErrorLogLine(time_t when, const std::string& text);
  // The ready message, stamped two seconds after the stand-in's start.
  std::string ReadyLine() const;

  // Starts build/bin/jsvcoll (JMB_BIN_DIR) with the arguments after the program name. Its
  // environment: PATH, HOME, LC_ALL, the sanitizer options, the store and run directories,
  // then `env` (a later name wins; an empty value leaves the name out). With a launcher, its
  // words come before the program's (a supervisor that runs it), and the process is that one.
  std::unique_ptr<CollectorProcess> Start(const std::vector<std::string>& args,
                                          const Env& env = {},
                                          const std::vector<std::string>& launcher = {});
  // The console run of the instance: "-console -hkey <key path>".
  std::unique_ptr<CollectorProcess> StartConsole(const Env& env = {});

 private:
  InstanceOptions options_;
  std::string root_;
  pid_t sqlserver_pid_ = -1;
};

class CollectorProcess {
 public:
  CollectorProcess(pid_t pid, std::string out_path, std::string err_path);
  ~CollectorProcess();  // a collector still running is killed
  CollectorProcess(const CollectorProcess&) = delete;
  CollectorProcess& operator=(const CollectorProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig) const;
  // True once the process has ended (it is reaped then), waiting at most the timeout.
  bool WaitExit(std::chrono::milliseconds timeout);
  bool exited() const { return reaped_; }
  // The exit status, or -1 when it was ended by a signal (or has not ended).
  int exit_status() const;
  // The signal that ended it, or 0.
  int term_signal() const;
  // Standard output and standard error so far.
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until the file holds the text (also false when the process ends without it).
  bool WaitForText(const std::string& path, const std::string& text,
                   std::chrono::milliseconds timeout);

 private:
  pid_t pid_;
  std::string out_path_;
  std::string err_path_;
  bool reaped_ = false;
  int status_ = 0;
};

// This test as the agent of a server id's collector, on the exchange: attached when made (its
// requests waited for `wait_timeout` seconds), detached at its end.
class AgentSide {
 public:
  AgentSide(const std::string& server_id, int wait_timeout);
  ~AgentSide();
  AgentSide(const AgentSide&) = delete;
  AgentSide& operator=(const AgentSide&) = delete;

  // Null when the exchange could not be attached.
  ipc_anchor* anchor() const { return anchor_; }
  // The answer to a request of the cursor, or null (the anchor's error text says why).
  curs_list* Get(const std::string& cursor);
  // The anchor's error text.
  std::string Error() const;

 private:
  ipc_anchor* anchor_ = nullptr;
};

// Reads a whole file ("" when it cannot be read).
std::string read_text_file(const std::string& path);
// The process's resident memory in kilobytes (VmRSS), or -1.
long resident_kb(pid_t pid);

// Bounds of the whole-program waits.
inline constexpr std::chrono::seconds kStartBound{90};  // a loaded machine, sanitizers on
inline constexpr std::chrono::seconds kEndBound{15};    // the interrupt handler itself waits 10 s

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace coll_test
