// tds_recorded: a test server that speaks TDS 7.4 on the loopback interface and answers only
// what an answer file recorded. It is never installed; tests start it (recorded_server.h).
//   tds_recorded --answers FILE [--port-file F] [--journal J] [--max-seconds N]
//                [--password-file P] [--port PORT] [--address A] [--fail FAULT]
//                [--fail-file F]
// It listens on 127.0.0.1 (or the loopback address A, so that a test's server has an address of
// its own) on PORT or a free one, writes the port to F, serves several clients
// at once and ends on SIGTERM or SIGINT (exit 0) or after N seconds (default 300; 0: only on a
// signal). The password it grants is the first line of P ("-": standard input), else the
// environment's TDS_RECORDED_PASSWORD. A fault in the answer file ends it with exit 2 before it
// listens. FAULT (or, without --fail, the environment's TDS_RECORDED_FAIL) plants one fault:
// "K:refuse:NUMBER" answers the K-th statement answered from the file with that permission
// error instead, "K:drop:R" drops the link after R rows of its answer, "K:error:NUMBER:R"
// ends its first result set after R rows with a statement error (1205, 1222, 8115),
// "K:error-after:NUMBER:R" sends the error after that set's end, "K:info" answers it with
// informational messages alone; the fault file F
// plants one fault per run of a client, for many runs on one server (planted_fault.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "answer_book.h"
#include "answer_file.h"
#include "journal.h"
#include "listener.h"
#include "peer_options.h"
#include "session.h"

namespace {

using namespace tds_recorded;

struct Options {
  std::string answers;
  std::string port_file;
  std::string journal;
  std::string password_file;
  long max_seconds = 300;
  // --port N: that port (a server started again where a stopped one listened); none: a free one.
  int port = 0;
  // --address A: an address of the loopback network 127.0.0.0/8, never one another host reaches.
  in_addr address{htonl(INADDR_LOOPBACK)};
  std::string fail;  // the planted fault's form; empty: none
  std::string fail_file;
};

const OptionForm<Options> kOptions[] = {
    {"--port", [](Options& o, const char* v) { return port_value(v, &o.port); }},
    {"--answers", [](Options& o, const char* v) { o.answers = v; return *v != '\0'; }},
    {"--port-file", [](Options& o, const char* v) { o.port_file = v; return *v != '\0'; }},
    {"--journal", [](Options& o, const char* v) { o.journal = v; return *v != '\0'; }},
    {"--max-seconds", [](Options& o, const char* v) { return seconds_value(v, &o.max_seconds); }},
    {"--password-file", [](Options& o, const char* v) { o.password_file = v; return *v != '\0'; }},
    {"--fail", [](Options& o, const char* v) { o.fail = v; return *v != '\0'; }},
    {"--fail-file", [](Options& o, const char* v) { o.fail_file = v; return *v != '\0'; }},
    {"--address", [](Options& o, const char* v) { return loopback_value(v, &o.address); }},
};

bool parse_options(int argc, char** argv, Options* o) {
  if (!take_options(argc, argv, kOptions, o, "tds_recorded")) return false;
  if (o->answers.empty()) {
    fprintf(stderr, "usage: tds_recorded --answers FILE [--port-file F] [--journal J] "
                    "[--max-seconds N] [--password-file P] [--port PORT] [--address A] "
                    "[--fail FAULT] [--fail-file F]\n");
    return false;
  }
  return true;
}

// The first line of the file without its line end; false when it cannot be read. Read
// unbuffered, so that no copy stays behind in a stream's buffer.
bool read_password_line(const std::string& path, std::string* password) {
  int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ended = false;
  char c = 0;
  for (ssize_t n; !ended && (n = read(fd, &c, 1)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    ended = c == '\n';
    if (!ended) password->push_back(c);
  }
  if (fd != STDIN_FILENO) close(fd);
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return ended || !password->empty();
}

// The fault file's line "RUN FAULT": a RUN word other than the last one's plants its fault
// anew (the count from 0 again, the answers from their first turns). A file that cannot be
// read or parsed leaves things as they are, said on standard error.
void read_fault_file(const std::string& path, const std::string& login, std::string* last_run,
                     FaultCounter& faults, AnswerBook& book) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return;
  char line[256] = "";
  bool read = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!read) return;
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t blank = text.find(' ');
  std::string run = text.substr(0, blank);
  if (blank == std::string::npos || run == *last_run) return;
  PlantedFault planted;
  std::string error;
  if (!parse_planted_fault(text.substr(blank + 1), login, &planted, &error)) {
    fprintf(stderr, "tds_recorded: %s: %s\n", path.c_str(), error.c_str());
    return;
  }
  *last_run = run;
  faults.Plant(planted);
  book.Rewind();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) return 2;
  Script script;
  std::string error;
  if (!read_answer_file(options.answers, &script, &error)) {
    fprintf(stderr, "tds_recorded: %s\n", error.c_str());
    return 2;
  }
  fprintf(stderr, "recorded answers from %s (test server)\n", options.answers.c_str());
  if (options.fail.empty()) {
    if (const char* fail = getenv("TDS_RECORDED_FAIL")) options.fail = fail;
  }
  PlantedFault planted;
  if (!options.fail.empty() &&
      !parse_planted_fault(options.fail, script.login.user, &planted, &error)) {
    fprintf(stderr, "tds_recorded: %s\n", error.c_str());
    return 2;
  }
  FaultCounter faults(planted);
  if (planted.kind != PlantedFault::Kind::none) {
    fprintf(stderr, "tds_recorded: planted fault %s\n", options.fail.c_str());
  }

  // Signals are taken by the accept loop only: blocked before any thread starts.
  block_stop_signals();

  AnswerBook book(script);
  Journal journal;
  if (!journal.Open(options.journal)) {
    fprintf(stderr, "tds_recorded: cannot write the journal %s\n", options.journal.c_str());
    return 2;
  }
  ServerState state{script, book, journal, "", false, &faults};
  if (!options.password_file.empty()) {
    if (!read_password_line(options.password_file, &state.password)) {
      fprintf(stderr, "tds_recorded: no password read from %s\n", options.password_file.c_str());
      return 2;
    }
    state.has_password = true;
  } else if (const char* password = getenv("TDS_RECORDED_PASSWORD")) {
    state.password = password;
    state.has_password = true;
  } else if (!script.login.refuse) {
    fprintf(stderr, "tds_recorded: TDS_RECORDED_PASSWORD is not set: every login is refused\n");
  }

  int port = options.port;
  int listener = listen_loopback(options.address, &port);
  char address[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &options.address, address, sizeof address);
  if (listener < 0) {
    fprintf(stderr, "tds_recorded: cannot listen on %s: %s\n", address, strerror(errno));
    return 1;
  }
  if (!options.port_file.empty() && !write_port_file(options.port_file, port)) {
    fprintf(stderr, "tds_recorded: cannot write the port file %s\n", options.port_file.c_str());
    return 1;
  }
  fprintf(stderr, "tds_recorded: listening on %s:%d\n", address, port);

  std::string fault_run;  // the fault file's last RUN word
  ConnectionHandlers handlers;
  if (!options.fail_file.empty()) {
    handlers.accepted = [&](int) {
      read_fault_file(options.fail_file, script.login.user, &fault_run, faults, book);
    };
  }
  handlers.serve = [&state](int fd, int number) { serve_connection(fd, number, state); };
  return serve_until_stopped(listener, options.max_seconds, "tds_recorded", handlers);
}
