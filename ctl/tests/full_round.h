// One full round of the delivered control files, shared by the tests of this folder that look
// at it: the recorded-answer server answering as SQL Server 16.0, the collector on the
// production files reaching it through FreeTDS (its exits beside it), the agent on the same
// instance, and jafq sampling every table once. The round runs once per test process.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "recorded_run.h"

namespace prod_test {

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

class FullRound {
 public:
  // Starts everything and samples every table once (JSVSQL with PID 52 and without); a set-up
  // failure leaves failure() non-empty.
  static FullRound& Get();

  const std::string& failure() const { return run_.failure(); }
  // The table's rows as jafq gave them; "JSVSQL" is the sample with "PID EQ 52", "JSVSQL-"
  // the one without a process id.
  const prod_run::Answer& Rows(const std::string& table) const;
  std::vector<std::string> Journal() const { return run_.Journal(); }
  std::string CollectorLog() const { return run_.CollectorLog(); }
  // Another sample, asked now.
  prod_run::Answer Ask(const std::string& table, const std::string& where = "") const {
    return run_.Ask(table, where);
  }
  // The instance's error log written anew as the server writes one (its start lines, then the
  // errors), UTF-16LE with its mark or UTF-8.
  void WriteErrorLog(const std::vector<ErrorLogEntry>& errors, bool utf16) const;
  // Ends the run; the journal and the collector's log stay readable.
  void Stop() { run_.Stop(); }

 private:
  FullRound();
  prod_run::RecordedRun run_;
  std::map<std::string, prod_run::Answer> rows_;
};

}  // namespace prod_test
