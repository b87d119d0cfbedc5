// One run of the delivered control files against the recorded server, for the checks that
// choose its answers: a given answer file and server version, the collector's cycle shortened
// where a check waits for one, the server stopped and started again on its port. The
// collector reaches the server through FreeTDS with its exits and request library beside it,
// the agent serves the instance, and jafq asks it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace coll_test {
class Instance;
}

namespace prod_run {

// The password the recorded server grants; no output, log or journal may hold it.
constexpr const char* kRecordedPassword = "Recorded-Run-Pw";

// What an instance on a Linux host holds for the delivered files against a recorded server on
// the port: the logon, the server version, FreeTDS, the exits in its bin directory, the setup
// key whose SQLPath jsvserv reads, SQL Server Agent's service entry and the error-log table's
// state directory.
void prepare_instance(coll_test::Instance& instance, const std::string& server_id,
                      const std::string& dbversion, int port);

struct RunOptions {
  std::string answers;             // the answer file
  std::string dbversion = "16.0";  // COLL_DBVERSION
  int cycle_seconds = 0;           // the collector's interval; 0 keeps the delivered 60
  // Writes the error log of SQL Server's current start, at the run's start and at each start
  // again; none: the ready line and one error after it.
  std::function<void(coll_test::Instance&)> error_log;
  // Further settings of the instance (name, value).
  std::map<std::string, std::string> settings;
  // Further words of the recorded server's command line (a fault file, say), at each start.
  std::vector<std::string> server_arguments;
  // Every cursor's `stale` in the instance's own collection file, so that each sample runs
  // its statements again; -1 keeps the delivered times.
  int stale_seconds = -1;
  // The instance's own copies of control files (file name to text) in COLL_HOME/<serverid>/,
  // in place of the copies the options above make.
  std::map<std::string, std::string> own_files;
  // The instance's own collection file made from the delivered one (after the stale times);
  // none: no edit.
  std::function<std::string(const std::string&)> own_collection = nullptr;
  // The environment the collector and the agent start in beyond the run's own, as a shell or
  // a unit gives it (name, value; an empty value leaves the name out), the locale say.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct Answer {
  int status = -1;
  std::string json;    // jafq's rows, one JSON object a line
  std::string errors;  // jafq's standard error
  // The rows as field maps (name to text, null as "<null>").
  std::vector<std::map<std::string, std::string>> Rows() const;
};

// jafq's JSON rows as field maps (name to text, null as "<null>").
std::vector<std::map<std::string, std::string>> rows_of(const std::string& json);

class RecordedRun {
 public:
  // Starts the server, the collector and the agent; a set-up failure leaves failure() set.
  explicit RecordedRun(const RunOptions& options);
  ~RecordedRun();  // Stop()
  RecordedRun(const RecordedRun&) = delete;
  RecordedRun& operator=(const RecordedRun&) = delete;

  const std::string& failure() const { return failure_; }
  // jafq waits `seconds` for its answer (its --wait) and is ended a little after.
  Answer Ask(const std::string& table, const std::string& where = "", int seconds = 120) const;
  // The server's journal lines, over every start of it.
  std::vector<std::string> Journal() const;
  // The collector's message file and the agent's output (kept when the run has stopped).
  std::string CollectorLog() const;
  std::string AgentOutput() const;
  coll_test::Instance& instance() const;
  // Where the recorded server listens.
  const std::string& address() const;
  int port() const;
  // The server ended, with SQL Server's service; started again on the port it had, the service
  // with it and an error log of the new start ("" or why it did not start).
  void StopServer();
  std::string StartServerAgain();
  // Ends the agent (first: the collector, last to leave the exchange, then removes its
  // objects), the collector and the server; the journal stays readable.
  void Stop();

  struct State;

 private:
  std::string failure_;
  std::unique_ptr<State> state_;
};

// The lines of the text that hold the part.
std::vector<std::string> lines_with(const std::vector<std::string>& lines, const std::string& part);

}  // namespace prod_run
