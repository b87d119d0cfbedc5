// Test set-up shared by the exit programs' recorded runs: the settings that send a program
// through FreeTDS to a recorded-answer server, a run of a program as a process with its
// output kept for the secret scan, and the output's data and message lines told apart.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "recorded_server.h"

namespace exits_test {

// The recorded servers' password; the secret scan of the tds label looks for it.
constexpr const char* kPassword = "Exits;Pw}-33";

struct Run {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  std::vector<std::string> rows;      // output lines that are not message lines
  std::vector<std::string> messages;  // message lines of both streams
  std::vector<std::string> marked;    // output lines that begin with the row marker "->"
};

// Driver, port, server, logon and password settings for the server; a private driver list.
void use_recorded(const tds_recorded::RecordedServer& server,
                  const std::string& password = kPassword);

// Starts a recorded server on an answer file of the fixtures (a bare name) or any path.
std::unique_ptr<tds_recorded::RecordedServer> start_server(const std::string& answers,
                                                           const std::string& password = kPassword);

// Runs the program of the bin directory with the words (each passed as it is), standard
// input from /dev/null; the output is also kept under the servers' state directory.
Run run_exit(const std::string& program, const std::vector<std::string>& words);

// The password encrypted by the operator's tool under a key file of its own, which
// KEYFILE_DIR then names; "" (after a test failure) when the tool fails.
std::string encrypted_by_jmbkey(const std::string& password);

// The journal's SQL texts in order.
std::vector<std::string> journal_texts(const tds_recorded::RecordedServer& server);

}  // namespace exits_test
