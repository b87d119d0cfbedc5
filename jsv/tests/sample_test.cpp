// The generic sample routine in this process against a collector peer in another, over the
// real exchange: the header the agent builds, the collector's bytes behind it (gaps too), rows
// of another length than the table's, the logging of failing exchanges and the row traces.
// Offsets in the checks are written out by hand, not taken from the layouts.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <regex>
#include <thread>

#include "peer_fixture.h"
#include "row_pattern.h"
#include "sample.h"

namespace {

using jsv_test::CollectorPeerTest;
using jsv_test::int_at;
using jsv_test::occurrences;
using jsv_test::padded;
using jsv_test::situation;
using jsv_test::take_sample;
using jsv_test::text_at;
using jsv_test::TraceFile;

// Takes samples through the table managers and checks the rows, messages and traces that result.
// Where a collector is needed, StartPeer gives it a scenario that says how to answer for each
// table: with rows from a fixture, with a number of generated rows, with none or not at all. A row
// is a header made by the agent, 88 bytes with sample and row number or 80 without, and behind it
// the collector's bytes. Logging depends on state kept per table between samples, so the order of
// samples within a test matters, and messages are often counted as a difference from an earlier
// reading.
const char* const kProcessSummary =
    "serverid=SRV1\n"
    "hostname=dbhost\n"
    "srvcpupct=7\n"
    "numprocess=42\n"
    "samptime=1251231235959000\n"
    "hex:186:ABCD\n"
    "\n"
    "# the second row\n"
    "serverid=SRV1\n"
    "numprocess=43\n"
    "hex:186:0102\n";

// Built value by value because 0xAB does not fit a signed char, so a braced list of char would not
// compile everywhere. The string carries its length, so a zero byte would not end it.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST_F(CollectorPeerTest, CollectorBytesLandBehindTheHeaderGapsIncluded) {
  StartPeer("JSVPRCS rows=prcs\nJSVLSERR rows=lserr\nJSVLSJBD rows=lsjbd\n",
            {{"prcs", kProcessSummary},
             {"lserr", "agttype=3\nserverid=SRV1\ndbname=master\ndbid=5\nhex:66:EEFF\n"},
             {"lsjbd", "agttype=2\ndbid=9\ndbname=msdb\nsessid=11\nhex:70:1234\n"}});

  jsv_jsvprcs_manager prcs;
  auto p = take_sample(prcs);
  ASSERT_EQ(p->NumDataItems(), 2);
  const char* r1 = p->Data(0);
  EXPECT_EQ(text_at(r1, 88, 32), padded("SRV1", 32));
  EXPECT_EQ(text_at(r1, 120, 64), padded("dbhost", 64));
  EXPECT_EQ(int_at(r1, 184), 7);
  EXPECT_EQ(int_at(r1, 192), 42);
  EXPECT_EQ(text_at(r1, 256, 16), "1251231235959000");
  // The fixture's hex:186 counts from the start of the collector's part: 88 + 186 = 274. With a
  // part of 188 bytes these are the last two of the row.
  EXPECT_EQ(text_at(r1, 274, 2), bytes({0xAB, 0xCD})) << "the two bytes behind pmvalue";
  EXPECT_EQ(int_at(p->Data(1), 192), 43);
  EXPECT_EQ(text_at(p->Data(1), 274, 2), bytes({0x01, 0x02}));

  jsv_jsvlserr_manager lserr;
  auto e = take_sample(lserr);
  ASSERT_EQ(e->NumDataItems(), 1);
  const char* er = e->Data(0);
  EXPECT_EQ(int_at(er, 80), 3) << "agttype right behind the short header";
  EXPECT_EQ(text_at(er, 84, 32), padded("SRV1", 32));
  EXPECT_EQ(text_at(er, 116, 30), padded("master", 30));
  // 80 + 66 = 146. The 30 bytes of dbname end there, and the two gap bytes bring the next integer
  // to 148, a multiple of four. They must arrive as sent, not blanked.
  EXPECT_EQ(text_at(er, 146, 2), bytes({0xEE, 0xFF}));
  EXPECT_EQ(int_at(er, 148), 5);

