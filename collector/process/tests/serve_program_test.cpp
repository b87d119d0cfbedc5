// The collector whole, answering this test as its agent over the shared-memory exchange:
// `jsvcoll -console` on the instance fixture with the control files of tests/ctl/ and a
// SQLite database that the test fills. Each table that the collector feeds gets rows of its
// exact collector bytes; request parameters, stale times, the status images, an unknown name
// and the shutdown request are answered as the agent expects.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "earlier_build.h"
#include "instance_fixture.h"
#include "jmbchan.h"
#include "jmbcomm.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "scratch.h"
#include "table_defs.h"

namespace {

using coll_test::contains;
using coll_test::Instance;
using coll_test::InstanceOptions;
using coll_test::read_text_file;

// The tables that the collector feeds, each by a demand cursor of its id.
const jsv::TableDef* const kTables[] = {
    &jsv::JSVTBLD,  &jsv::JSVLOKSU, &jsv::JSVJOBD,  &jsv::JSVJOBS,  &jsv::JSVSRVCD,
    &jsv::JSVFGRPD, &jsv::JSVLRTS,  &jsv::JSVWLGS,  &jsv::JSVRPOOL, &jsv::JSVDBMIR,
    &jsv::JSVMEMGR, &jsv::JSVLSERR, &jsv::JSVLSJBD, &jsv::JSVLSDBD, &jsv::JSVBTCHS};

constexpr char kSampleTime[] = "20261214103000";

int header_fields(const jsv::TableDef& t) { return t.header == jsv::Header::numbered ? 4 : 2; }

// The value the database holds for a field of a table: ints numbered, texts named.
std::string text_value(const jsv::Field& f) {
  if (std::strcmp(f.name, "samptime") == 0) return kSampleTime;
  return std::string(f.name) + "-v";
}
int32_t int_value(int index) { return 1000 + index; }

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << sql << ": " << (error ? error : "");
}

void fill_database(const std::string& path) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (const jsv::TableDef* t : kTables) {
    std::string create = std::string("create table ") + t->id + " (";
    std::string insert = std::string("insert into ") + t->id + " values (";
    for (size_t i = header_fields(*t); i < t->fields.size(); ++i) {
      const jsv::Field& f = t->fields[i];
      bool number = f.type == jsv::kInt;
      create += std::string(i > size_t(header_fields(*t)) ? ", " : "") + f.name +
                (number ? " integer" : " varchar(" + std::to_string(f.length) + ")");
      insert += std::string(i > size_t(header_fields(*t)) ? ", " : "") +
                (number ? std::to_string(int_value(static_cast<int>(i))) : "'" + text_value(f) + "'");
    }
    exec(db, create + ")");
    exec(db, insert + ")");
  }
  exec(db, "create table sessions (spid integer, sqltext varchar(20))");
  exec(db, "insert into sessions values (51, 'select 51'), (52, 'select 52'), (53, 'select 53')");
  exec(db, "create table counter (n integer)");
  exec(db, "insert into counter values (7)");
  exec(db, "create table kept (id integer, name varchar(20))");
  std::string kept = "insert into kept values (1, 'row 1')";
  for (int i = 2; i <= 100; ++i) kept += ", (" + std::to_string(i) + ", 'row " + std::to_string(i) + "')";
  exec(db, kept);
  sqlite3_close(db);
}

// The collector bytes a table's row must hold.
std::string expected_row(const jsv::TableDef& t) {
  int header = t.header_bytes();
  std::string row(static_cast<size_t>(t.collector_bytes()), '\0');
  for (size_t i = header_fields(t); i < t.fields.size(); ++i) {
    const jsv::Field& f = t.fields[i];
    char* at = row.data() + (f.offset - header);
    if (f.type == jsv::kInt) {
      int32_t v = int_value(static_cast<int>(i));
      std::memcpy(at, &v, sizeof v);
    } else if (std::strcmp(f.name, "samptime") == 0) {
      char agent_time[17] = {};
      tcpin(kSampleTime, 14, agent_time);
      std::memcpy(at, agent_time, 16);
    } else {
      std::string v = text_value(f);
      v.resize(static_cast<size_t>(f.length), ' ');
      std::memcpy(at, v.data(), v.size());
    }
  }
  return row;
}

std::string copy_of(const std::string& from) {
  std::ifstream in(from);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The exchange objects of an instance's prefix in the run directory.
std::vector<std::string> shm_objects(const std::string& prefix) {
  std::vector<std::string> found;
  if (DIR* dir = opendir(win::object_directory().c_str())) {
    while (dirent* e = readdir(dir))
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) found.emplace_back(e->d_name);
    closedir(dir);
  }
  return found;
}

class ServeProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odbc_test::use_private_drivers();
    InstanceOptions options;
    options.server_id = jmb_test::unique_id("SV");
    instance_ = std::make_unique<Instance>(options);
    std::string ctl = COLL_TEST_CTL_DIR;
    std::string own = instance_->home() + "/" + options.server_id + "_jsv";
    Instance::WriteFile(own + "proc.ctl", copy_of(ctl + "/jsvproc.ctl"));
    Instance::WriteFile(own + "coll.ctl", copy_of(ctl + "/jsvcoll.ctl"));
    db_ = jmb_test::scratch_dir() + "/serve.db";
    fill_database(db_);

    // This process is the agent of the instance.
    jut::set_env("COLL_VERSION", "JSV");
    jut::set_env("COLL_SERVERID", options.server_id);
    jut::set_env("WAIT_TIMEOUT", "60");
    load_env_vars(&env_vars);
    env_vars.useshm = nullptr;
    prefix_ = exchange_prefix("JSV", options.server_id.c_str());
  }
  void TearDown() override {
    if (anchor_ != nullptr) JMBCOMM("term", anchor_);
    JMBCOMM("shut", nullptr);
  }

  void LaunchCollector() {
    collector_ = instance_->StartConsole({{"ODBCSYSINI", std::getenv("ODBCSYSINI")},
                                          {"JSV_ODBC_DRIVER", "SQLite3"},
                                          {"JSV_ODBC_EXTRA", "Database=" + db_}});
  }
  void StartCollector() {
    LaunchCollector();
    ASSERT_TRUE(collector_->WaitForText(instance_->message_file(), "Start collecting.",
                                        coll_test::kStartBound))
        << read_text_file(instance_->message_file()) << collector_->Stderr();
    JMBCOMM("initsm");
    anchor_ = static_cast<ipc_anchor*>(JMBCOMM("init"));
    ASSERT_NE(anchor_, nullptr);
  }

  // One request with its parameters; the answer's entry, or null with the anchor's error.
  curs_list* Ask(const char* name, std::vector<const char*> parms = {}) {
    for (auto& p : anchor_->parms) p = nullptr;
    for (size_t i = 0; i < parms.size(); ++i) anchor_->parms[i] = const_cast<char*>(parms[i]);
    auto* answer = static_cast<curs_list*>(JMBCOMM("get", anchor_, name));
    for (auto& p : anchor_->parms) p = nullptr;
    return answer;
  }

  std::string Log() const { return read_text_file(instance_->message_file()); }

  // The instance's own process file in place of the tests' one.
  void WriteProcesses(const std::string& text) {
    Instance::WriteFile(instance_->home() + "/" + instance_->options().server_id + "_jsvproc.ctl",
                        text);
  }
  void ExpectAQuitEndsItInOrder(const char* processes);
  // A word of the process record of that place in the answer to "D-STATUS".
  int32_t ProcessWord(int process, int offset) {
    curs_list* processes = Ask("D-STATUS");
    if (processes == nullptr || processes->numrow <= process) return -1;
    int32_t v;
    std::memcpy(&v, row_at(processes, process) + offset, sizeof v);
    return v;
  }

  // A program of the earlier build of the instance started before the collector (`first`) or
  // once it answers.
  void ExpectTheEarlierBuildSaid(bool first) {
    std::unique_ptr<jmb_test::EarlierBuildProgram> earlier;
    if (first) earlier = std::make_unique<jmb_test::EarlierBuildProgram>(prefix_);
    StartCollector();
    if (!first) earlier = std::make_unique<jmb_test::EarlierBuildProgram>(prefix_);
    ASSERT_TRUE(earlier->Running());
    // Each ask ends a wait of the collector for a request; the next wait comes after the
    // earlier program in either order.
    for (int ask = 0; ask < 2; ++ask) {
      curs_list* unknown = Ask("NOSUCH");
      ASSERT_NE(unknown, nullptr) << anchor_->error_text;
      EXPECT_EQ(unknown->numrow, 0);
    }
    EXPECT_TRUE(collector_->WaitForText(instance_->message_file(), "NSH0042W",
                                        coll_test::kStartBound))
        << Log();
    ASSERT_NE(Ask("NOSUCH"), nullptr) << anchor_->error_text;  // and a wait after it
    const std::string log = Log();
    EXPECT_EQ(jmb_test::count_of(log, "NSH0042W"), 1) << log;
    EXPECT_TRUE(contains(log, "the exchange objects of " + prefix_ +
                                  " in /dev/shm are in use by pid " + std::to_string(getpid()) +
                                  " of an earlier build"))
        << log;
    EXPECT_FALSE(contains(collector_->Stderr(), "NSH0042W")) << collector_->Stderr();
    EXPECT_TRUE(earlier->Untouched());
  }

  std::unique_ptr<Instance> instance_;
  std::unique_ptr<coll_test::CollectorProcess> collector_;
  ipc_anchor* anchor_ = nullptr;
  std::string db_;
  std::string prefix_;
};

