// Shared by the request library's recorded tests: a fixture whose requests reach the
// recorded-answer server through FreeTDS, run through jsvsqlctl as an operator runs it, with
// the server's journal to count what the requests sent.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "recorded_server.h"

namespace sqlreq_test {

// The recorded server's password; no output, log or journal of the tests may hold it.
constexpr const char* kRecordedPassword = "Recorded-Pw-7";

// What one jsvsqlctl run gave.
struct Ctl {
  int status = -1;
  std::string out;
  std::string err;
};

// A text as the journal's JSON writes it.
std::string journal_text(const std::string& text);

// True when one of the request's own E lines (not the access layer's) holds every text.
bool request_error_says(const std::string& messages, const std::vector<std::string>& texts);

// A list past the access layer's row cap (one row more than a result may hold): the request
// answers every row, or the rows the cap allows and a W line that says more were left out;
// never its no-data row, nor fewer rows, as a success without a word.
struct CapCase {
  const char* name;
  const char* answers;  // an answer file of the tds fixtures
  const char* words;
  int status;
  size_t rows;
  std::string first, last;  // the first and the last row written
  const char* said;         // what the messages hold
};

class RecordedRequests : public testing::Test {
 protected:
  // A scratch directory of its own (named from prefix), the connection settings of the
  // recorded server and none of the settings listed in unset.
  void SetUpRecorded(const std::string& prefix, const std::vector<const char*>& unset);
  void TearDown() override;

  // Starts the server on an answer file of the tds fixtures, or one a test wrote (a whole
  // path); fault, when given, is planted in the recorded server's --fail form ("K:refuse:N",
  // "K:info", ...).
  void Serve(const char* answers, const std::string& fault = "");
  // Runs jsvsqlctl with the arguments (shell text), settings (NAME=value words) and standard
  // input (a shell command before a pipe, or none).
  Ctl Run(const std::string& args, const std::string& settings = "",
          const std::string& input = "");
  // Journal lines holding the text.
  int Count(const std::string& text);
  // Runs the case against the server of its answer file (started unless the last case's file
  // was the same); shown, when given, makes the output comparable.
  void ExpectPastTheCap(const CapCase& c, std::string (*shown)(const std::string&) = nullptr);
  int Logins() { return Count("\"kind\":\"login\""); }

  std::string dir_;
  std::unique_ptr<tds_recorded::RecordedServer> server_;
  std::string served_;  // the answer file of the server that runs
};

}  // namespace sqlreq_test
