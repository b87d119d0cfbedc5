// jsvtxt: the last statement text that one server process sent, as one double-quoted line.
// It scans its words itself and ends with 0 when values are missing, so that the collector
// always reads a line. A person's call without any word, or asking for help, gets the usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exit_frame.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

constexpr size_t kVersionLimit = 15;
constexpr size_t kUserLimit = 47;
constexpr size_t kServerLimit = 127;
constexpr size_t kPidLimit = 15;
constexpr size_t kServerTextLimit = 255;
constexpr char kUsage[] = "Usage: jsvtxt -U userid, -P password -S servername -L spid\n";
// The server's answer to DBCC INPUTBUFFER for a session that does not exist: "Invalid SPID %d
// specified."
constexpr long kNoSuchSession = 7955;
// Its event type for a session that has sent nothing since it connected.
constexpr char kNoEvent[] = "No Event";

void print_blank_text() { printf("\"%s\"\n", " "); }

dbx* g_connection = nullptr;

void txt_free_results() {
  if (g_connection) freeDBresults(&g_connection, 'a');
}

int txt_query(const std::string& server, const std::string& user, const std::string& password) {
  return exits::exit_connect(server, user, password, &g_connection);
}

// True when the server answered the last statement with the message of this number.
bool server_said(const dbx* d, long number) {
  std::string mark = "<<" + std::to_string(number) + ">>";
  for (int i = 0; i < d->numDiagRecs && i < DBX_MAX_DIAG_RECS; ++i) {
    if (d->diag_rec[i] != nullptr && strncmp(d->diag_rec[i], mark.c_str(), mark.size()) == 0) {
      return true;
    }
  }
  return false;
}

// Ends the program after the blank line, the connection released.
int blank_and_release(int rc) {
  print_blank_text();
  txt_free_results();
  exits::release_connection(&g_connection);
  return rc;
}

int run_program(int argc, char** argv) {
  if (help_asked(argc, argv)) {
    fputs(kUsage, stdout);
    return 0;
  }
  parse_options(argc, argv);
  load_env_vars(&env_vars);
  // The collector always names the process: a call without any word is a usage error.
  if (argc < 2) {
    write_log('e', "est0100", "%s", kUsage);
    return 1;
  }
  exits::ExitOption options[] = {
      {"-u", kUserLimit, {}},   {"-p", exits::PASSWORD_LIMIT, {}}, {"-s", kServerLimit, {}},
      {"-v", kVersionLimit, {}}, {"-l", kPidLimit, {}},
  };
  exits::ExitOption& user = options[0];
  exits::ExitOption& password = options[1];
  exits::ExitOption& server = options[2];
  exits::ExitOption& version = options[3];
  exits::ExitOption& pid_option = options[4];
  // Every word after the program name, not only those the pre-pass left.
  exits::OwnWords own{expanded_argc - 1, expanded_argv + 1};
  if (own.count < 0) own.count = 0;
  exits::take_options(own, exits::WordCase::lower, options, std::size(options));
  write_log('t', "jpv0100", "userid passed = '%s'\n", user.value.c_str());
  write_log('t', "jpv0102", "servername passed = '%s'\n", server.value.c_str());
  write_log('t', "jpv0103", "version passed = '%s'\n", version.value.c_str());
  int pid = atoi(pid_option.value.c_str());
  if (pid_option.given) write_log('t', "jpv0104", "sql server pid passed = '%d'\n", pid);
  if (pid == 0) {
    write_log('w', "jpv0005", "spid not supplied\n");
    print_blank_text();
    return 0;
  }
  exits::fall_back_to_settings(nullptr, &user, &password);
  exits::ExitOption text{"server text", kServerTextLimit, exits::server_text(server.value)};
  if (!exits::value_fits(text.word, text.value, text.limit)) text.value.clear();
  const exits::Required required[] = {
      {&user, "jpv0006", "userid not supplied!\n"},
      {&text, "jpv0007", "servername not supplied!\n"},
      {&version, "jpv0008", "version not supplied!\n"},
  };
  // Every missing value is named, not only the first.
  bool complete = true;
  for (const auto& r : required) complete = exits::check_required(&r, 1) && complete;
  if (!complete) {
    print_blank_text();
    return 0;
  }
  if (txt_query(text.value, user.value, password.value) != 0) {
    write_log('w', "jpv0009", "Could not connect to MS SQL Server\n");
    print_blank_text();
    return 4;
  }
  char sql[64];
  snprintf(sql, sizeof sql, "DBCC INPUTBUFFER(%d)", pid);
  int rc = DoSQL(g_connection, sql);
  // A session that has ended since the agent saw it sent nothing more to ask about: its text is
  // the blank one, an answer. Only a statement that could not ask is a failure.
  if (rc != 0 && server_said(g_connection, kNoSuchSession)) return blank_and_release(0);
  if (rc != 0) {
    WRITE_LOG_AT("wl", "jpv0010", "doSQL '%.50s' failed", sql);
    WRITE_LOG_AT("wl", "jpv0011", "doSQL rc = %d", rc);
    return blank_and_release(4);
  }
  if (process_row_results(g_connection, nullptr, sql) != 0) {
    WRITE_LOG_AT("e", "jpv0013", "Process_row_results failed");
    return blank_and_release(4);
  }
  db_data* set = g_connection->current;
  if (!set || set->rowsUsed != 1 || set->colcount < 3 || !set->rows[0]) return blank_and_release(4);
  // No last statement is no text to show, as for a session that has ended: an answer.
  const char* type = set->rows[0][0].value;
  if (type && strcmp(type, kNoEvent) == 0) return blank_and_release(0);
  std::string event(set->rows[0][2].value ? set->rows[0][2].value : "");
  for (char& c : event)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  printf("\"%s\"\n", event.c_str());
  txt_free_results();
  exits::release_connection(&g_connection);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return exits::run_main(argc, argv, run_program); }