// A status image of the cursor of that name among the answer's rows, or null.
const char* cursor_image(const curs_list* answer, const char* name) {
  for (int32_t i = 0; i < answer->numrow; ++i)
    if (std::strncmp(row_at(answer, i) + 4, name, 9) == 0) return row_at(answer, i);
  return nullptr;
}
int32_t cur_sample(const char* image) {
  int32_t v;
  std::memcpy(&v, image + 216, sizeof v);
  return v;
}

TEST_F(ServeProgramTest, AnswersTheAgentInTheRowLayoutsOfItsTables) {
  StartCollector();
  for (const jsv::TableDef* t : kTables) {
    SCOPED_TRACE(t->id);
    curs_list* answer = Ask(t->id);
    ASSERT_NE(answer, nullptr) << anchor_->error_text << "\n" << Log();
    ASSERT_EQ(answer->numrow, 1);
    ASSERT_EQ(answer->lenrow, t->collector_bytes());
    std::string row(answer->data, static_cast<size_t>(answer->lenrow));
    EXPECT_EQ(row, expected_row(*t));
    for (const jsv::Gap& g : t->gaps)
      for (int i = 0; i < g.length; ++i)
        EXPECT_EQ(row[g.offset - t->header_bytes() + i], '\0') << "gap byte " << g.offset + i;
  }

  // One session, chosen by the request's parameter; without one, no other request's session.
  curs_list* session = Ask("SESSN", {"52"});
  ASSERT_NE(session, nullptr) << anchor_->error_text;
  ASSERT_EQ(session->numrow, 1) << Log();
  int32_t spid;
  std::memcpy(&spid, session->data, sizeof spid);
  EXPECT_EQ(spid, 52);
  session = Ask("SESSN");
  ASSERT_NE(session, nullptr) << anchor_->error_text;
  EXPECT_EQ(session->numrow, 0);
  session = Ask("SESSN", {"51"});
  ASSERT_NE(session, nullptr) << anchor_->error_text;
  ASSERT_EQ(session->numrow, 1);
  std::memcpy(&spid, session->data, sizeof spid);
  EXPECT_EQ(spid, 51);

  // A cursor kept fresh for 60 seconds runs once for two requests, one never fresh twice.
  curs_list* status = Ask("C-STATUS");
  ASSERT_NE(status, nullptr) << anchor_->error_text;
  ASSERT_NE(cursor_image(status, "STALE60"), nullptr);
  int32_t stale60 = cur_sample(cursor_image(status, "STALE60"));
  int32_t stale0 = cur_sample(cursor_image(status, "STALE0"));
  for (const char* name : {"STALE60", "STALE0", "STALE60", "STALE0"}) {
    curs_list* answer = Ask(name);
    ASSERT_NE(answer, nullptr) << name << " " << anchor_->error_text;
    EXPECT_EQ(answer->numrow, 1) << name;
  }
  status = Ask("C-STATUS");
  ASSERT_NE(status, nullptr) << anchor_->error_text;
  std::string ctl = copy_of(std::string(COLL_TEST_CTL_DIR) + "/jsvcoll.ctl");
  int cursors = 1;  // the percent cursor
  for (size_t at = ctl.find("\ncursor "); at != std::string::npos; at = ctl.find("\ncursor ", at + 1))
    ++cursors;
  EXPECT_EQ(status->numrow, cursors);
  EXPECT_EQ(status->lenrow, 456);
  EXPECT_EQ(cur_sample(cursor_image(status, "STALE60")) - stale60, 1);
  EXPECT_EQ(cur_sample(cursor_image(status, "STALE0")) - stale0, 2);

  // An unknown name: no rows, and the failure in the request process's record.
  curs_list* unknown = Ask("NOSUCH");
  ASSERT_NE(unknown, nullptr) << anchor_->error_text;
  EXPECT_EQ(unknown->numrow, 0);
  curs_list* processes = Ask("D-STATUS");
  ASSERT_NE(processes, nullptr) << anchor_->error_text;
  ASSERT_EQ(processes->numrow, 2);
  ASSERT_EQ(processes->lenrow, 1232);
  for (int32_t i = 0; i < 2; ++i) {
    const char* image = row_at(processes, i);
    EXPECT_EQ(std::string(image + 287, 100), std::string(100, '\0')) << "password";
  }
  EXPECT_STREQ(row_at(processes, 0) + 6, "collector");
  EXPECT_STREQ(row_at(processes, 1) + 6, "evx");
  EXPECT_STREQ(row_at(processes, 1) + 1192, "FAIL");

  curs_list* shutdown = Ask("SHUTDOWN");
  ASSERT_NE(shutdown, nullptr) << anchor_->error_text;
  EXPECT_EQ(shutdown->numrow, 0);
  ASSERT_TRUE(collector_->WaitExit(coll_test::kEndBound)) << Log();
  EXPECT_EQ(collector_->exit_status(), 0);
  std::string log = Log();
  for (const char* line : {"SHUTDOWN request recieved.", "Quit request received.", "Collector ended"})
    EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
  JMBCOMM("term", anchor_);
  anchor_ = nullptr;
  JMBCOMM("shut", nullptr);
  EXPECT_EQ(shm_objects(prefix_), std::vector<std::string>{}) << "the exchange is gone";
}

