// The four server tables: the services they ask about, the reason traced for a failed
// exchange, every kind of status row, and samples in this process against the collector
// peer with SQL Server's service up (a pid file naming this process) or down. Offsets are
// written out by hand, not taken from the layouts.
#include <gtest/gtest.h>
#include <unistd.h>

#include "jmbsvc.h"
#include "peer_fixture.h"
#include "registry.h"
#include "services.h"
#include "status_tables.h"
#include "table_loader.h"
#include "winreg.h"

namespace {

using jsv_test::CollectorPeerTest;
using jsv_test::int_at;
using jsv_test::padded;
using jsv_test::take_sample;
using jsv_test::text_at;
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
    const char* collector;
    const char* server;
  } cases[] = {
      {nullptr, nullptr, "INST1", "JSVCOLL0", "MSSQLSERVER"},
      {"3", "0", "INST1", "JSVCOLL3", "MSSQLSERVER"},
      {"x3", "1", "INST1", "JSVCOLL0", "MSSQL$INST1"},
      {"12", "2", nullptr, "JSVCOLL12", "MSSQL$"},
  };
  for (const Case& c : cases) {
    for (auto [name, value] : {std::pair{"COLL_SERVICENUMBER", c.number},
                               std::pair{"JSV_NAMED_INSTANCE", c.named},
                               std::pair{"COLL_SERVERID", c.serverid}}) {
      if (value) jut::set_env(name, value);
      else jut::unset_env(name);
    }
    jsv::ServiceNames names = jsv::service_names();
    EXPECT_STREQ(names.collector, c.collector);
    EXPECT_STREQ(names.server, c.server);
  }
  jut::set_env("JSV_NAMED_INSTANCE", "1");
  jut::set_env("COLL_SERVERID", std::string(400, 'S'));
  EXPECT_EQ(strlen(jsv::service_names().server), 255u) << "cut to 255";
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
      {&jsv::kSrvreStatus, StatusRow::no_answer, {true, false}, 0, 232,
       {{184, 12, "Active"}, {424, 12, "Inactive"}, {820, 384, "nodata"}}},
      {&jsv::kSrvrStatus, StatusRow::exchange_error, {true, true}, -1, 232,
       {{196, 8, "Active"}, {184, 12, "nodata"}, {204, 12, "nodata"}, {216, 16, "nodata"}}},
      {&jsv::kSrvrStatus, StatusRow::no_answer, {false, false}, 0, 236, {{196, 8, "Unknown"}}},
      {&jsv::kSrvsStatus, StatusRow::server_down, {true, false}, -1, 220,
       {{196, 12, "Inactive"}, {208, 12, "Active"}, {184, 12, "SQL Server"}, {272, 1, " "},
        {273, 1, " "}, {396, 16, "15.0.2000.5"}, {244, 8, "15.0.200"}}},
      {&jsv::kSrvsStatus, StatusRow::no_answer, {true, true}, 0, 416, {{196, 12, "Active"}}},
      {&jsv::kSrvsStatus, StatusRow::heartbeat_anchor_failure, {true, true}, 0, 276, {}},
      {&jsv::kSrvsStatus, StatusRow::heartbeat_missing, {false, true}, -1, 392,
       {{208, 12, "Inactive"}}},
      {&jsv::kSrvsStatus, StatusRow::heartbeat, {true, true}, -1, 252, {}},
      {&jsv::kSrvdStatus, StatusRow::anchor_failure, {false, true}, -1, 212,
       {{204, 8, "Active"}, {184, 12, "nodata"}, {196, 8, "nodata"}, {236, 16, "nodata"},
        {256, 64, "nodata"}, {324, 8, "nodata"}, {332, 8, "nodata"}, {380, 192, "nodata"},
        {572, 16, "nodata"}}},
      {&jsv::kSrvdStatus, StatusRow::no_answer, {true, false}, 0, 376, {{204, 8, "Inactive"}}},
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
  // One time text in TIMESTAMP and SAMPTIME; the gap of JSVSRVS keeps the fill.
  char row[jsv::kMaxStatusRowSize];
  jsv::build_status_row(jsv::kSrvsStatus, StatusRow::no_answer, {true, true}, row);
  EXPECT_EQ(text_at(row, 72, 16), text_at(row, 256, 16));
  EXPECT_EQ(text_at(row, 274, 2), std::string(2, '\0'));
  jut::unset_env("COLL_DBVERSION");
  jsv::build_status_row(jsv::kSrvsStatus, StatusRow::heartbeat, {true, true}, row);
  EXPECT_EQ(text_at(row, 396, 16), std::string(16, ' '));
  EXPECT_EQ(text_at(row, 244, 8), std::string(8, ' '));
  EXPECT_EQ(text_at(row, 274, 2), std::string(2, '\xff'));
  env_vars.serverid = serverid;
  env_vars.hostname = hostname;
}