  jsv_jsvlsjbd_manager lsjbd;
  auto j = take_sample(lsjbd);
  ASSERT_EQ(j->NumDataItems(), 1);
  const char* jr = j->Data(0);
  EXPECT_EQ(int_at(jr, 80), 2);
  EXPECT_EQ(int_at(jr, 116), 9);
  EXPECT_EQ(text_at(jr, 120, 30), padded("msdb", 30));
  // The same kind of gap behind another 30-byte name: 80 + 70 = 150, with the next integer at 152.
  EXPECT_EQ(text_at(jr, 150, 2), bytes({0x12, 0x34}));
  EXPECT_EQ(int_at(jr, 152), 11);
}

TEST_F(CollectorPeerTest, HeaderCarriesNodeNumbersAndTimeStamp) {
  StartPeer("JSVBTCHS count=12\nJSVMEMGR count=2\n");
  // With subsystem and node type empty, the node column holds the host name alone.
  EVX_SetSubsystemId("");
  EVX_SetNodeType("");
  EVX_SetHostname("node-0001x");

  jsv_jsvbtchs_manager btchs;
  auto b = take_sample(btchs);
  ASSERT_EQ(b->NumDataItems(), 12);
  // The rows are expected to equal what the collector sends for count=12. They lie end to end, so
  // row i starts at i * 132.
  auto pattern = exchange_peer::make_rows(12, 132);
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char year[4];
  // tm_year counts from 1900, so 2025 is written as 125: the first three digits of the 16-digit
  // stamp.
  snprintf(year, sizeof year, "%03d", local.tm_year);
  for (int i = 0; i < 12; ++i) {
    const char* row = b->Data(i);
    EXPECT_EQ(text_at(row, 0, 64), padded("node-0001x", 64)) << "a 10-character node, 54 blanks";
    // The sample number at 64 is the same in all twelve rows, while the row number at 68 counts
    // from 1.
    EXPECT_EQ(int_at(row, 64), 1);
    EXPECT_EQ(int_at(row, 68), i + 1);
    std::string stamp = text_at(row, 72, 16);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
    EXPECT_EQ(stamp.substr(0, 3), year);
    EXPECT_EQ(stamp.substr(13), "000");
    EXPECT_EQ(text_at(row, 88, 132), std::string(pattern.data() + i * 132, 132));
  }
  EXPECT_EQ(int_at(b->Data(9), 68), 10) << "the tenth row";

  jsv_jsvmemgr_manager memgr;
  auto m = take_sample(memgr);
  ASSERT_EQ(m->NumDataItems(), 2);
  auto short_pattern = exchange_peer::make_rows(2, 168);
  // The second row is the one checked, so its expected bytes start one row length, 168, into the
  // pattern. This header has no numbers: the stamp follows the node at 64 and the data start at 80
  // instead of 88.
  const char* row = m->Data(1);
  EXPECT_EQ(text_at(row, 0, 64), padded("node-0001x", 64));
  EXPECT_EQ(text_at(row, 64, 3), year) << "the short header's time stamp at 64";
  EXPECT_EQ(text_at(row, 80, 168), std::string(short_pattern.data() + 168, 168));
}

TEST_F(CollectorPeerTest, RowDroppedByTheSituationStillCounts) {
  StartPeer("JSVBTCHS count=3\n");
  jsv_jsvbtchs_manager btchs;
  // Drops the second of three rows. Those that stay keep the numbers 1 and 3, so a row must get
  // its number before the situation decides on it.
  auto b = take_sample(btchs, {situation("ROWNO", INTF_OP_NE, "2")});
  ASSERT_EQ(b->NumDataItems(), 2);
  EXPECT_EQ(int_at(b->Data(0), 68), 1);
  EXPECT_EQ(int_at(b->Data(1), 68), 3);
  EXPECT_EQ(int_at(b->Data(1), 64), 1);
}

TEST_F(CollectorPeerTest, AnswerWithoutRowsGivesNoRows) {
  StartPeer("JSVPROBD empty\n");
  jsv_jsvprobd_manager probd;
  EXPECT_EQ(take_sample(probd)->NumDataItems(), 0);
}