// The seconds of the day in a message line's header "(HHMMSS)".
int line_seconds(const std::string& line) {
  size_t at = line.find(" (");
  if (at == std::string::npos || line.size() < at + 8) return -1;
  int hhmmss = std::atoi(line.substr(at + 2, 6).c_str());
  return hhmmss / 10000 * 3600 + hhmmss / 100 % 100 * 60 + hhmmss % 100;
}

TEST_F(ServeProgramTest, WithoutTheExchangeThreeTriesThenTheIpcStop) {
  collector_ = instance_->StartConsole({{"COLL_USESHM", "0"}});
  ASSERT_TRUE(collector_->WaitExit(coll_test::kStartBound)) << Log();
  EXPECT_EQ(collector_->exit_status(), 1);
  std::string log = Log();
  std::vector<int> tries;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    for (int n = 1; n <= 3; ++n)
      if (contains(line, "IIR1510E") &&
          contains(line, "Error building EVX IPC environment. Try " + std::to_string(n) + " failed"))
        tries.push_back(line_seconds(line));
  ASSERT_EQ(tries.size(), 3u) << log;
  for (size_t i = 1; i < tries.size(); ++i)
    EXPECT_GE((tries[i] - tries[i - 1] + 86400) % 86400, 3) << "tries are 3 seconds apart";
  size_t closing = log.find(")Error building EVX IPC environment\n");
  EXPECT_NE(closing, std::string::npos) << log;
  EXPECT_GT(closing, log.find("Try 3 failed"));
  EXPECT_TRUE(contains(log, "Collector ended")) << log;
  EXPECT_TRUE(contains(collector_->Stderr(), "QDR Collector: An error occured building IPC, Service Stopped."))
      << collector_->Stderr();
}

// The exchange of the instance's server id in use by another instance of it (this process,
// with a run directory of its own): each run directory holds its own instance's objects, so the
// collector starts and answers, and says nothing of the other.
TEST_F(ServeProgramTest, TheExchangeOfAnotherInstanceOfTheServerIdIsLeftToIt) {
  std::string own_run = jut::get_env("JMB_RUN_DIR").value_or("");
  std::string other_run = jmb_test::make_dir("other_run");
  win::ObjectGroup other;
  OwnerEntry record;
  jut::set_env("JMB_RUN_DIR", other_run);
  ASSERT_EQ(other.Join(exchange_lock_name(prefix_), exchange_object_names(prefix_),
                       win::ObjectAccess{}),
            ERROR_SUCCESS);
  ASSERT_EQ(record.Make(prefix_, win::ObjectAccess{}), ERROR_SUCCESS);
  other.Share();
  jut::set_env("JMB_RUN_DIR", own_run);
  StartCollector();
  curs_list* unknown = Ask("NOSUCH");
  ASSERT_NE(unknown, nullptr) << anchor_->error_text;
  EXPECT_EQ(unknown->numrow, 0);
  EXPECT_FALSE(contains(collector_->Stderr(), "NSH")) << collector_->Stderr();
  EXPECT_FALSE(contains(Log(), "NSH")) << Log();
  EXPECT_TRUE(win::group_in_use(exchange_lock_name(prefix_), other_run));
}

