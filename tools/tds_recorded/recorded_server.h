// Seam for tests and benchmarks: starts the recorded-answer server on an answer file in a
// directory of its own (port file, journal and standard error kept there for the secret scan),
// and stops it again. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tds_recorded {

// An address of the loopback network for this process alone (127.x.y.z from its pid, never
// 127.0.0.x nor the network's broadcast address), for "--address": an instance named after its
// server there (the server id is the address the driver takes) shares nothing that is named by
// server id machine-wide with another test's, another checkout's included.
std::string own_loopback_address();

struct ServerOptions {
  std::string answers;           // the answer file
  std::string password;          // TDS_RECORDED_PASSWORD of the server ("" leaves it unset)
  long max_seconds = 300;
  std::vector<std::string> more;  // further arguments, given as they are
};

class RecordedServer {
 public:
  explicit RecordedServer(const ServerOptions& options) : RecordedServer(options, "") {}
  // Another test peer that takes the same options (port file, journal, time bound, the password
  // in TDS_RECORDED_PASSWORD): its program ("" for tds_recorded). An empty `answers` is not
  // given to it.
  RecordedServer(const ServerOptions& options, const std::string& program);
  ~RecordedServer();  // stops the server if it still runs
  RecordedServer(const RecordedServer&) = delete;
  RecordedServer& operator=(const RecordedServer&) = delete;

  // True once the server wrote its port; false when it ended or did not within 120 seconds.
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  std::string journal_path() const { return dir_ + "/journal.jsonl"; }
  std::string stderr_path() const { return dir_ + "/stderr.txt"; }
  // The journal's lines so far.
  std::vector<std::string> Journal() const;
  // What the server wrote on standard error so far.
  std::string Errors() const;
  // SIGTERM, then waits up to 30 seconds; the exit status, or -1 after a signal or time-out.
  int Stop();
  // Waits up to the given seconds for the server to end by itself; its exit status, or -1.
  int Wait(int seconds);

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
};

// Where servers keep their directories: JMB_TDS_STATE, else the build's own directory.
std::string state_dir();

// The program: JMB_BIN_DIR/tds_recorded, else where the build put it.
std::string program_path();

}  // namespace tds_recorded
