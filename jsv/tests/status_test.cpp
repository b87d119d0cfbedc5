// The four server tables: the services they ask about, the reason traced for a failed
// exchange, every kind of status row, and samples in this process against the collector
// peer with the services up or down. Offsets are written out by hand, not taken from the
// layouts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "agent_fixture.h"
#include "jmbsvc.h"
#include "peer_fixture.h"
#include "service_entry.h"
#include "service_peer.h"
#include "status_tables.h"
#include "sample.h"
#include "table_loader.h"

namespace {

using jsv_test::CollectorPeerTest;
using jsv_test::int_at;
using jsv_test::padded;
using jsv_test::take_sample;
using jsv_test::text_at;
using jsv_test::TestProcess;
using jsv_test::TraceFile;

TEST(StatusReason, BySecondsSinceTheLoaderAndErrorCode) {
  struct Case {
    double seconds;
    int32_t code;
    const char* reason;
  } cases[] = {
      {100, 20, "Collector Initializing"}, {539.9, 21, "Collector Initializing"},
      {540, 20, "Data Collector Timeout"}, {600, 1, "Data Collector Timeout"},
      {600, 3, "Open Pipe Error"},         {600, 4, "Pipe Create Error"},
      {600, 21, "Data Collector Error"},   {600, 8, "Data Collector Error"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(jsv::inactivity_reason(c.seconds, c.code), c.reason)
        << c.seconds << " s, code " << c.code;
}

TEST(StatusServices, NamedFromTheProcessEnvironment) {
  struct Case {
    const char* number;
    const char* named;
    const char* serverid;
    const char* own;  // JSV_SERVER_SERVICE: the instance's own entry for its server
    const char* collector;
    const char* server;
  } cases[] = {
      {nullptr, nullptr, "INST1", nullptr, "JSVCOLL0", "MSSQLSERVER"},
      {"3", "0", "INST1", nullptr, "JSVCOLL3", "MSSQLSERVER"},
      {"x3", "1", "INST1", nullptr, "JSVCOLL0", "MSSQL$INST1"},
      {"12", "2", nullptr, nullptr, "JSVCOLL12", "MSSQL$"},
      // A server of another host is not this machine's server: its instance names its own.
      {"2", nullptr, "sql2.example.com", "OTHERHOSTS", "JSVCOLL2", "OTHERHOSTS"},
      {"2", "1", "INST1", "OTHERHOSTS", "JSVCOLL2", "OTHERHOSTS"},
      {"2", "1", "INST1", "", "JSVCOLL2", "MSSQL$INST1"},
  };
  for (const Case& c : cases) {
    for (auto [name, value] : {std::pair{"COLL_SERVICENUMBER", c.number},
                               std::pair{"JSV_NAMED_INSTANCE", c.named},
                               std::pair{"COLL_SERVERID", c.serverid},
                               std::pair{"JSV_SERVER_SERVICE", c.own}}) {
      if (value) jut::set_env(name, value);
      else jut::unset_env(name);
    }
    jsv::ServiceNames names = jsv::service_names();
    EXPECT_STREQ(names.collector, c.collector);
    EXPECT_STREQ(names.server, c.server) << (c.own ? c.own : "(no own entry)");
  }
  jut::unset_env("JSV_SERVER_SERVICE");
  jut::set_env("JSV_NAMED_INSTANCE", "1");
  jut::set_env("COLL_SERVERID", std::string(400, 'S'));
  EXPECT_EQ(strlen(jsv::service_names().server), 255u) << "cut to 255";
  jut::set_env("JSV_SERVER_SERVICE", std::string(400, 'E'));
  EXPECT_EQ(strlen(jsv::service_names().server), 255u) << "cut to 255";
  jut::unset_env("JSV_SERVER_SERVICE");
  jut::unset_env("JSV_NAMED_INSTANCE");
}

TEST(StatusServices, StatusTexts) {
  using jsv::ServiceStates;
  EXPECT_STREQ(jsv::server_status_text(ServiceStates{false, true}), "Active");
  EXPECT_STREQ(jsv::server_status_text(ServiceStates{true, false}), "Inactive");
  EXPECT_STREQ(jsv::server_status_text(ServiceStates{false, false}), "Unknown");
  EXPECT_STREQ(jsv::collector_status_text(ServiceStates{true, true}), "Active");
  EXPECT_STREQ(jsv::collector_status_text(ServiceStates{false, true}), "Inactive");
}

// Every kind of status row of every table: base fill, markers, statuses and identity fields.
TEST(StatusRows, FillMarkersStatusesAndIdentity) {
  jut::set_env("COLL_DBVERSION", "15.0.2000.5");
  // The settings block names the exchange's objects too: put back at the end.
  const char* serverid = env_vars.serverid;
  const char* hostname = env_vars.hostname;
  env_vars.serverid = "SRV1";
  env_vars.hostname = "dbhost";
  using jsv::StatusRow;
  struct Case {
    const jsv::StatusTable* table;
    StatusRow kind;
    jsv::ServiceStates states;
    int32_t integer;  // every integer field but SAMPLENO and ROWNO
    int integer_offset;
    std::vector<std::tuple<int, int, std::string>> texts;  // offset, width, text
  } cases[] = {
      {&jsv::kSrvreStatus, StatusRow::anchor_failure, {false, false}, -1, 196,
       {{184, 12, "Inactive"}, {424, 12, "Unknown"}, {212, 8, "nodata"}, {240, 32, "nodata"},
        {360, 4, "no"}, {364, 16, "nodata"}, {436, 384, "nodata"}, {1588, 16, "nodata"}}},
      // The markers also in the exchange-error row: 0xFF is neither text nor UTF-8.
      {&jsv::kSrvreStatus, StatusRow::exchange_error, {true, true}, -1, 404,
       {{184, 12, "Active"}, {424, 12, "Active"}, {304, 32, "nodata"}, {1204, 384, "nodata"}}},
      {&jsv::kSrvreStatus, StatusRow::no_answer, {true, false}, -1, 232,
       {{184, 12, "Active"}, {424, 12, "Inactive"}, {820, 384, "nodata"}}},
      {&jsv::kSrvrStatus, StatusRow::exchange_error, {true, true}, -1, 232,
       {{196, 8, "Active"}, {184, 12, "nodata"}, {204, 12, "nodata"}, {216, 16, "nodata"}}},
      {&jsv::kSrvrStatus, StatusRow::no_answer, {false, false}, -1, 236, {{196, 8, "Unknown"}}},
      {&jsv::kSrvsStatus, StatusRow::server_down, {true, false}, -1, 220,
       {{196, 12, "Inactive"}, {208, 12, "Active"}, {184, 12, "SQL Server"}, {272, 1, " "},
        {273, 1, " "}, {396, 16, "15.0.2000.5"}, {244, 8, "15.0.200"}}},
      {&jsv::kSrvsStatus, StatusRow::no_answer, {true, true}, -1, 416, {{196, 12, "Active"}}},
      {&jsv::kSrvsStatus, StatusRow::heartbeat_anchor_failure, {true, true}, -1, 276, {}},
      {&jsv::kSrvsStatus, StatusRow::heartbeat_missing, {false, true}, -1, 392,
       {{208, 12, "Inactive"}}},
      {&jsv::kSrvsStatus, StatusRow::heartbeat, {true, true}, -1, 252, {}},
      {&jsv::kSrvdStatus, StatusRow::anchor_failure, {false, true}, -1, 212,
       {{204, 8, "Active"}, {184, 12, "nodata"}, {196, 8, "nodata"}, {236, 16, "nodata"},
        {256, 64, "nodata"}, {324, 8, "nodata"}, {332, 8, "nodata"}, {380, 192, "nodata"},
        {572, 16, "nodata"}}},
      {&jsv::kSrvdStatus, StatusRow::no_answer, {true, false}, -1, 376, {{204, 8, "Inactive"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table->def.id) + " kind " + std::to_string(int(c.kind)));
    char row[jsv::kMaxStatusRowSize];
    jsv::build_status_row(*c.table, c.kind, c.states, row);
    EXPECT_EQ(int_at(row, 64), 1);
    EXPECT_EQ(int_at(row, 68), 1);
    EXPECT_EQ(int_at(row, c.integer_offset), c.integer);
    EXPECT_EQ(text_at(row, 88, 32), padded("SRV1", 32));
    EXPECT_EQ(text_at(row, 120, 64), padded("dbhost", 64));
    EXPECT_EQ(row[63], ' ') << "origin node blank-padded";
    for (const auto& [offset, width, text] : c.texts)
      EXPECT_EQ(text_at(row, offset, width), padded(text, static_cast<size_t>(width)))
          << "at " << offset;
  }
  // One time text in TIMESTAMP and SAMPTIME; the gap of JSVSRVS keeps the fill, in every row.
  char row[jsv::kMaxStatusRowSize];
  jsv::build_status_row(jsv::kSrvsStatus, StatusRow::no_answer, {true, true}, row);
  EXPECT_EQ(text_at(row, 72, 16), text_at(row, 256, 16));
  EXPECT_EQ(text_at(row, 274, 2), std::string(2, '\xff'));
  jut::unset_env("COLL_DBVERSION");
  jsv::build_status_row(jsv::kSrvsStatus, StatusRow::heartbeat, {true, true}, row);
  EXPECT_EQ(text_at(row, 396, 16), std::string(16, ' '));
  EXPECT_EQ(text_at(row, 244, 8), std::string(8, ' '));
  EXPECT_EQ(text_at(row, 274, 2), std::string(2, '\xff'));
  env_vars.serverid = serverid;
  env_vars.hostname = hostname;
}

// Samples against the collector peer. SQL Server's service is an entry whose pid file names a
// child of the test while the server is meant to run; the collector's service runs while
// jmb_svc_holder holds its pid lock.
class StatusSampleTest : public CollectorPeerTest {
 protected:
  void SetUp() override {
    CollectorPeerTest::SetUp();
    jut::unset_env("JSV_NAMED_INSTANCE");
    jut::set_env("COLL_SERVICENUMBER", "41");
    pid_file_ = jmb_test::make_dir("server") + "/server.pid";
    jmb_test::add_service_entry("MSSQLSERVER", pid_file_);
    jmb_test::add_service_entry("JSVCOLL0");
  }
  void TearDown() override {
    jsv::set_exchange_seam(nullptr);
    collector_.reset();
    server_.reset();
    CollectorPeerTest::TearDown();
  }
  void ServerUp(bool up) {
    if (up && !server_) {
      server_ = std::make_unique<TestProcess>("/bin/sleep", std::vector<std::string>{"600"},
                                              jmb_test::make_dir("server") + "/output");
      ASSERT_TRUE(server_->started());
      jmb_test::write_file(pid_file_, std::to_string(server_->pid()) + "\n");
    } else if (!up) {
      unlink(pid_file_.c_str());
      server_.reset();
    }
    ASSERT_EQ(check_service_status("MSSQLSERVER") != 0, up);
  }
  // JSVCOLL0 runs or not.
  void CollectorUp(bool up) {
    if (up && !collector_) collector_ = std::make_unique<jmb_test::ServicePeer>("JSVCOLL0");
    if (!up) collector_.reset();
    ASSERT_EQ(check_service_status("JSVCOLL0") != 0, up);
  }
  std::string Journal() { return jmb_test::read_file(journal_); }
  // The request names in the journal, in order, but for the one that saw the collector up.
  std::vector<std::string> Asked() {
    std::vector<std::string> names;
    jaf::Objects journal = jsv_test::json_lines(Journal());
    for (size_t i = 0; i < journal.size(); ++i)
      if (journal[i].get("name")->text != "READY") names.emplace_back(journal[i].get("name")->text);
    return names;
  }
  // Waits as long as a loaded machine needs for the collector to answer a request (its usual
  // answer for a name without a scenario line).
  void WaitPeerAnswering() {
    SetWaitTimeout("60");
    auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
    ASSERT_NE(anchor, nullptr);
    EXPECT_NE(JMBCOMM("get", anchor, "READY"), nullptr) << anchor->error_text;
    JMBCOMM("term", anchor);
    SetWaitTimeout("30");
  }
  std::string pid_file_;
  std::unique_ptr<TestProcess> server_;
  std::unique_ptr<jmb_test::ServicePeer> collector_;
};

// What the exchange cannot be made to do on demand: the table's "get" without an answer and
// the error code 0, or a second "init" without an anchor.
enum class Seam { none, no_answer, second_init };
Seam g_seam = Seam::none;
int g_inits = 0;
bool scripted_failure(const char* cursor) {
  if (!cursor) return g_seam == Seam::second_init && ++g_inits == 2;
  return g_seam == Seam::no_answer && strcmp(cursor, "HART4") != 0;
}

// Where a table keeps the fields the matrix looks at.
struct TableCheck {
  const char* id;
  TableManager* (*make)();
  jsv::TableState* state;
  int integer;  // an integer field behind the header
  int server_status, status_width;
  int collector_status;  // -1: none
  int marker, marker_width;
  const char* marker_text;
};
template <class Manager>
TableManager* make_manager() {
  return new Manager;
}
const TableCheck kSrvre{"JSVSRVRE", make_manager<jsv_jsvsrvre_manager>,
                        &jsv::Member<jsv::JSVSRVRE>::state, 196, 424, 12, 184, 240, 32, "nodata"};
const TableCheck kSrvr{"JSVSRVR", make_manager<jsv_jsvsrvr_manager>,
                       &jsv::Member<jsv::JSVSRVR>::state, 232, 196, 8, -1, 184, 12, "nodata"};
const TableCheck kSrvs{"JSVSRVS", make_manager<jsv_jsvsrvs_manager>,
                       &jsv::Member<jsv::JSVSRVS>::state, 220, 196, 12, 208, 184, 12, "SQL Server"};
const TableCheck kSrvd{"JSVSRVD", make_manager<jsv_jsvsrvd_manager>,
                       &jsv::Member<jsv::JSVSRVD>::state, 212, 204, 8, -1, 184, 12, "nodata"};

// Every path of the four tables' sample: the exchange off, a silent, empty or rows-giving
// collector, the heartbeat's three answers and what only the seam gives. A status row's
// statuses come from the services as they are; "rows" is the collector's own row (server id
// SRV9). Messages: the new part of the message file holds the text, or, with none given, no
// anchor or exchange message at all.
TEST_F(StatusSampleTest, EveryPathGivesItsRowMessageAndRequests) {
  jut::unset_env("COLL_SERVICENUMBER");
  jsv::set_exchange_seam(scripted_failure);
  agent_start_time = time(nullptr) - 600;
  struct Message {
    const char* id;  // as the message file shows it: upper case, with the level letter
    const char* text;
  };
  const Message anchor_failure{"AIC0001E", "Error Initting IPC anchor \n"};
  const Message timeout{"AIC0003W", "Share memory time out 20"};
  const Message none{nullptr, nullptr};
  using V = std::vector<std::string>;
  struct Case {
    const TableCheck& table;
    bool collector_up, server_up;
    const char* exchange;   // the table's scenario line; null: the exchange is off
    const char* heartbeat;  // HART4's scenario line, or null
    Seam seam;
    int rows;
    int32_t integer;
    const char* server_status;     // null: the collector's row
    const char* collector_status;  // of the tables that have one
    Message message;
    V asked;
  } cases[] = {
      // No anchor: every table its anchor-failure row, before the server is looked at.
      {kSrvre, true, true, nullptr, nullptr, Seam::none, 1, -1, "Active", "Active",
       anchor_failure, {}},
      {kSrvr, false, false, nullptr, nullptr, Seam::none, 1, -1, "Unknown", nullptr,
       anchor_failure, {}},
      {kSrvs, true, false, nullptr, nullptr, Seam::none, 1, -1, "Inactive", "Active",
       anchor_failure, {}},
      {kSrvd, false, true, nullptr, nullptr, Seam::none, 1, -1, "Active", nullptr,
       anchor_failure, {}},
      // The server down: only the statistics table asks nothing.
      {kSrvs, true, false, "empty", nullptr, Seam::none, 1, -1, "Inactive", "Active", none,
       {}},
      {kSrvd, true, false, "rows=r", nullptr, Seam::none, 1, 0, nullptr, nullptr, none,
       {"JSVSRVD"}},
      // A silent collector: exchange-error rows, the detail table's no-answer row.
      {kSrvre, true, true, "silent", nullptr, Seam::none, 1, -1, "Active", "Active", timeout,
       {"JSVSRVRE"}},
      {kSrvr, false, true, "silent", nullptr, Seam::none, 1, -1, "Active", nullptr, timeout,
       {"JSVSRVR"}},
      {kSrvs, false, true, "silent", nullptr, Seam::none, 1, -1, "Active", "Inactive", timeout,
       {"JSVSRVS"}},
      {kSrvd, true, true, "silent", nullptr, Seam::none, 1, -1, "Active", nullptr, timeout,
       {"JSVSRVD"}},
      // No answer and no error code: a no-answer row.
      {kSrvre, false, true, "empty", nullptr, Seam::no_answer, 1, -1, "Active", "Inactive",
       none, {}},
      {kSrvr, true, true, "empty", nullptr, Seam::no_answer, 1, -1, "Active", nullptr, none,
       {}},
      {kSrvs, true, true, "empty", nullptr, Seam::no_answer, 1, -1, "Active", "Active", none,
       {}},
      // Empty answers: the summary and the detail, whose cursors give their one row whenever
      // they work, take it for a failed one (the no-answer row); the remote servers may be
      // none; the statistics table asks for the heartbeat.
      {kSrvre, true, true, "empty", nullptr, Seam::none, 1, -1, "Active", "Active", none,
       {"JSVSRVRE"}},
      {kSrvr, true, true, "empty", nullptr, Seam::none, 0, 0, nullptr, nullptr, none,
       {"JSVSRVR"}},
      {kSrvd, true, true, "empty", nullptr, Seam::none, 1, -1, "Active", nullptr, none,
       {"JSVSRVD"}},
      {kSrvs, true, true, "empty", "text=1 1", Seam::none, 1, -1, "Active", "Active", none,
       {"JSVSRVS", "HART4"}},
      {kSrvs, true, true, "empty", "empty", Seam::none, 0, 0, nullptr, nullptr, none,
       {"JSVSRVS", "HART4"}},
      {kSrvs, false, true, "empty", "silent", Seam::none, 1, -1, "Active", "Inactive", none,
       {"JSVSRVS", "HART4"}},
      {kSrvs, true, true, "empty", "text=1 1", Seam::second_init, 1, -1, "Active", "Active",
       {"AIC0001E", "Error Initting IPC anchor\n"}, {"JSVSRVS"}},
      // Rows: the collector's, no status row and no heartbeat.
      {kSrvs, true, true, "rows=r", "text=1 1", Seam::none, 1, 0, nullptr, nullptr, none,
       {"JSVSRVS"}},
      {kSrvre, false, false, "rows=r", nullptr, Seam::none, 1, 0, nullptr, nullptr, none,
       {"JSVSRVRE"}},
  };
  for (const Case& c : cases) {
    std::string what = std::string(c.table.id) + " " + (c.exchange ? c.exchange : "off") +
                       (c.heartbeat ? std::string(" HART4 ") + c.heartbeat : "") + " seam " +
                       std::to_string(int(c.seam)) + " collector " +
                       (c.collector_up ? "up" : "down") + " server " +
                       (c.server_up ? "up" : "down");
    SCOPED_TRACE(what);
    CollectorUp(c.collector_up);
    ServerUp(c.server_up);
    if (c.exchange) {
      StartPeer(std::string(c.table.id) + " " + c.exchange + "\n" +
                    (c.heartbeat ? std::string("HART4 ") + c.heartbeat + "\n" : ""),
                {{"r", "serverid=SRV9\n"}});
      WaitPeerAnswering();
      // Only a request meant to go unanswered waits briefly; with a silent heartbeat the
      // table's own request still needs its answer from the waiting collector.
      bool silent_beat = c.heartbeat && strcmp(c.heartbeat, "silent") == 0;
      if (strcmp(c.exchange, "silent") == 0) SetWaitTimeout("2");
      if (silent_beat) SetWaitTimeout("5");
    } else {
      StopPeer();
      env_vars.useshm = "0";
    }
    g_seam = c.seam;
    g_inits = 0;
    c.table.state->exchange_error_logged = false;
    size_t logged = Log().size();
    std::unique_ptr<TableManager> manager(c.table.make());
    auto object = take_sample(*manager);
    g_seam = Seam::none;
    env_vars.useshm = nullptr;

    ASSERT_EQ(object->NumDataItems(), c.rows);
    if (c.rows) {
      const char* row = object->Data(0);
      EXPECT_EQ(int_at(row, c.table.integer), c.integer);
      if (c.server_status) {
        EXPECT_EQ(text_at(row, c.table.server_status, c.table.status_width),
                  padded(c.server_status, static_cast<size_t>(c.table.status_width)));
        if (c.table.collector_status >= 0) {
          EXPECT_EQ(text_at(row, c.table.collector_status, 12), padded(c.collector_status, 12));
        }
        EXPECT_EQ(text_at(row, c.table.marker, c.table.marker_width),
                  padded(c.table.marker_text, static_cast<size_t>(c.table.marker_width)));
        EXPECT_EQ(int_at(row, 64), 1);
        EXPECT_EQ(int_at(row, 68), 1);
      } else {
        EXPECT_EQ(text_at(row, 88, 32), padded("SRV9", 32)) << "the collector's row";
      }
    }
    std::string log = Log().substr(logged);
    if (c.message.id) {
      EXPECT_EQ(jsv_test::occurrences(log, c.message.id), 1) << log;
      EXPECT_EQ(jsv_test::occurrences(log, c.message.text), 1) << log;
    } else {
      EXPECT_EQ(log.find("IPC anchor"), std::string::npos) << log;
      EXPECT_EQ(log.find("AIC0003"), std::string::npos) << log;
    }
    // The collector journals a request when it takes it, which may be after the table gave
    // up waiting.
    if (c.exchange) {
      jsv_test::wait_until([&] { return Asked().size() >= c.asked.size(); });
      EXPECT_EQ(Asked(), c.asked);
    }
    SetWaitTimeout("30");
  }
}

// A collector that is gone (killed, its process not yet reaped; or ended and reaped) takes no
// request: every table is answered at once, the server tables with their exchange-error row
// (the detail table its no-answer row), the others with none. The message file says once that
// the collector is not running, and once that it is back.
TEST_F(StatusSampleTest, GoneCollectorIsAnsweredAtOnceAndSaidOnce) {
  ServerUp(true);
  CollectorUp(false);
  StartPeer("JSVDBD count=2\n");
  jsv_jsvdbd_manager dbd;
  ASSERT_EQ(take_sample(dbd)->NumDataItems(), 2);
  SetWaitTimeout("30");
  peer_->Signal(SIGKILL);
  // Dead, not reaped: the record still names its pid.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(peer_->pid()), &info, WEXITED | WNOWAIT), 0);
  struct Case {
    const TableCheck& table;
    int32_t integer;
  } cases[] = {{kSrvre, -1}, {kSrvr, -1}, {kSrvs, -1}, {kSrvd, -1}};
  size_t logged = Log().size();
  auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      std::unique_ptr<TableManager> manager(c.table.make());
      auto object = take_sample(*manager);
      ASSERT_EQ(object->NumDataItems(), 1) << c.table.id;
      const char* row = object->Data(0);
      EXPECT_EQ(int_at(row, c.table.integer), c.integer) << c.table.id;
      EXPECT_EQ(text_at(row, c.table.server_status, c.table.status_width),
                padded("Active", static_cast<size_t>(c.table.status_width)))
          << c.table.id;
      if (c.table.collector_status >= 0) {
        EXPECT_EQ(text_at(row, c.table.collector_status, 12), padded("Inactive", 12))
            << c.table.id;
      }
    }
    EXPECT_EQ(take_sample(dbd)->NumDataItems(), 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20))
      << "a sample waited for the collector";
  std::string log = Log().substr(logged);
  EXPECT_EQ(jsv_test::occurrences(log, "AIC0005W"), 1) << log;
  EXPECT_EQ(jsv_test::occurrences(log, "The collector of " + serverid_ + " is not running"), 1)
      << log;
  EXPECT_EQ(log.find("AIC0003"), std::string::npos) << log;

  peer_.reset();  // killed and reaped
  StartPeer("JSVDBD count=2\n");
  ASSERT_EQ(take_sample(dbd)->NumDataItems(), 2);
  ASSERT_EQ(take_sample(dbd)->NumDataItems(), 2);
  log = Log().substr(logged);
  EXPECT_EQ(jsv_test::occurrences(log, "AIC0006I"), 1) << log;
  EXPECT_NE(log.find("The collector of " + serverid_ + " is running again (pid " +
                     std::to_string(peer_->pid()) + ")"),
            std::string::npos)
      << log;
  // Ended on its own and reaped: gone again, said again.
  StopPeer();
  EXPECT_EQ(take_sample(dbd)->NumDataItems(), 0);
  EXPECT_EQ(jsv_test::occurrences(Log().substr(logged), "AIC0005W"), 2) << Log();
}

// A collector that dies after it took the request (killed while it works out the rows) leaves
// nobody to answer: the agent stops waiting once it is gone, not at the time-out. The server
// tables still give their exchange-error row, the others no rows.
TEST_F(StatusSampleTest, CollectorKilledWhileAnsweringEndsTheWait) {
  ServerUp(true);
  struct Case {
    const char* id;
    TableManager* (*make)();
    int rows;
  } cases[] = {{"JSVDBD", make_manager<jsv_jsvdbd_manager>, 0}, {kSrvre.id, kSrvre.make, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    StartPeer(std::string(c.id) + " silent\n");
    SetWaitTimeout("40");
    std::unique_ptr<TableManager> manager(c.make());
    auto sample = std::async(std::launch::async, [&] { return take_sample(*manager); });
    ASSERT_TRUE(jsv_test::wait_until(
        [&] { return Journal().find(std::string("\"") + c.id + "\"") != std::string::npos; },
        60000))
        << peer_->Output();
    size_t logged = Log().size();
    auto killed = std::chrono::steady_clock::now();
    peer_.reset();  // killed and reaped while the agent waits for its rows
    auto object = sample.get();
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(20))
        << "the agent waited out the time-out for a collector that is gone";
    EXPECT_EQ(object->NumDataItems(), c.rows);
    // Said as the collector's going, once, not as a failed exchange.
    std::string log = Log().substr(logged);
    EXPECT_EQ(jsv_test::occurrences(log, "AIC0005W"), 1) << log;
    EXPECT_EQ(log.find("AIC0003"), std::string::npos) << log;
  }
}

// A collector that waits for its SQL Server (restarted after its server went; its lock says it
// is starting) answers nothing until it collects: a sample that waits for it ends, and every
// table is answered at once as for a collector that is gone, the server tables' rows calling
// it "Inactive" whatever its service's state. Said once; its start of collecting once.
TEST_F(StatusSampleTest, CollectorWaitingForItsServerIsAnsweredAtOnce) {
  jut::unset_env("COLL_SERVICENUMBER");
  ServerUp(true);
  CollectorUp(true);
  StartPeer("JSVDBD silent\n");
  jsv_jsvdbd_manager dbd;
  SetWaitTimeout("40");
  size_t logged = Log().size();
  auto in_flight = std::async(std::launch::async, [&] { return take_sample(dbd); });
  ASSERT_TRUE(jsv_test::wait_until(
      [&] { return Journal().find("\"JSVDBD\"") != std::string::npos; }, 60000))
      << peer_->Output();
  auto started = std::chrono::steady_clock::now();
  auto waiting = std::make_unique<jmb_test::ServicePeer>(collector_lock_name(prefix_), false,
                                                         SERVICE_START_PENDING);
  ASSERT_TRUE(waiting->Ready());
  EXPECT_EQ(in_flight.get()->NumDataItems(), 0);
  EXPECT_EQ(take_sample(dbd)->NumDataItems(), 0);
  for (const TableCheck& table : {kSrvre, kSrvs}) {
    std::unique_ptr<TableManager> manager(table.make());
    auto object = take_sample(*manager);
    ASSERT_EQ(object->NumDataItems(), 1) << table.id;
    EXPECT_EQ(text_at(object->Data(0), table.server_status, table.status_width),
              padded("Active", static_cast<size_t>(table.status_width)))
        << table.id;
    EXPECT_EQ(text_at(object->Data(0), table.collector_status, 12), padded("Inactive", 12))
        << table.id;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20))
      << "a sample waited for a collector that waits for its server";
  std::string log = Log().substr(logged);
  EXPECT_EQ(jsv_test::occurrences(log, "AIC0007I"), 1) << log;
  EXPECT_NE(log.find("The collector of " + serverid_ + " waits for its SQL Server (pid " +
                     std::to_string(waiting->Pid()) + ")"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("AIC0005"), std::string::npos) << log;

  // It collects: asked again, and said so.
  waiting.reset();
  jmb_test::ServicePeer running(collector_lock_name(prefix_));
  ASSERT_TRUE(running.Ready());
  StartPeer("JSVDBD count=2\n");
  EXPECT_EQ(take_sample(dbd)->NumDataItems(), 2);
  log = Log().substr(logged);
  EXPECT_EQ(jsv_test::occurrences(log, "AIC0006I"), 1) << log;
  EXPECT_EQ(jsv_test::occurrences(log, "AIC0007I"), 1) << log;
}

// A collector killed while it works on a long request, with the request of a later sample
// still unread in the request slot: the next sample, which waits for the slot, ends too.
TEST_F(StatusSampleTest, CollectorKilledWhileTheRequestSlotIsFullEndsTheWait) {
  ServerUp(true);
  StartPeer("JSVDBD count=1 delay=300\n");
  jsv_jsvdbd_manager dbd;
  SetWaitTimeout("2");
  EXPECT_EQ(take_sample(dbd)->NumDataItems(), 0);  // taken, worked on
  EXPECT_EQ(take_sample(dbd)->NumDataItems(), 0);  // left in the slot
  SetWaitTimeout("40");
  auto sample = std::async(std::launch::async, [&] { return take_sample(dbd); });
  // Time for the sample to reach the full slot; it ends at once however far it got.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  size_t logged = Log().size();
  auto killed = std::chrono::steady_clock::now();
  peer_.reset();
  EXPECT_EQ(sample.get()->NumDataItems(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(20))
      << "the agent waited out the time-out for the slot of a collector that is gone";
  EXPECT_EQ(jsv_test::occurrences(Log().substr(logged), "AIC0005W"), 1) << Log().substr(logged);
}

// The owner record's slots as they lie in the shared object: an 8-byte marker, then 32 pids.
void replace_recorded_pid(const std::string& prefix, pid_t from, pid_t to) {
  int fd = open(win::object_path(exchange_owner_name(prefix)).c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << strerror(errno);
  constexpr size_t kSlotsEnd = 8 + 32 * sizeof(int32_t);
  void* view = mmap(nullptr, kSlotsEnd, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(view, MAP_FAILED) << strerror(errno);
  auto* pids = reinterpret_cast<int32_t*>(static_cast<char*>(view) + 8);
  bool replaced = false;
  for (int i = 0; i < 32; ++i) {
    if (pids[i] != static_cast<int32_t>(from)) continue;
    pids[i] = static_cast<int32_t>(to);
    replaced = true;
  }
  munmap(view, kSlotsEnd);
  ASSERT_TRUE(replaced) << "pid " << from << " is not in the record";
}

// Whether the collector lives is not a question of its pid alone: a killed collector's pid,
// taken over by a process of another program, is no collector (answered at once, said once);
// a collector that holds its instance lock but has not joined the exchange yet (one of the
// earlier build still waiting for SQL Server) is one, and is waited for without a word.
TEST_F(StatusSampleTest, CollectorLivenessIsNotItsRecordedPidAlone) {
  ServerUp(true);
  jsv_jsvdbd_manager dbd;

  StartPeer("JSVDBD count=2\n");
  ASSERT_EQ(take_sample(dbd)->NumDataItems(), 2);
  pid_t gone = peer_->pid();
  peer_.reset();  // killed and reaped: its slot still names its pid
  TestProcess other("/bin/sleep", std::vector<std::string>{"600"},
                    jmb_test::make_dir("pid-reused") + "/output");
  ASSERT_TRUE(other.started());
  replace_recorded_pid(prefix_, gone, other.pid());
  SetWaitTimeout("20");
  size_t logged = Log().size();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(take_sample(dbd)->NumDataItems(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
      << "a process of another program that has the collector's old pid was waited for";
  EXPECT_EQ(jsv_test::occurrences(Log().substr(logged), "AIC0005W"), 1) << Log().substr(logged);
  replace_recorded_pid(prefix_, other.pid(), gone);

  StartPeer("JSVDBD count=2\n");
  ASSERT_EQ(take_sample(dbd)->NumDataItems(), 2);
  peer_.reset();
  std::string lock = "JSVCOLL-JSV_" + serverid_;
  for (char& ch : lock) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  jmb_test::ServicePeer starting(lock);
  ASSERT_TRUE(starting.Ready());
  SetWaitTimeout("3");
  logged = Log().size();
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(take_sample(dbd)->NumDataItems(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(3))
      << "a collector that holds its instance lock was not waited for";
  EXPECT_EQ(Log().substr(logged).find("AIC0005"), std::string::npos) << Log().substr(logged);
}

// A return is said of a collector that is seen, and names it: after a gone period an owner
// record that cannot be read any more (its object removed) tells nothing, so the sample waits
// as it did before there was a look and no line is written; a collector that then takes its
// lock is said to be back with the lock's pid.
TEST_F(StatusSampleTest, ReturnIsSaidOfACollectorThatIsSeen) {
  ServerUp(true);
  jsv_jsvdbd_manager dbd;
  StartPeer("JSVDBD count=2\n");
  ASSERT_EQ(take_sample(dbd)->NumDataItems(), 2);
  peer_.reset();
  size_t logged = Log().size();
  EXPECT_EQ(take_sample(dbd)->NumDataItems(), 0);
  ASSERT_EQ(jsv_test::occurrences(Log().substr(logged), "AIC0005W"), 1) << Log().substr(logged);

  ASSERT_EQ(unlink(win::object_path(exchange_owner_name(prefix_)).c_str()), 0) << strerror(errno);
  SetWaitTimeout("2");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(take_sample(dbd)->NumDataItems(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2))
      << "a collector that cannot be told gone was not waited for";
  EXPECT_EQ(Log().substr(logged).find("AIC0006"), std::string::npos) << Log().substr(logged);

  jmb_test::ServicePeer starting(collector_lock_name(prefix_));
  ASSERT_TRUE(starting.Ready());
  EXPECT_EQ(take_sample(dbd)->NumDataItems(), 0);
  std::string log = Log().substr(logged);
  EXPECT_EQ(jsv_test::occurrences(log, "AIC0006I"), 1) << log;
  EXPECT_NE(log.find("is running again (pid " + std::to_string(starting.Pid()) + ")"),
            std::string::npos)
      << log;
}

TEST_F(StatusSampleTest, SilentCollectorGivesExchangeErrorOrNoAnswerRows) {
  StartPeer("JSVSRVRE silent\nJSVSRVD silent\n");
  ServerUp(true);
  SetWaitTimeout("2");
  std::string trace_path = jmb_test::make_dir("status-trace") + "/trace";
  TraceFile trace(trace_path, "UNIT:jsvtable ROWS");
  agent_start_time = time(nullptr) - 100;  // the loader ran 100 s ago
  jsv_jsvsrvre_manager srvre;
  auto re = take_sample(srvre);
  ASSERT_EQ(re->NumDataItems(), 1);
  EXPECT_EQ(int_at(re->Data(0), 196), -1);
  EXPECT_EQ(text_at(re->Data(0), 240, 32), padded("nodata", 32));
  EXPECT_EQ(text_at(re->Data(0), 424, 12), padded("Active", 12));
  EXPECT_EQ(text_at(re->Data(0), 184, 12), padded("Inactive", 12)) << "JSVCOLL41 is no service";
  jsv_jsvsrvd_manager srvd;
  auto d = take_sample(srvd);
  ASSERT_EQ(d->NumDataItems(), 1);
  EXPECT_EQ(int_at(d->Data(0), 212), -1);
  EXPECT_EQ(text_at(d->Data(0), 184, 12), padded("nodata", 12));
  std::string text = trace.Text();
  EXPECT_NE(text.find("Collector service : <JSVCOLL41> is down.(jmbsampl)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("set (SQL server service [MSSQLSERVER] is up now ) "), std::string::npos);
  EXPECT_NE(text.find("Collector Inactive, Collector Initializing"), std::string::npos);
  EXPECT_NE(text.find("Collector Inactive, passing back 1 row (jmbsampl)"), std::string::npos);
  EXPECT_NE(text.find("SQL server down, passing back 1 row (jmbsampl)"), std::string::npos);
}

// The heartbeat row is text without a terminator: the trace shows at most 199 of its bytes.
TEST_F(StatusSampleTest, HeartbeatTraceShowsAtMost199Bytes) {
  ServerUp(true);
  std::string trace_path = jmb_test::make_dir("heartbeat-trace") + "/trace";
  TraceFile trace(trace_path, "UNIT:jsvtable ROWS");
  for (size_t length : {300u, 5u}) {
    std::string beat(length, 'x');
    StartPeer("JSVSRVS empty\nHART4 text=" + beat + "\n");
    jsv_jsvsrvs_manager srvs;
    EXPECT_EQ(take_sample(srvs)->NumDataItems(), 1);
    size_t shown = std::min<size_t>(length, 199);
    std::string line = "cur_hart_ptr->len=" + std::to_string(length) + ", stat=" +
                       std::string(shown, 'x') + ", len=" + std::to_string(shown) +
                       ". (jmbsampl)";
    EXPECT_NE(trace.Text().find(line), std::string::npos) << line << "\n" << trace.Text();
  }
}

}  // namespace
