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
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "answer_book.h"
#include "answer_file.h"
#include "journal.h"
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

struct OptionForm {
  const char* name;
  bool (*take)(Options& o, const char* value);
};

const OptionForm kOptions[] = {
    {"--port",
     [](Options& o, const char* v) {
       char* end = nullptr;
       long port = strtol(v, &end, 10);
       o.port = static_cast<int>(port);
       return *end == '\0' && port > 0 && port <= 65535;
     }},
    {"--answers", [](Options& o, const char* v) { o.answers = v; return *v != '\0'; }},
    {"--port-file", [](Options& o, const char* v) { o.port_file = v; return *v != '\0'; }},
    {"--journal", [](Options& o, const char* v) { o.journal = v; return *v != '\0'; }},
    {"--max-seconds",
     [](Options& o, const char* v) {
       char* end = nullptr;
       o.max_seconds = strtol(v, &end, 10);
       return *end == '\0' && o.max_seconds >= 0 && o.max_seconds <= 86400;
     }},
    {"--password-file", [](Options& o, const char* v) { o.password_file = v; return *v != '\0'; }},
    {"--fail", [](Options& o, const char* v) { o.fail = v; return *v != '\0'; }},
    {"--fail-file", [](Options& o, const char* v) { o.fail_file = v; return *v != '\0'; }},
    {"--address",
     [](Options& o, const char* v) {
       return inet_pton(AF_INET, v, &o.address) == 1 && (ntohl(o.address.s_addr) >> 24) == 127;
     }},
};

bool parse_options(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i += 2) {
    const OptionForm* form = nullptr;
    for (const OptionForm& f : kOptions) {
      if (strcmp(argv[i], f.name) == 0) form = &f;
    }
    if (form == nullptr || i + 1 >= argc || !form->take(*o, argv[i + 1])) {
      fprintf(stderr, "tds_recorded: bad option \"%s\"\n", argv[i]);
      return false;
    }
  }
  if (o->answers.empty()) {
    fprintf(stderr, "usage: tds_recorded --answers FILE [--port-file F] [--journal J] "
                    "[--max-seconds N] [--password-file P] [--port PORT] [--address A] "
                    "[--fail FAULT] [--fail-file F]\n");
    return false;
  }
  return true;
}

// The sockets of the connections being served. A connection's thread closes its socket here,
// under the lock, so that stopping never shuts down a number already given to another file.
class OpenSockets {
 public:
  void Add(int fd) {
    std::lock_guard<std::mutex> guard(lock_);
    fds_.insert(fd);
  }
  void Close(int fd) {
    std::lock_guard<std::mutex> guard(lock_);
    fds_.erase(fd);
    ::close(fd);
  }
  void ShutDownAll() {
    std::lock_guard<std::mutex> guard(lock_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  std::mutex lock_;
  std::set<int> fds_;
};

struct Worker {
  std::thread thread;
  std::atomic<bool> done{false};
};

// On address and *port, or on a free port when it is 0; *port is then the port taken.
int listen_loopback(in_addr address, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The connections of a server that has just ended may still hold a given port, and only
  // when both servers allowed it can the second bind it: every listener allows it.
  int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = address;
  addr.sin_port = htons(static_cast<uint16_t>(*port));
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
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

// Written whole and renamed into place: a reader never sees half a number.
bool write_port_file(const std::string& path, int port) {
  std::string temp = path + ".tmp";
  FILE* f = fopen(temp.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = fprintf(f, "%d\n", port) > 0;
  ok = fclose(f) == 0 && ok;
  return ok && rename(temp.c_str(), path.c_str()) == 0;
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

  // Signals are taken by the main loop only: blocked before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);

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
  if (listener < 0 || signal_fd < 0) {
    fprintf(stderr, "tds_recorded: cannot listen on %s: %s\n", address, strerror(errno));
    return 1;
  }
  if (!options.port_file.empty() && !write_port_file(options.port_file, port)) {
    fprintf(stderr, "tds_recorded: cannot write the port file %s\n", options.port_file.c_str());
    return 1;
  }
  fprintf(stderr, "tds_recorded: listening on %s:%d\n", address, port);

  OpenSockets sockets;
  std::list<std::unique_ptr<Worker>> workers;
  int connections = 0;
  std::string fault_run;  // the fault file's last RUN word
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.max_seconds);
  bool stop = false;
  while (!stop) {
    workers.remove_if([](const std::unique_ptr<Worker>& w) {
      if (!w->done) return false;
      w->thread.join();
      return true;
    });
    auto left = options.max_seconds == 0
                    ? std::chrono::milliseconds(1000)
                    : std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      fprintf(stderr, "tds_recorded: ending after %ld seconds\n", options.max_seconds);
      break;
    }
    pollfd p[2] = {{listener, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    // Wake now and then to join the threads of ended connections.
    int r = poll(p, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (p[1].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signal_fd, &info, sizeof info) > 0) stop = true;
      continue;
    }
    if (p[0].revents & POLLIN) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // A reply of several packets must not wait for the client's delayed acknowledgement.
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      if (!options.fail_file.empty()) {
        read_fault_file(options.fail_file, script.login.user, &fault_run, faults, book);
      }
      int number = ++connections;
      sockets.Add(fd);
      auto worker = std::make_unique<Worker>();
      Worker* w = worker.get();
      w->thread = std::thread([fd, number, w, &state, &sockets]() {
        serve_connection(fd, number, state);
        sockets.Close(fd);
        w->done = true;
      });
      workers.push_back(std::move(worker));
    }
  }
  close(listener);
  sockets.ShutDownAll();
  for (auto& w : workers) w->thread.join();
  close(signal_fd);
  return 0;
}