// Rows of another length than the table's part come from a cursor whose INSERT is not the
// table's layout (a width changed, a host variable more): every field after the change would
// be read at another's place. None is shown, and the message file says it once per length.
TEST_F(CollectorPeerTest, RowsOfAnotherLengthAreNotShownAndSaidOnce) {
  // One length below the table's 188 and one above it, since both a short and a long row would put
  // fields in the wrong place.
  struct Case {
    int length;
    const char* said;
  };
  const Case kCases[] = {
      {100, "The collector's rows for table JSVPRCS are 100 bytes long where the table "
            "takes 188: the INSERT of cursor JSVPRCS in the collection file does not give the "
            "table's layout; its rows are not shown"},
      {200, "for table JSVPRCS are 200 bytes long where the table takes 188"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    StartPeer("JSVPRCS rows=prcs lenrow=" + std::to_string(c.length) + "\n",
              {{"prcs", kProcessSummary}});
    jsv_jsvprcs_manager prcs;
    int before = occurrences(Log(), "AIC0008E");
    EXPECT_EQ(take_sample(prcs)->NumDataItems(), 0);
    // The second sample meets the same wrong length and must stay silent, so the count rises by
    // one over both.
    EXPECT_EQ(take_sample(prcs)->NumDataItems(), 0);
    std::string log = Log();
    EXPECT_EQ(occurrences(log, "AIC0008E") - before, 1) << log;
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
  }
  // Rows of the table's length are shown again, and a wrong length after them is said again.
  StartPeer("JSVPRCS rows=prcs\n", {{"prcs", kProcessSummary}});
  jsv_jsvprcs_manager prcs;
  auto p = take_sample(prcs);
  ASSERT_EQ(p->NumDataItems(), 2);
  EXPECT_EQ(int_at(p->Data(1), 192), 43);
  int before = occurrences(Log(), "AIC0008E");
  // Length 200 was already reported in the loop above. A new message here shows that the good
  // sample in between made the agent forget it.
  StartPeer("JSVPRCS rows=prcs lenrow=200\n", {{"prcs", kProcessSummary}});
  EXPECT_EQ(take_sample(prcs)->NumDataItems(), 0);
  EXPECT_EQ(occurrences(Log(), "AIC0008E") - before, 1);
}

TEST_F(CollectorPeerTest, FailingExchangeLogsEverySecondFailurePerTable) {
  // Six samples go unanswered: about six seconds in all instead of three minutes at the fixture's
  // 30 seconds each. Setting the wait ahead of StartPeer works because no collector runs yet that
  // it would have to stop.
  SetWaitTimeout("1");
  StartPeer("JSVDBD silent\nJSVLOCK silent\n");
  jsv_jsvdbd_manager dbd;
  jsv_jsvlock_manager lock;
  // Three failing samples of each, one table after the other: the first and the third of
  // each table are logged; a time-out (20) never adds the pipe line.
  const int expected[] = {1, 1, 0, 0, 1, 1};
  int before = occurrences(Log(), "AIC0003W");
  // Even k samples the first table and odd k the second, so k = 0, 2, 4 gives logged, silent,
  // logged for the first table alone. A flag shared by both tables would give 1, 0, 1, 0, 1, 0
  // instead.
  for (int k = 0; k < 6; ++k) {
    // The cast gives both branches one type; two unrelated manager classes could not share a
    // conditional expression.
    TableManager& m = k % 2 == 0 ? static_cast<TableManager&>(dbd) : lock;
    EXPECT_EQ(take_sample(m)->NumDataItems(), 0);
    int now = occurrences(Log(), "AIC0003W");
    EXPECT_EQ(now - before, expected[k]) << "sample " << k + 1 << " of " << m.TableName();
    before = now;
  }
  EXPECT_EQ(occurrences(Log(), "Share memory time out 20"), 4) << Log();
  EXPECT_EQ(occurrences(Log(), "AIC0004"), 0);
}

TEST_F(CollectorPeerTest, GoodSampleLeavesTheTablesFlag) {
  jsv_jsvdevd_manager devd;
  // A failure waits a second for its answer; the good sample as long as a loaded machine needs.
  auto logged_after_sample = [&](const char* scenario, const char* wait) {
    StartPeer(scenario, {{"devd", "serverid=SRV1\n"}});
    // Must come after StartPeer: stopping the collector of the previous call sets the wait to 60
    // seconds, and a silent scenario would then take a minute.
    SetWaitTimeout(wait);
    int before = occurrences(Log(), "AIC0003W");
    take_sample(devd);
    return occurrences(Log(), "AIC0003W") - before;
  };
  EXPECT_EQ(logged_after_sample("JSVDEVD silent\n", "1"), 1);
  EXPECT_EQ(logged_after_sample("JSVDEVD rows=devd\n", "60"), 0);
  // The first failure set the flag and the good sample did not clear it, so this failure is silent
  // and turns the flag back. That is why the next one is logged again.
  EXPECT_EQ(logged_after_sample("JSVDEVD silent\n", "1"), 0) << "the flag set by the first failure";
  EXPECT_EQ(logged_after_sample("JSVDEVD silent\n", "1"), 1);
}

TEST_F(CollectorPeerTest, ExchangeSwitchedOffLogsNoAnchor) {
  // No collector is started, since without the exchange the sample ends before one could be asked.
  // Unlike the failures of an exchange, this error is logged at both samples and not at every
  // second one.
  env_vars.useshm = "0";
  jsv_jsvstatd_manager statd;
  EXPECT_EQ(take_sample(statd)->NumDataItems(), 0);
  EXPECT_EQ(take_sample(statd)->NumDataItems(), 0);
  std::string log = Log();
  EXPECT_EQ(occurrences(log, "AIC0001E"), 2) << log;
  EXPECT_EQ(occurrences(log, "Error Initting IPC anchor \n"), 2) << log;
}

TEST_F(CollectorPeerTest, ErrorBelowTwentyAddsBothPipes) {
  // A real anchor with its error fields filled in by hand, so the logging can be checked without a
  // collector or a failing exchange.
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  ASSERT_NE(anchor, nullptr);
  // The pipe line belongs to errors below 20. The two pipe states differ, so exchanging collector
  // and agent in the message would show.
  anchor->error = 8;
  strcpy(anchor->error_text, "No memory available");
  anchor->coll_pipe_status = 3;
  anchor->agent_pipe_status = 5;
  jsv::TableState& state = jsv::Member<jsv::JSVJOBS>::state;
  // Of two failures in a row exactly one is logged, whichever way the table's flag stood before,
  // and the flag ends as it began. The state is static and outlives this test, so that matters to
  // later ones.
  jsv::log_exchange_error(state, *anchor);
  jsv::log_exchange_error(state, *anchor);
  JMBCOMM("term", anchor);
  std::string log = Log();
  EXPECT_EQ(occurrences(log, "No memory available 8\n"), 1) << log;
  EXPECT_EQ(occurrences(log, "AIC0004I"), 1);
  EXPECT_EQ(occurrences(log, "(3) COL (5) AGT\n"), 1) << log;
}

TEST_F(CollectorPeerTest, RowTracesAreTheRoutinesOwn) {
  TraceFile trace(jmb_test::scratch_dir() + "/rows.trc", "ALL");
  StartPeer("JSVSCFG rows=scfg\n",
            {{"scfg", "serverid=SRV1\nconfigname=max memory\nconfigval=2048\n\n"
                      "serverid=SRV1\nconfigname=min memory\n"}});
  jsv_jsvscfg_manager scfg;
  // Keeps the first row and drops the second, so that one sample writes both the trace of an added
  // row and that of a row not added.
  auto s = take_sample(scfg, {situation("CONFIGNAME", INTF_OP_NE, "min memory")});
  ASSERT_EQ(s->NumDataItems(), 1);
  // Adds the lines that begin with tabs. They show the object's own rows, so just the kept one,
  // with configval filled to 12 characters: 2048 and eight blanks.
  s->PrintSelf();
  std::string t = trace.Text();
  // The texts are compared letter for letter, spelling included, so a changed trace text has to be
  // changed here too. Their order is not checked.
  for (const char* line : {
           "jsv_jsvscfg_agent::TakeSample(",
           ") Entered JSVSCFG TakeSample. (jmbsampl)\n",
           ") Collector ROWS=2,  (jmbsampl)\n",
           ") ----------- Row #1 data ------- (jmbsampl)\n",
           ") ----------- Row #2 data ------- (jmbsampl)\n",
           ") sampleno=1 (offest=64)\n",
           ") rowno=2 (offest=68)\n",
           ") configname=\"max memory                    \"(offest=184)\n",
           ") Add collected row into agent object. (jmbsampl)\n",
           ") Collected row NOT added into agent object. (jmbsampl)\n",
           ") Passing row 0 to InsertRow().\n",
           "jsv_jsvscfg_base::PrintSelf(",
           "\t\tcount=1, allocated=1, allocSize=1\n",
           "\t\tconfigval=\"2048        \"\n",
           "\t\trowno=1\n",
       })
    EXPECT_GE(occurrences(t, line), 1) << "missing: " << line << "\n" << t;
  // Matched as patterns because the number in parentheses is not one the test can fix.
  for (const char* flow : {R"(jsvtable jsv_jsvscfg_agent::TakeSample\(\d+\) Entry\n)",
                           R"(jsvtable jsv_jsvscfg_agent::TakeSample\(\d+\) Exit\n)",
                           R"(jsvtable jsv_jsvscfg_base\(\d+\) Entry\n)"})
    EXPECT_TRUE(std::regex_search(t, std::regex(flow))) << "missing: " << flow;
}

TEST_F(CollectorPeerTest, NoAnswerIsTracedWithTheExchangeError) {
  SetWaitTimeout("1");
  TraceFile trace(jmb_test::scratch_dir() + "/none.trc", "ROWS");
  StartPeer("JSVJOBD silent\n");
  jsv_jsvjobd_manager jobd;
  EXPECT_EQ(take_sample(jobd)->NumDataItems(), 0);
  EXPECT_EQ(occurrences(trace.Text(), ") Share memory time out.  (jmbsampl)\n"), 1)
      << trace.Text();
}

TEST_F(CollectorPeerTest, SamplesOnSeveralThreadsGetTheirOwnRows) {
  StartPeer("JSVLOKSU count=5\nJSVJOBS count=7\nJSVWLGS count=9\nJSVRPOOL count=11\n");
  jsv_jsvloksu_manager loksu;
  jsv_jsvjobs_manager jobs;
  jsv_jsvwlgs_manager wlgs;
  jsv_jsvrpool_manager rpool;
  // The row counts differ from table to table, so an answer that reached the wrong thread shows in
  // the count already. The header is 88 or 80 bytes depending on the table, and part is the length
  // of the collector's bytes in each row.
  struct Case {
    TableManager* manager;
    int rows;
    int header;
    int part;
  } cases[] = {{&loksu, 5, 88, 176}, {&jobs, 7, 88, 152}, {&wlgs, 9, 80, 540},
               {&rpool, 11, 80, 552}};
  // The threads only count what is wrong; the one check is made after they have ended.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (const Case& c : cases)
    threads.emplace_back([&wrong, c] {
      auto pattern = exchange_peer::make_rows(c.rows, c.part);
      for (int round = 0; round < 5; ++round) {
        auto object = take_sample(*c.manager);
        // The loop below runs to the expected count, so with fewer rows it would ask for rows that
        // are not there. A wrong count is one error and ends the round.
        if (object->NumDataItems() != c.rows) {
          ++wrong;
          continue;
        }
        for (int i = 0; i < c.rows; ++i)
          if (text_at(object->Data(i), c.header, c.part) !=
              std::string(pattern.data() + static_cast<size_t>(i) * c.part, c.part))
            ++wrong;
      }
    });
  // The threads use the managers and the counter of this function, so they must end before it
  // reads the result and returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
