// The error-log table end to end: the agent program follows a log in a directory of the
// test's own, asked by jafq as a person would, and ends on SIGTERM.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "client.h"
#include "errorlog_fixture.h"
#include "reader.h"
#include "scratch.h"
#include "test_process.h"

namespace {

using errorlog_test::error_pair;
using errorlog_test::Form;
using errorlog_test::header;
using errorlog_test::line;
using errorlog_test::LogFile;
using jsv_test::TestProcess;

// The fields of a row that the test looks at.
struct Row {
  std::string errorid, msgtime, msgissuer, errspid, text;
  long long severity = -1, sqlstate = -1;
};

std::vector<Row> rows_of(const std::string& text) {
  std::vector<Row> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) break;  // a row still being written
    jaf::Objects v;
    std::string error;
    std::string one = text.substr(start, nl - start);
    start = nl + 1;
    if (!v.read(one, &error)) {
      ADD_FAILURE() << one << ": " << error;
      continue;
    }
    auto text_of = [&](const char* name) {
      std::optional<jaf::Field> f = v[0].get(name);
      return f ? std::string(f->text) : std::string("<none>");
    };
    Row r;
    r.errorid = text_of("errorid");
    r.msgtime = text_of("msgtime");
    r.msgissuer = text_of("msgissuer");
    r.errspid = text_of("errspid");
    r.text = text_of("umsgtext");
    if (auto f = v[0].get("severity")) r.severity = f->integer();
    if (auto f = v[0].get("sqlstate")) r.sqlstate = f->integer();
    out.push_back(r);
  }
  return out;
}

// Rows by error number; a number seen twice fails the test.
std::map<std::string, Row> by_id(const std::vector<Row>& rows) {
  std::map<std::string, Row> out;
  for (const Row& r : rows) EXPECT_TRUE(out.emplace(r.errorid, r).second) << r.errorid << " twice";
  return out;
}

class ErrorLogAgent : public testing::Test {
 protected:
  void SetUp() override { Fresh(Form::utf16_mark); }
  void TearDown() override { StopAgent(); }

  // A new instance of its own (server id, directories, socket) whose log is written in the
  // form; an agent running before is stopped first.
  void Fresh(Form form) {
    StopAgent();
    serverid_ = jmb_test::unique_id("L");
    const std::string name = "errorlog_agent_" + serverid_;
    dir_ = jmb_test::make_dir(name);
    socket_ = jmb_test::socket_path(serverid_ + ".sock");
    std::string logs = jmb_test::make_dir(name + "/log");
    std::string home = jmb_test::make_dir(name + "/home");
    // The state file's directory, made as at installation: the agent does not make it.
    std::string state_dir = home + "/tmp/jsv/" + serverid_;
    std::filesystem::create_directories(state_dir);
    chmod(state_dir.c_str(), 0700);
    state_ = state_dir + "/" + serverid_ + "_JSVERROR_EVENT";
    log_ = std::make_unique<LogFile>(logs + "/errorlog", form);
    settings_ = {"COLL_VERSION=jsv", "COLL_SERVERID=" + serverid_, "COLL_HOSTNAME=agenthost",
                 "COLL_HOME=" + home, "COLL_ERRORLOG=" + log_->path(),
                 "COLL_OUT=" + jmb_test::make_dir(name + "/out"), "COLL_USESHM=0",
                 "JAF_SOCKET=" + socket_};
  }

  // A new instance whose log holds its header, left off after it when the agent last ran,
  // with the agent started and a watch open.
  void StartWatching(Form form) {
    Fresh(form);
    log_->Write(header());
    WriteState(log_->Size());
    Start();
    OpenWatch();
  }

  // Ends the agent as the service manager would; it must end well and clean.
  void StopAgent() {
    watch_.reset();
    if (agent_) {
      agent_->Signal(SIGTERM);
      EXPECT_EQ(agent_->WaitExit(60), 0) << agent_->Output();
      std::string output = agent_->Output();
      EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
      EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
    }
    agent_.reset();
  }

  // runner: a program and its words in front of the agent (one that gives it another
  // account's rights).
  void Start(std::vector<std::string> runner = {}) {
    runner.push_back(jmb_test::bin_path("jsvagent"));
    const std::string program = runner.front();
    runner.erase(runner.begin());
    runner.push_back("-console");
    agent_ = std::make_unique<TestProcess>(program, runner, dir_ + "/agent.out", settings_, dir_);
    ASSERT_TRUE(agent_->started());
    ASSERT_TRUE(jsv_test::wait_until([&] {
      jaf::Client c;
      std::string error;
      return c.connect(socket_, &error);
    })) << agent_->Output();
  }

