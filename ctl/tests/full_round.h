// One full round of the delivered control files, shared by the tests of this folder that look
// at it: the recorded-answer server answering as SQL Server 16.0, the collector on the
// production files reaching it through FreeTDS (its exits beside it), the agent on the same
// instance, and jafq sampling every table once. The round runs once per test process.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace prod_test {

// The password of the recorded server; no output, log or journal may hold it.
constexpr const char* kRecordedPassword = "Recorded-Pw-16";

// An error in the server's error log: its error line and text line.
struct ErrorLogEntry {
  long seconds_after_start;
  std::string source;
  int error, severity, state;
  std::string text;
};

// The errors of the log that the round starts with (written UTF-16LE, as the server writes it).
inline const std::vector<ErrorLogEntry> kErrorLogEntries = {
    {1, "Logon", 18456, 14, 8, "Login failed for user 'report'. Reason: Password did not match."},
    {2, "spid58", 9002, 17, 2,
     "The transaction log for database 'O'Brien' is full due to 'LOG_BACKUP'."},
    {3, "spid61", 823, 24, 2, "The operating system returned error 21 to SQL Server."},
};

struct Sample {
  int status = -1;
  std::string json;    // jafq's rows, one JSON object a line
  std::string errors;  // jafq's standard error
};

class FullRound {
 public:
  // Starts everything and samples every table once (JSVSQL with PID 52 and without); a set-up
  // failure leaves failure() non-empty.
  static FullRound& Get();

  const std::string& failure() const { return failure_; }
  // The table's rows as jafq gave them; "JSVSQL" is the sample with "PID EQ 52", "JSVSQL-"
  // the one without a process id.
  const Sample& Rows(const std::string& table) const;
  // The recorded server's journal, and the lines of it that hold the text.
  std::vector<std::string> Journal() const;
  // The collector's message file and the agent's output.
  std::string CollectorLog() const;
  std::string AgentOutput() const;
  // Another sample, asked now.
  Sample Ask(const std::string& table, const std::string& where = "") const;
  // The instance's error log written anew as the server writes one (its start lines, then the
  // errors), UTF-16LE with its mark or UTF-8.
  void WriteErrorLog(const std::vector<ErrorLogEntry>& errors, bool utf16) const;
  // Ends the agent (first: the collector, last to leave the exchange, then removes its
  // objects), the collector and the server; the journal stays readable.
  void Stop();

  struct State;

 private:
  FullRound() = default;
  void Run();
  std::string failure_;
  std::map<std::string, Sample> rows_;
  std::string agent_output_, collector_log_;
  std::shared_ptr<State> state_;
};

// The rows of a sample as field maps (name to text, null as "<null>").
std::vector<std::map<std::string, std::string>> rows_of(const std::string& json);

}  // namespace prod_test