// A program of the earlier build of the instance beside the collector (an upgrade that
// replaced one of the two), started before the collector or while it runs: the collector says
// so once, in its message file (at its start, or at its next wait for a request), answers its
// own agent, and leaves the earlier program as it is.
TEST_F(ServeProgramTest, AProgramOfTheEarlierBuildStartedBeforeItIsSaid) {
  ExpectTheEarlierBuildSaid(true);
}

TEST_F(ServeProgramTest, AProgramOfTheEarlierBuildStartedWhileItRunsIsSaid) {
  ExpectTheEarlierBuildSaid(false);
}

// Passes that sleep five minutes between turns of the collector and of "evx" (and a wait for a
// request of five minutes too): a request is answered as it comes, whether the collector waits
// in its "get", in the request loop's wait or in the pass's sleep after an answered request,
// back to back and from several clients of the agent at once, and the collector's
// interval run keeps its time. Every request would otherwise wait for the end of a sleep,
// beyond the agents' own wait.
const char kSleepyProcesses[] =
    "process collector;\ntype local;\ninterval 600;\nsleep 300;\n"
    "process evx;\ntype local;\ninterval 300;\nend;\n";
constexpr int kDistribNextTime = 1188;

TEST_F(ServeProgramTest, RequestsAreAnsweredAsTheyComeNotAtTheNextDueTime) {
  WriteProcesses(kSleepyProcesses);
  StartCollector();
  // Past the first pass's wait for a request: the collector sleeps in its request loop.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int32_t collector_due = ProcessWord(0, kDistribNextTime);
  ASSERT_GT(collector_due, 0) << anchor_->error_text << "\n" << Log();
  for (int round = 0; round < 2; ++round) {
    for (const jsv::TableDef* t : kTables) {
      SCOPED_TRACE(t->id);
      curs_list* answer = Ask(t->id);
      ASSERT_NE(answer, nullptr) << anchor_->error_text << "\n" << Log();
      EXPECT_EQ(answer->numrow, 1);
    }
  }

  // Four clients of this agent at once, three requests each, each with an anchor of its own,
  // as the agent's sampling threads ask.
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&answered] {
      for (int n = 0; n < 3; ++n) {
        auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
        if (anchor == nullptr) return;
        auto* answer = static_cast<curs_list*>(JMBCOMM("get", anchor, "JSVLOKSU"));
        if (answer != nullptr && answer->numrow == 1) ++answered;
        JMBCOMM("term", anchor);
      }
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered.load(), 12) << Log();

  EXPECT_EQ(ProcessWord(0, kDistribNextTime), collector_due)
      << "the requests moved the collector's interval run";
}

// A quit (SIGINT) ends the collector in its own order, through the worker's quit, wherever its
// worker waits: in "get" for a request (a wait of five minutes here) or in the pass's sleep.
// Otherwise only the interrupt handler's own stop, ten seconds later, ends the process.
void ServeProgramTest::ExpectAQuitEndsItInOrder(const char* processes) {
  instance_->SetSetting("COLL_WAIT_TIMEOUT", "300");
  WriteProcesses(processes);
  StartCollector();
  ASSERT_NE(Ask("NOSUCH"), nullptr) << anchor_->error_text << "\n" << Log();
  // The pass after the answer sleeps and waits in "get" again, or sleeps on.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto signalled = std::chrono::steady_clock::now();
  collector_->Signal(SIGINT);
  ASSERT_TRUE(collector_->WaitExit(coll_test::kEndBound)) << Log();
  std::string log = Log();
  // The worker's own quit comes first, and its stop ends the collector; the interrupt
  // handler's stop (ten seconds on) would say the end first and break the worker's wait.
  size_t quit = log.find("Quit request received.");
  size_t ended = log.find("Collector ended");
  ASSERT_NE(quit, std::string::npos) << log;
  ASSERT_NE(ended, std::string::npos) << log;
  EXPECT_LT(quit, ended) << log;
  EXPECT_FALSE(contains(log, "NLK0003E")) << log;
  std::printf("ended %.1f s after the signal\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count());
}

TEST_F(ServeProgramTest, AQuitEndsTheWaitInGetForARequest) {
  ExpectAQuitEndsItInOrder(
      "process collector;\ntype local;\ninterval 600;\nsleep 1;\n"
      "process evx;\ntype local;\ninterval 1;\nend;\n");
}

TEST_F(ServeProgramTest, AQuitEndsThePassSleepAfterAnAnswer) {
  ExpectAQuitEndsItInOrder(kSleepyProcesses);
}

}  // namespace