// Samples against the collector peer; SQL Server's service is an entry whose pid file names
// this process while the server is meant to run.
class StatusSampleTest : public CollectorPeerTest {
 protected:
  void SetUp() override {
    CollectorPeerTest::SetUp();
    jut::unset_env("JSV_NAMED_INSTANCE");
    jut::set_env("COLL_SERVICENUMBER", "41");
    pid_file_ = jmb_test::make_dir("server") + "/server.pid";
    std::string path = std::string(win::kServicesKey) + "\\MSSQLSERVER";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "PidFile", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(pid_file_.c_str()),
                             static_cast<DWORD>(pid_file_.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void ServerUp(bool up) {
    if (up) jmb_test::write_file(pid_file_, std::to_string(getpid()) + "\n");
    else unlink(pid_file_.c_str());
    ASSERT_EQ(check_service_status("MSSQLSERVER") != 0, up);
  }
  std::string Journal() { return jmb_test::read_file(journal_); }
  std::string pid_file_;
};

TEST_F(StatusSampleTest, NoAnchorGivesEveryTableItsAnchorFailureRow) {
  ServerUp(false);
  env_vars.useshm = "0";
  TableManager* managers[] = {new jsv_jsvsrvre_manager, new jsv_jsvsrvr_manager,
                              new jsv_jsvsrvs_manager, new jsv_jsvsrvd_manager};
  const int status_offsets[] = {424, 196, 196, 204};
  const int integer_offsets[] = {196, 232, 220, 212};
  for (size_t i = 0; i < std::size(managers); ++i) {
    auto object = take_sample(*managers[i]);
    ASSERT_EQ(object->NumDataItems(), 1) << managers[i]->TableName();
    const char* row = object->Data(0);
    EXPECT_EQ(text_at(row, status_offsets[i], 7), "Unknown") << managers[i]->TableName();
    EXPECT_EQ(int_at(row, integer_offsets[i]), -1) << managers[i]->TableName();
    delete managers[i];
  }
  env_vars.useshm = nullptr;
  std::string log = Log();
  size_t n = 0;
  for (size_t at = log.find("Error Initting IPC anchor \n"); at != std::string::npos;
       at = log.find("Error Initting IPC anchor \n", at + 1))
    ++n;
  EXPECT_EQ(n, 4u) << log;
}

TEST_F(StatusSampleTest, ServerDownSkipsTheCollectorForServerStatisticsOnly) {
  StartPeer("JSVSRVS empty\nJSVSRVD rows=d\n", {{"d", "serverid=SRV9\nsrvtype=SQL Server\n"}});
  ServerUp(false);
  jsv_jsvsrvs_manager srvs;
  auto s = take_sample(srvs);
  ASSERT_EQ(s->NumDataItems(), 1);
  EXPECT_EQ(text_at(s->Data(0), 196, 12), padded("Unknown", 12));
  EXPECT_EQ(int_at(s->Data(0), 220), -1);
  jsv_jsvsrvd_manager srvd;
  auto d = take_sample(srvd);
  ASSERT_EQ(d->NumDataItems(), 1);
  EXPECT_EQ(text_at(d->Data(0), 88, 32), padded("SRV9", 32)) << "the collector's row";
  std::string journal = Journal();
  EXPECT_EQ(journal.find("JSVSRVS"), std::string::npos) << journal;
  EXPECT_NE(journal.find("JSVSRVD"), std::string::npos) << journal;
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
  EXPECT_EQ(int_at(d->Data(0), 212), 0);
  EXPECT_EQ(text_at(d->Data(0), 184, 12), padded("nodata", 12));
  std::string text = trace.Text();
  EXPECT_NE(text.find("Collector service : <JSVCOLL41> is down.(jmbsampl)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("set (SQL server service [MSSQLSERVER] is up now ) "), std::string::npos);
  EXPECT_NE(text.find("Collector Inactive, Collector Initializing"), std::string::npos);
  EXPECT_NE(text.find("Collector Inactive, passing back 1 row (jmbsampl)"), std::string::npos);
  EXPECT_NE(text.find("SQL server down, passing back 1 row (jmbsampl)"), std::string::npos);
}

TEST_F(StatusSampleTest, EmptyAnswersAndTheHeartbeat) {
  ServerUp(true);
  struct Case {
    const char* heartbeat;
    int rows;
    int32_t integer;
  } cases[] = {{"HART4 text=1 1", 1, -1}, {"HART4 empty", 0, 0}, {"HART4 silent", 1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heartbeat);
    StartPeer(std::string("JSVSRVS empty\nJSVSRVR empty\n") + c.heartbeat + "\n");
    SetWaitTimeout("2");
    jsv_jsvsrvs_manager srvs;
    auto s = take_sample(srvs);
    ASSERT_EQ(s->NumDataItems(), c.rows);
    if (c.rows) {
      EXPECT_EQ(text_at(s->Data(0), 196, 12), padded("Active", 12));
      EXPECT_EQ(int_at(s->Data(0), 220), c.integer);
    }
    jsv_jsvsrvr_manager srvr;
    EXPECT_EQ(take_sample(srvr)->NumDataItems(), 0) << "an empty answer is no missing one";
    std::string journal = Journal();
    size_t own = journal.find("JSVSRVS"), beat = journal.find("HART4");
    EXPECT_TRUE(own != std::string::npos && beat != std::string::npos && own < beat) << journal;
    SetWaitTimeout("30");
  }
}

}  // namespace
