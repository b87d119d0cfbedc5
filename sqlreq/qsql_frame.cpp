// One call of the request library: the output file, the word list, the settings, the
// long-lived connection and the handler, with every end of the call closing what it opened.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_locale.h"
#include "jmbheld.h"
#include "jmblost.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "jutfile.h"
#include "qsql_tbld.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

bool flag_set(const char* name) {
  char* value = get_env(name, 0, nullptr);
  // Exactly "true": the setting is case-sensitive.
  bool set = value != nullptr && strcmp(value, "true") == 0;
  MEM_FREE(value);
  return set;
}

void make_word_list(RequestState& s) {
  int dropped = 0;
  std::vector<std::string> words = split_parameters(s.parms.c_str(), MAX_WORDS, &dropped);
  if (dropped > 0) {
    WRITE_LOG_AT("w", "mss0122", "Parameter text holds %d words past the first %d: left out",
                 dropped, MAX_WORDS);
  }
  s.argc = 0;
  for (const std::string& w : words) {
    s.pl[s.argc] = str_dup(w.c_str());
    if (debug_on(4)) {
      WRITE_LOG_AT("t", "mss0120", "Parameter array element # %d : Value : %s...", s.argc,
                   s.pl[s.argc]);
    }
    ++s.argc;
  }
  s.pl[s.argc] = nullptr;
}

// Ends the call; false when the output file was not written whole: its rows are then not the
// request's answer, however the handler ended. What did reach the file goes, since the
// collector's runner reads a failed request's file too, and its last row may be cut in its
// value (a device such as /dev/full cannot be emptied, and has kept nothing).
bool end_call(RequestState& s) {
  bool whole = close_written_file(s.out, s.out_name) == 0;
  if (!whole) (void)truncate(s.out_name.c_str(), 0);
  s.out = nullptr;
  for (int i = 0; i < s.argc; ++i) {
    mem_free(s.pl[i], __FILE__, __LINE__, "pl[j]");
    s.pl[i] = nullptr;
  }
  s.argc = 0;
  s.parms.clear();
  s.out_name.clear();
  say_lost_lines_now();
  flush_message_stream();
  return whole;
}

// A result of 0 with rows lost on their way into the output file is a failure, the same as an
// output file that cannot be opened.
constexpr int kOutputFailed = 3;

// The long-lived connection, made once and made again after its link broke. 0 when it is
// there; otherwise the connect's result, and no handler runs.
int long_lived_connection(RequestState& s) {
  if (s.long_lived_marker != nullptr && s.status_word == 2) {
    WRITE_LOG_AT("w", "mss0113", "Connection to the server was lost: connecting anew");
    release_connection();
  }
  if (s.long_lived_marker != nullptr && s.connection != nullptr) return 0;
  int rc = qsql_connect(env_vars.serverid, env_vars.logon, env_vars.password);
  if (rc == 0) s.long_lived_marker = s.connection->henv;
  return rc;
}

}  // namespace

int exec_request(const char* parms, const char* out_file, FILE* messages) {
  // Whatever locale the host took, the call writes and reads its figures (and the driver
  // writes a float's text) with a decimal point: the rows' readers split words at commas.
  jlocal::CNumbers numbers;
  RequestState& s = state();
  ++s.call;
  if (!s.status_word_given) {
    dbx_use_status_word(&s.status_word);
    s.status_word_given = true;
  }
  if (messages != nullptr) use_message_stream(messages);
  // While the server cannot be connected to, what the call would say again is held back.
  HoldRepeats hold(connect_outage_lines());
  s.parms = parms != nullptr ? parms : "";
  s.out_name = out_file != nullptr ? out_file : "";
  s.long_lived = flag_set("COLL_LONG_LIVE_CONNECT");
  if (debug_on(4)) {
    WRITE_LOG_AT("t", "mss0120", "outputfilename : %s", s.out_name.c_str());
    WRITE_LOG_AT("t", "mss0120", "parms : %s", s.parms.c_str());
  }
  // Made by the caller, as a rule in a work directory: a link, a FIFO or a second name of
  // another file put there meanwhile is never written through nor waited on.
  const char* why = nullptr;
  s.out = jut::open_own_stream(s.out_name.c_str(), jut::OWN_EMPTY | jut::OWN_DEVICE, 0666, &why);
  if (s.out == nullptr) {
    WRITE_LOG_AT("e", "mss0115", "Cannot open output file %s: %s", s.out_name.c_str(),
                 why != nullptr ? why : strerror(errno));
    end_call(s);
    return kOutputFailed;
  }
  make_word_list(s);
  int result = load_env_vars(&env_vars);
  bool connected = true;
  if (s.long_lived) {
    result = long_lived_connection(s);
    connected = result == 0;
  }
  if (start_table_detail_worker() != 0) {
    end_call(s);
    return -1;
  }
  if (!connected) {
    end_call(s);
    return result;
  }
  bool ran = false;
  int rc = dispatch(&ran);
  if (ran) result = rc;
  if (!end_call(s) && result == 0) result = kOutputFailed;
  return result;
}

}  // namespace sqlreq