  std::string Jafq() const { return jmb_test::bin_path("jafq") + " --socket " + socket_; }

  std::vector<Row> Sample() {
    int status = -1;
    std::string out = jmb_test::run_command(
        Jafq() + " sample JSVERROR --format json 2>" + dir_ + "/sample.err", &status);
    EXPECT_EQ(status, 0) << jmb_test::read_file(dir_ + "/sample.err");
    return rows_of(out);
  }

  void OpenWatch() {
    watch_ = std::make_unique<TestProcess>(
        jmb_test::bin_path("jafq"),
        std::vector<std::string>{"--socket", socket_, "watch", "JSVERROR", "--format",
                                 "json"},
        dir_ + "/watch.out", settings_);
    ASSERT_TRUE(watch_->started());
  }
  std::vector<Row> Watched() const { return rows_of(jmb_test::read_file(dir_ + "/watch.out")); }

  // Appends plain lines until the watch has the rows: a line written before the monitor
  // watched the directory is read with the next change.
  bool WatchGets(size_t rows) {
    int poke = 0;
    return jsv_test::wait_until([&] {
      if (Watched().size() >= rows) return true;
      log_->Append(line("2011-05-26 14:31:00.00", "spid9s", "Poke " + std::to_string(++poke)));
      return false;
    }, 60000);
  }

  // Waits for the watch to have the rows without writing to the log.
  bool WatchHas(size_t rows, int ms = 60000) const {
    return jsv_test::wait_until([&] { return Lines(dir_ + "/watch.out") >= rows; }, ms);
  }
  static size_t Lines(const std::string& path) {
    std::string text = jmb_test::read_file(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  bool WatchRuns() const {
    int status = 0;
    return watch_ && waitpid(watch_->pid(), &status, WNOHANG) == 0;
  }
  // The state file as the agent leaves it: its offset after the lines handled.
  void WriteState(long offset) const {
    jmb_test::write_file(state_, errorlog_test::state_bytes("2011-05-26 14:29:55.31 " +
                                                            std::to_string(offset)));
  }
  // The offset in the state file (its third word), -1 without one.
  long StateOffset() const {
    std::string bytes = jmb_test::read_file(state_);
    std::string text;
    for (size_t k = 0; k + 1 < bytes.size(); k += 2) text += bytes[k];
    char date[32], time[32];
    long offset = -1;
    return sscanf(text.c_str(), "%31s %31s %ld", date, time, &offset) == 3 ? offset : -1;
  }
  // The agent's message file ("agt.out" in COLL_OUT).
  std::string Messages() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/out"))
      if (e.path().string().ends_with("agt.out")) return jmb_test::read_file(e.path());
    return "";
  }
  // Bytes appended as they are, in no form.
  void AppendBytes(const std::string& bytes) const {
    FILE* f = fopen(log_->path().c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }

  // The agent's socket, in the process's short directory for sockets.
  std::string serverid_, dir_, state_, socket_;
  std::unique_ptr<LogFile> log_;
  std::vector<std::string> settings_;
  std::unique_ptr<TestProcess> agent_, watch_;
};

const char kSymptom[] = "create symptom dump severity=17 for a latch timeout";

TEST_F(ErrorLogAgent, SampleWithoutAWatchScansTheCurrentLog) {
  log_->Write(header() +
              error_pair("2011-05-26 14:30:05.12", 18456, 14, 8, "Logon",
                         "Login failed for user 'sa'.") +
              error_pair("2011-05-26 14:30:06.00", 9002, 17, 2, "spid51",
                         "The transaction log for database 'sales' is full.") +
              error_pair("2011-05-26 14:30:07.00", 823, 24, 2, "spid52",
                         "The operating system returned error 21.") +
              line("2011-05-26 14:30:08.00", "spid53", kSymptom) +
              line("2011-05-26 14:30:08.01", "spid53", "**Stack Dump being sent to dump0001.txt"));
  Start();
  auto rows = by_id(Sample());
  ASSERT_EQ(rows.size(), 2u) << "errors above 17 and symptom dumps";
  EXPECT_EQ(rows["823"].severity, 24);
  EXPECT_EQ(rows["823"].msgtime, "1110526143007000");
  EXPECT_EQ(rows["823"].errspid, "spid52");
  EXPECT_EQ(rows["823"].text.rfind("The operating system returned error 21.", 0), 0u);
  EXPECT_EQ(rows["0"].severity, 17);
  EXPECT_EQ(rows["0"].text.rfind(std::string(kSymptom) + "\r\n.**Stack Dump being sent", 0), 0u)
      << rows["0"].text;
}

// A host that sets neither LANG nor LC_ALL runs the agent under the C locale: a message keeps
// every character, those after a name the client chose among them.
TEST_F(ErrorLogAgent, WithoutALocaleAMessageKeepsEveryCharacter) {
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"}) {
    if (auto value = jut::get_env(name)) saved.emplace_back(name, *value);
    jut::unset_env(name);
  }
  const std::string message = "Login failed for user 'Jos\xC3\xA9'. Reason: Password did not match "
                              "that for the login provided. [CLIENT: 10.1.1.1]";
  log_->Write(header() + error_pair("2011-05-26 14:30:05.12", 18456, 18, 8, "Logon", message));
  Start();
  auto rows = by_id(Sample());
  for (const auto& [name, value] : saved) jut::set_env(name, value);
  ASSERT_EQ(rows.count("18456"), 1u);
  EXPECT_EQ(rows["18456"].text.rfind(message, 0), 0u) << rows["18456"].text;
}

TEST_F(ErrorLogAgent, WatchFollowsTheLogAcrossARollOver) {
  log_->Write(header());
  // The agent left off after the header when it last ran.
  jmb_test::write_file(state_, errorlog_test::state_bytes("2011-05-26 14:29:55.31 0"));
  Start();
  OpenWatch();
  log_->Append(error_pair("2011-05-26 14:30:05.12", 18456, 14, 8, "Logon",
                          "Login failed for user 'sa'.") +
               error_pair("2011-05-26 14:30:06.00", 9002, 20, 2, "spid51",
                          "The transaction log for database 'sales' is full.") +
               line("2011-05-26 14:30:08.00", "spid53", kSymptom) +
               line("2011-05-26 14:30:08.00", "spid53", "Stack Signature for the dump is 0x1") +
               line("2011-05-26 14:30:08.01", "spid53",
                    "**Stack Dump being sent to dump0001.txt"));
  ASSERT_TRUE(WatchGets(2)) << jmb_test::read_file(dir_ + "/watch.out") << agent_->Output();

  // An error line last in the log, its text line written into the next log.
  log_->Append(line("2011-05-26 14:32:00.00", "spid60", "Error: 824, Severity: 24, State: 2."));
  ASSERT_EQ(rename(log_->path().c_str(), (log_->path() + ".1").c_str()), 0);
  log_->Write(header("2011-05-26 14:33:00.00") +
              line("2011-05-26 14:32:00.00", "spid60", "SQL Server detected a consistency error.") +
              error_pair("2011-05-26 14:34:00.00", 9003, 20, 1, "spid61",
                         "The log scan number passed is not valid."));
  ASSERT_TRUE(WatchGets(4)) << jmb_test::read_file(dir_ + "/watch.out") << agent_->Output();

  auto rows = by_id(Watched());
  ASSERT_EQ(rows.size(), 4u) << jmb_test::read_file(dir_ + "/watch.out");
  EXPECT_EQ(rows.count("18456"), 0u) << "severity 14 is under the default 17";
  const Row& full = rows["9002"];
  EXPECT_EQ(full.severity, 20);
  EXPECT_EQ(full.sqlstate, 2);
  EXPECT_EQ(full.msgtime, "1110526143006000");
  EXPECT_EQ(full.msgissuer, "spid51");
  EXPECT_EQ(full.errspid, "spid51");
  EXPECT_EQ(full.text.rfind("The transaction log for database 'sales' is full.", 0), 0u);
  const Row& dump = rows["0"];
  EXPECT_EQ(dump.severity, 17);
  EXPECT_EQ(dump.sqlstate, 0);
  EXPECT_EQ(dump.msgtime, "1110526143008000");
  EXPECT_EQ(dump.text.rfind(std::string(kSymptom) + "\r\n.**Stack Dump being sent", 0), 0u)
      << dump.text;
  const Row& last = rows["824"];
  EXPECT_EQ(last.severity, 24);
  EXPECT_EQ(last.msgtime, "1110526143200000");
  EXPECT_EQ(last.errspid, "spid60");
  EXPECT_EQ(last.text.rfind("SQL Server detected a consistency error.", 0), 0u) << last.text;
  EXPECT_EQ(rows["9003"].errspid, "spid61");
  EXPECT_EQ(rows["9003"].text.rfind("The log scan number passed is not valid.", 0), 0u);
}

// The forms the monitor's cases run in: UTF-16 as the server writes it, and 8-bit.
const Form kAgentForms[] = {Form::utf16_mark, Form::utf8};

std::string pair_at(const std::string& when, long id, const std::string& text = "") {
  return error_pair(when, id, 20, 1, "spid51",
                    text.empty() ? "Message " + std::to_string(id) : text);
}

// An on-demand sample scans the log backwards; the undated continuation lines of a
// multi-line entry, met first in the newest chunk, do not end the scan.
TEST_F(ErrorLogAgent, UndatedLinesDoNotEndTheOnDemandScan) {
  for (Form form : kAgentForms) {
    SCOPED_TRACE(errorlog_test::form_name(form));
    Fresh(form);
    std::string body = header();
    for (long id = 1; id <= 10; ++id) body += pair_at("2011-05-26 14:30:05.00", 50000 + id);
    for (int k = 0; k < 30; ++k)
      body += "\tcontinuation " + std::to_string(k) +
              " of an entry the server wrote on many lines\r\n";
    body += pair_at("2011-05-26 14:40:00.00", 60000);
    log_->Write(body);
    Start();
    auto rows = by_id(Sample());
    EXPECT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows.count("60000") + rows.count("50001") + rows.count("50010"), 3u);
  }
}

// A log replaced under its name without a roll-over (moved onto the name, or deleted and
// made again) is read from its start: the watch and a sample taken while it is open go on
// receiving events.
TEST_F(ErrorLogAgent, ALogReplacedUnderItsNameIsReadFromItsStart) {
  for (Form form : kAgentForms) {
    SCOPED_TRACE(errorlog_test::form_name(form));
    StartWatching(form);
    log_->Append(pair_at("2011-05-26 14:30:05.00", 1001));
    ASSERT_TRUE(WatchGets(1)) << agent_->Output();

    LogFile other(log_->path() + ".new", form);
    other.Write(header() + pair_at("2011-05-26 14:31:00.00", 1002));
    ASSERT_EQ(rename(other.path().c_str(), log_->path().c_str()), 0);
    ASSERT_TRUE(WatchGets(2)) << jmb_test::read_file(dir_ + "/watch.out");
    log_->Append(pair_at("2011-05-26 14:32:00.00", 1003));
    ASSERT_TRUE(WatchGets(3)) << jmb_test::read_file(dir_ + "/watch.out");

    ASSERT_EQ(unlink(log_->path().c_str()), 0);
    log_->Write(header() + pair_at("2011-05-26 14:33:00.00", 1004));
    ASSERT_TRUE(WatchGets(4)) << jmb_test::read_file(dir_ + "/watch.out");
    EXPECT_EQ(by_id(Watched()).size(), 4u);
    EXPECT_EQ(by_id(Sample()).count("1004"), 1u) << "the sample while the watch is open";
  }
}

// Another process that empties the state file while the parser writes it does not end the
// agent: the agent ends well when it is stopped, and every event arrives.
TEST_F(ErrorLogAgent, EmptyingTheStateFileDoesNotEndTheAgent) {
  for (Form form : kAgentForms) {
    SCOPED_TRACE(errorlog_test::form_name(form));
    StartWatching(form);
    for (long id = 1; id <= 40; ++id) {
      log_->Append(pair_at("2011-05-26 14:30:05.00", 2000 + id) +
                   line("2011-05-26 14:30:05.00", "spid9s", "a line of the same length"));
      ASSERT_EQ(truncate(state_.c_str(), 0), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(WatchGets(40)) << agent_->Output();
    EXPECT_EQ(by_id(Watched()).size(), 40u);
  }
}

// A burst of events larger than what the framework lets a watch's client leave unread goes
// whole to a watch that keeps reading, also one that pauses on the way (its process stopped
// until the monitor has gone as far as it goes): the rows its client has no room for wait for
// it instead of the framework giving the watch up.
TEST_F(ErrorLogAgent, ABurstOfEventsReachesAWatchThatKeepsReading) {
  constexpr long kBurst = 600;
  for (Form form : kAgentForms) {
    SCOPED_TRACE(errorlog_test::form_name(form));
    StartWatching(form);
    log_->Append(pair_at("2011-05-26 14:30:05.00", 1));
    ASSERT_TRUE(WatchGets(1)) << agent_->Output();
    watch_->Signal(SIGSTOP);
    std::string burst;
    for (long id = 1; id <= kBurst; ++id)
      burst += pair_at("2011-05-26 14:30:06.00", 10000 + id, std::string(300, 'x'));
    const long before = StateOffset();
    log_->Append(burst);
    // The monitor has gone as far as it goes, to the log's end or to where it waits for the
    // client: the state file's offset has moved and stands still for a second.
    long last = -1;
    int still = 0;
    EXPECT_TRUE(jsv_test::wait_until([&] {
      long offset = StateOffset();
      still = offset == last ? still + 1 : 0;
      last = offset;
      return offset > before && still >= 50;
    }, 120000));
    watch_->Signal(SIGCONT);
    EXPECT_TRUE(WatchHas(kBurst + 1, 120000)) << Lines(dir_ + "/watch.out");
    EXPECT_TRUE(WatchRuns()) << "the watch was given up";
    EXPECT_EQ(by_id(Watched()).size(), static_cast<size_t>(kBurst + 1));
  }
}

// A client of the test's own that watches the table and takes 2 KB every half second, or
// nothing once stalled.
class SlowWatch {
 public:
  explicit SlowWatch(const std::string& socket_path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    const std::string request = "WATCH JSVERROR\n";
    ok_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
    reader_ = std::thread([this] {
      while (!end_.load()) {
        if (!stalled_.load()) {
          char bytes[2048];
          ssize_t n = recv(fd_, bytes, sizeof bytes, MSG_DONTWAIT);
          if (n > 0) taken_ += static_cast<size_t>(n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
  }
  ~SlowWatch() {
    end_.store(true);
    reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  size_t taken() const { return taken_.load(); }
  void Stall() { stalled_.store(true); }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> end_{false}, stalled_{false};
  std::atomic<size_t> taken_{0};
  std::thread reader_;
};

// One watch whose client reads slowly does not hold the others: a burst of 6,000 events
// reaches a client that reads at once within seconds, while the slow one takes what it can
// (it loses the rows it falls too far behind by, said once). A stalled client does not hold
// the agent's stop either, though the client time-out is long.
TEST_F(ErrorLogAgent, ASlowWatchHoldsNeitherTheOthersNorTheStop) {
  constexpr long kBurst = 6000;
  Fresh(Form::utf16_mark);
  settings_.push_back("JAF_CLIENT_TIMEOUT=120");
  log_->Write(header());
  WriteState(log_->Size());
  Start();
  OpenWatch();
  SlowWatch slow(socket_);
  ASSERT_TRUE(slow.ok());
  log_->Append(pair_at("2011-05-26 14:30:05.00", 1));
  ASSERT_TRUE(WatchGets(1)) << agent_->Output();
  ASSERT_TRUE(jsv_test::wait_until([&] { return slow.taken() > 0; }, 60000)) << "the slow watch";
  std::string burst;
  for (long id = 1; id <= kBurst; ++id) burst += pair_at("2011-05-26 14:30:06.00", 10000 + id);
  const auto begun = std::chrono::steady_clock::now();
  log_->Append(burst);
  EXPECT_TRUE(WatchHas(kBurst + 1, 60000)) << Lines(dir_ + "/watch.out");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - begun).count();
  RecordProperty("burst_seconds", static_cast<int>(seconds));
  EXPECT_EQ(by_id(Watched()).size(), static_cast<size_t>(kBurst + 1));
  EXPECT_TRUE(WatchRuns()) << "the fast watch was given up";
  // The loss is in the message file while the agent runs, not only once it ends.
  EXPECT_TRUE(jsv_test::wait_until(
      [&] { return Messages().find("AVQ5011W") != std::string::npos; }, 30000))
      << Messages();
  slow.Stall();
  watch_.reset();
  const auto stopping = std::chrono::steady_clock::now();
  agent_->Signal(SIGTERM);
  EXPECT_EQ(agent_->WaitExit(60), 0) << agent_->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30))
      << "the stop waited for the stalled watch";
  agent_.reset();
  // The slow client lost rows, said once, naming it.
  const std::string messages = Messages();
  EXPECT_EQ(errorlog_test::count_of(messages, "AVQ5011W"), 1) << messages;
  const size_t said = messages.find(") takes its rows more slowly than events come");
  ASSERT_NE(said, std::string::npos) << messages;
  EXPECT_NE(messages.rfind(" (process " + std::to_string(getpid()) + " of user ", said),
            std::string::npos)
      << messages;
}

// Stray bytes in a UTF-16 log (a line written in 8 bits, a torn write) put what follows one
// byte out of step: the monitor finds its step again at the next CR LF, for the watch and for
// an on-demand sample alike.
TEST_F(ErrorLogAgent, StrayBytesInAUtf16LogLoseNoLaterEvent) {
  StartWatching(Form::utf16_mark);
  log_->Append(pair_at("2011-05-26 14:30:05.00", 4001));
  ASSERT_TRUE(WatchGets(1)) << agent_->Output();
  AppendBytes("A");  // one byte
  log_->Append(pair_at("2011-05-26 14:30:06.00", 4002));
  ASSERT_TRUE(WatchGets(2)) << jmb_test::read_file(dir_ + "/watch.out");
  AppendBytes("2011-05-26 14:30:07.00 spid9       a line in 8 bits\r\n");  // of odd length
  log_->Append(pair_at("2011-05-26 14:30:08.00", 4003));
  ASSERT_TRUE(WatchGets(3)) << jmb_test::read_file(dir_ + "/watch.out");
  auto watched = by_id(Watched());
  EXPECT_EQ(watched.size(), 3u);
  EXPECT_EQ(watched["4003"].text.rfind("Message 4003", 0), 0u) << watched["4003"].text;
  // With no watch open, a sample scans the log itself.
  watch_.reset();
  auto sampled = by_id(Sample());
  EXPECT_EQ(sampled.count("4001") + sampled.count("4002") + sampled.count("4003"), 3u);
}

// The server starts a new log while the agent is stopped (every server restart does), and
// later a log is copied onto the log's name (emptied and written again in place) while the
// watch runs: every new event arrives, none twice, at the watch and in a sample.
TEST_F(ErrorLogAgent, ARollOverWhileStoppedAndALogWrittenAgainInPlaceLoseNoEvent) {
  for (Form form : kAgentForms) {
    SCOPED_TRACE(errorlog_test::form_name(form));
    StartWatching(form);
    log_->Append(pair_at("2011-05-26 14:30:05.00", 6001) + pair_at("2011-05-26 14:30:06.00", 6002));
    ASSERT_TRUE(WatchHas(2)) << agent_->Output();
    StopAgent();
    log_->Append(pair_at("2011-05-26 14:30:07.00", 6003));
    ASSERT_EQ(rename(log_->path().c_str(), (log_->path() + ".1").c_str()), 0);
    log_->Write(header("2011-05-26 15:00:00.00") + pair_at("2011-05-26 15:00:01.00", 6004) +
                pair_at("2011-05-26 15:00:02.00", 6005));
    Start();
    OpenWatch();
    ASSERT_TRUE(WatchHas(3)) << jmb_test::read_file(dir_ + "/watch.out") << agent_->Output();
    auto rows = by_id(Watched());
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.count("6003") + rows.count("6004") + rows.count("6005"), 3u);

    // Copied onto the name: the same file, cut and written again, longer than before.
    std::string copy = header("2011-05-26 16:00:00.00");
    for (long id = 6006; id <= 6009; ++id) copy += pair_at("2011-05-26 16:00:01.00", id);
    log_->Write(copy);
    ASSERT_TRUE(WatchHas(7)) << jmb_test::read_file(dir_ + "/watch.out") << agent_->Output();
    rows = by_id(Watched());
    EXPECT_EQ(rows.size(), 7u);
    auto sampled = by_id(Sample());
    for (const char* id : {"6006", "6007", "6008", "6009"})
      EXPECT_EQ(sampled.count(id), 1u) << id << " in the sample while the watch is open";
  }
}

// Errors written while the agent was stopped are reported when it starts, from the offset
// its state file kept, without waiting for the server's next line.
TEST_F(ErrorLogAgent, ErrorsWrittenWhileStoppedAreReportedAtStart) {
  for (Form form : kAgentForms) {
    SCOPED_TRACE(errorlog_test::form_name(form));
    Fresh(form);
    log_->Write(header());
    WriteState(log_->Size());
    log_->Append(pair_at("2011-05-26 14:30:05.00", 5001) + pair_at("2011-05-26 14:30:06.00", 5002));
    Start();
    OpenWatch();
    EXPECT_TRUE(WatchHas(2)) << agent_->Output();
    EXPECT_EQ(by_id(Watched()).size(), 2u);
  }
}

// The server starts each log without the agent's account's rights unless the directory hands
// them on: the agent says once that it cannot read the log, and once that it can again; it then
// reports what was written since it started, never the log's past as new, whether a state file
// kept where it left off or not.
TEST_F(ErrorLogAgent, ALogItCannotReadIsSaidOnceAndItsPastIsNeverNew) {
  // The agent's account: this one, as root without root's right to read any file.
  std::vector<std::string> account;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not there";
    account = {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
  }
  Fresh(Form::utf16_mark);
  const std::string earlier = "2011-05-26 14:30:05.00", later = "2011-05-26 14:40:00.00";
  auto said = [&](const char* id) { return errorlog_test::count_of(Messages(), id); };
  auto run = [&](long first_new, bool with_state) {
    SCOPED_TRACE(with_state ? "a state file kept" : "no state file");
    // The server's log, written by it, which the agent's account may not read.
    chmod(log_->path().c_str(), 0200);
    Start(account);
    OpenWatch();
    EXPECT_TRUE(jsv_test::wait_until([&] { return said("AVQ5015W") > 0; })) << Messages();
    log_->Append(pair_at(later, first_new));
    log_->Append(line(later, "spid9s", "more the agent cannot read"));
    // The rights mended (a default ACL on the directory, the server's group).
    chmod(log_->path().c_str(), 0640);
    log_->Append(pair_at(later, first_new + 1));
    EXPECT_TRUE(WatchGets(2)) << agent_->Output();
    std::map<std::string, Row> rows = by_id(Watched());
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.count(std::to_string(first_new)) + rows.count(std::to_string(first_new + 1)),
              2u);
    EXPECT_EQ(said("AVQ5015W"), 1) << Messages();
    EXPECT_EQ(said("AVQ5016I"), 1) << Messages();
    StopAgent();
  };
  log_->Write(header() + pair_at(earlier, 4001) + pair_at(earlier, 4002));
  run(4003, false);
  run(4005, true);
}

// A home the agent's account may not write (read-only): the agent says once that it cannot keep
// where it left off in the log, and once when it can again; the events reach the watch all the
// while, and the state file then holds the offset reached.
TEST_F(ErrorLogAgent, AStateFileItCannotWriteIsSaidOnceAndOnceWhenItCanAgain) {
  std::vector<std::string> account;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not there";
    account = {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
  }
  auto said = [&](const char* id) { return errorlog_test::count_of(Messages(), id); };
  const std::string state_dir = state_.substr(0, state_.rfind('/'));
  log_->Write(header());
  ASSERT_EQ(chmod(state_dir.c_str(), 0500), 0);
  Start(account);
  OpenWatch();
  // The monitor's start writes where it begins, the log's end.
  EXPECT_TRUE(jsv_test::wait_until([&] { return said("AVQ5017W") > 0; })) << Messages();
  log_->Append(pair_at("2011-05-26 14:30:05.00", 7001));
  EXPECT_TRUE(WatchGets(1)) << agent_->Output();
  log_->Append(pair_at("2011-05-26 14:30:06.00", 7002));
  EXPECT_TRUE(WatchGets(2)) << agent_->Output();
  ASSERT_EQ(chmod(state_dir.c_str(), 0700), 0);
  const long before = log_->Size();
  log_->Append(pair_at("2011-05-26 14:30:07.00", 7003));
  EXPECT_TRUE(WatchGets(3)) << agent_->Output();
  EXPECT_TRUE(jsv_test::wait_until([&] { return said("AVQ5018I") > 0; })) << Messages();
  EXPECT_TRUE(jsv_test::wait_until([&] { return StateOffset() > before; }))
      << StateOffset() << " not past " << before;
  EXPECT_EQ(said("AVQ5017W"), 1) << Messages();
  EXPECT_EQ(said("AVQ5018I"), 1) << Messages();
  EXPECT_NE(Messages().find(state_ + " cannot be written (Permission denied)"), std::string::npos)
      << Messages();
}

}  // namespace
