// The system-monitor computations over monitor counters in cursors built by hand: lines worked
// out by hand for the caches, the engines and the task switches, the number of values and
// lines of the others, the interval across midnight, a missing transaction count, names that
// must match exactly, and a computation read by a cursor through the script exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "coll_edit.h"
#include "coll_fetch.h"
#include "coll_startup.h"
#include "ctl_support.h"
#include "dict_ctl.h"
#include "jmbcoll.h"
#include "jmbexout.h"
#include "jmbstr.h"
#include "jmbuexe.h"
#include "jsbsmon.h"
#include "rows_support.h"
#include "unit_support.h"

namespace {

using coll_test::hand_cursor;
using coll_test::hand_row;
using coll_test::LogMark;

std::string right(const std::string& text, size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

struct Counter {
  const char* group;
  const char* name;
  int value;
};

// The input cursors of the computations.
struct Monitor {
  curs* sysmon = hand_cursor("SYSMON", {{"GROUPNAME", 1, 20}, {"FLDNAME", 1, 40}, {"FLDVALUE", 2, 10}});
  curs* jsbv = hand_cursor("JSBV", {{"STARTTIME", 2, 10}, {"STOPTIME", 2, 10}});
  void Add(const std::vector<Counter>& counters) {
    for (const Counter& c : counters)
      hand_row(sysmon, {c.group, c.name, right(std::to_string(c.value), 10)});
    sysmon->current_row = sysmon->last_row;
  }
  void Interval(int start, int stop) {
    hand_row(jsbv, {right(std::to_string(start), 10), right(std::to_string(stop), 10)});
    jsbv->current_row = jsbv->last_row;
  }
  static curs* Single(const char* name, const std::vector<coll_test::ColumnSpec>& columns,
                      const std::vector<std::vector<std::string>>& rows) {
    curs* c = hand_cursor(name, columns);
    for (const auto& r : rows) hand_row(c, r);
    c->current_row = c->last_row;
    return c;
  }
};

std::vector<std::string> lines_of(r_exec_chain* chain) {
  std::vector<std::string> lines;
  for (r_exec_chain* l = chain; l != nullptr; l = l->next) lines.emplace_back(l->text);
  free_exec_chain(chain);
  return lines;
}

// The values of a line, each taken from between its TABs.
std::vector<std::string> values_of(const std::string& line) {
  std::vector<std::string> values;
  for (size_t at = 0; at < line.size();) {
    EXPECT_EQ(line[at], '\t') << line;
    size_t end = line.find('\t', at + 1);
    if (end == std::string::npos) break;
    values.push_back(line.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return values;
}

std::string f(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}
std::string d(const char* format, int value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Rate, per transaction, count and (when given) share in a computation's formats.
std::vector<std::string> counter(const char* rate, double r, double per, int count,
                                 double share = -1) {
  std::vector<std::string> v = {f(rate, r), f(rate, per), d("%7d", count)};
  if (share >= 0) v.push_back(f(rate, share));
  return v;
}

void append(std::vector<std::string>* to, const std::vector<std::string>& more) {
  to->insert(to->end(), more.begin(), more.end());
}

struct SysmonTest : ::testing::Test {
  coll_test::CursorListGuard guard;
  Monitor m;
  void SetUp() override { m.Interval(1000, 1010); }
  void TearDown() override { coll_detail::forget_sysmon_memory(); }
  void Transactions(int count) { m.Add({{"access", "xacts", count}}); }
};

TEST_F(SysmonTest, CachesEachWithTheirOwnGrabs) {
  Transactions(5);
  Monitor::Single("CACHEMAP", {{"CACHENAME", 1, 40}, {"BUFFERNAME", 1, 20}},
                  {{"default data cache", "buffer_0"}, {"big cache", "buffer_1"}});
  m.Add({{"buffer_0", "bufsearch_calls", 200}, {"buffer_0", "bufsearch_finds", 150},
         {"buffer_0", "bufunkeep_lru", 30},    {"buffer_0", "bufunkeep_mru", 10},
         {"buffer_0", "prefetch_req", 40},     {"buffer_0", "prefetch_as_requested", 20},
         {"buffer_0", "prefetch_page_realigned", 10}, {"buffer_0", "bufgrab_16k", 60},
         {"buffer_0", "bufgrab_ref_16K", 30},  {"buffer_0", "bufgrab_dirty_16k", 0},
         {"buffer_1", "bufsearch_calls", 100}, {"buffer_1", "bufsearch_finds", 80},
         {"buffer_1", "bufunkeep_lru", 6},     {"buffer_1", "bufunkeep_mru", 4},
         {"buffer_1", "prefetch_req", 10},     {"buffer_1", "prefetch_as_requested", 5},
         {"buffer_1", "prefetch_page_realigned", 3}, {"buffer_1", "bufgrab_32k", 40},
         {"buffer_1", "bufgrab_ref_32K", 20},  {"buffer_1", "bufgrab_dirty_32k", 0}});
  auto lines = lines_of(run_sysmon_proc("JSBCACD"));
  ASSERT_EQ(lines.size(), 2u);
  const char* r = "%5.1f";
  // span 10 s, 5 transactions; the large-pool grabs of a cache are its own.
  std::vector<std::string> first = {"default data cache"};
  for (const auto& v : {counter(r, 20, 40, 200), counter(r, 15, 30, 150, 75), counter(r, 5, 10, 50, 25),
                        counter(r, 3, 6, 30, 75), counter(r, 1, 2, 10, 25), counter(r, 3, 6, 30, 75),
                        counter(r, 1, 2, 10, 25), counter(r, 9, 18, 90), counter(r, 3, 6, 30, 100.0f / 3)})
    append(&first, v);
  std::vector<std::string> second = {"big cache"};
  for (const auto& v : {counter(r, 10, 20, 100), counter(r, 8, 16, 80, 80), counter(r, 2, 4, 20, 20),
                        counter(r, 0.6, 1.2, 6, 60), counter(r, 0.4, 0.8, 4, 40), counter(r, 0.8, 1.6, 8, 80),
                        counter(r, 0.2, 0.4, 2, 20), counter(r, 6, 12, 60), counter(r, 2, 4, 20, 100.0f / 3)})
    append(&second, v);
  EXPECT_EQ(values_of(lines[0]), first);
  EXPECT_EQ(values_of(lines[1]), second);
  EXPECT_EQ(first.size(), 35u);
}

TEST_F(SysmonTest, EnginesRowByRow) {
  Transactions(5);
  Monitor::Single("SYSCCONF", {{"NUMENG", 2, 4}}, {{"   2"}});
  Monitor::Single("ENGINFO", {{"EngineNumber", 2, 4}, {"Connections", 2, 4}}, {{"   0", "   3"}, {"   1", "   4"}});
  const char* names[] = {"clock_ticks", "cpu_ticks", "engine_sleeps", "context_switches",
                         "max_outstanding_AIOs_engine", "total_dpoll_completed_aios",
                         "no_packets_received", "no_bytes_received", "no_packets_sent", "no_bytes_sent"};
  const int e0[] = {100, 25, 10, 40, 2, 7, 30, 3000, 20, 2000};
  const int e1[] = {100, 75, 30, 60, 3, 8, 70, 7000, 80, 8000};
  for (int i = 0; i < 10; ++i) m.Add({{"engine_0", names[i], e0[i]}, {"engine_1", names[i], e1[i]}});
  auto lines = lines_of(run_sysmon_proc("JSBENGD"));
  ASSERT_EQ(lines.size(), 2u);
  const char* r = "%7.1f";
  std::vector<std::string> first = {"engine_0", d("%7d", 10), d("%7d", 5), d("%7d", 75), d("%7d", 25)};
  for (const auto& v : {counter(r, 1, 2, 10, 25), counter(r, 4, 8, 40, 40)}) append(&first, v);
  append(&first, {d("%7d", 2), d("%7d", 7)});
  for (const auto& v : {counter(r, 3, 6, 30, 30), counter(r, 300, 600, 3000, 30),
                        counter(r, 2, 4, 20, 20), counter(r, 200, 400, 2000, 20)})
    append(&first, v);
  first.push_back(d("%14d", 0));
  EXPECT_EQ(values_of(lines[0]), first);
  EXPECT_EQ(values_of(lines[1])[4], d("%7d", 75)) << "busy of engine 1";
  EXPECT_EQ(values_of(lines[1]).back(), d("%14d", 1));
}

// Every counter a task-switch cause reads, at 0 unless given.
void switch_counters(Monitor& m, const std::vector<Counter>& given) {
  const Counter zeros[] = {
      {"kernel", "yields", 0}, {"cache", "bufread_read_waits", 0}, {"disk", "write_waits", 0},
      {"disk", "my_start_waits_log", 0}, {"lock", "waited_EX_TAB", 0}, {"lock", "waited_EX_ADDR", 0},
      {"latch", "waited_EX_LATCH", 0}, {"xls", "log_lock_waited", 0}, {"xls", "plc_lock_waits", 0},
      {"xls", "my_other_waits_log", 0}, {"xls", "last_log_page_writes", 0},
      {"cache", "changing_state_waits", 0}, {"disk_0", "p_misses", 0},
      {"network", "total_packets_received", 0}, {"network", "total_packets_sent", 0},
      {"sysind", "ind_bufguess_x", 0}};
  for (const Counter& z : zeros) {
    bool replaced = false;
    for (const Counter& g : given)
      if (std::strcmp(g.name, z.name) == 0) replaced = true;
    if (!replaced) m.Add({z});
  }
  m.Add(given);
}

TEST_F(SysmonTest, TaskSwitchCausesAboveTheTotalLeaveNoOtherCauses) {
  Transactions(5);
  m.Add({{"engine_0", "context_switches", 40}, {"engine_1", "context_switches", 60}});
  switch_counters(m, {{"kernel", "yields", 30}, {"cache", "bufread_read_waits", 50},
                      {"disk", "write_waits", 40}});
  auto lines = lines_of(run_sysmon_proc("JSBTSKD"));
  ASSERT_EQ(lines.size(), 16u);
  const char* r = "%5.1f";
  auto line = [&](const char* label, std::vector<std::string> v) {
    v.insert(v.begin(), label);
    return v;
  };
  std::vector<std::string> total = line("Total Task Switches", counter(r, 12, 24, 120));
  total.push_back(d("%7d", 100));
  EXPECT_EQ(values_of(lines[0]), total);
  EXPECT_EQ(values_of(lines[1]), line("Voluntary Yields", counter(r, 3, 6, 30, 25)));
  EXPECT_EQ(values_of(lines[2]), line("Cache Search Misses", counter(r, 5, 10, 50, 5000.0f / 120)));
  EXPECT_EQ(values_of(lines[3]), line("System Disk Writes", counter(r, 4, 8, 40, 4000.0f / 120)));
  EXPECT_EQ(values_of(lines[14]), line("SYSINDEXES Lookup", counter(r, 0, 0, 0, 0)));
  EXPECT_EQ(values_of(lines[15]), line("Other Causes", counter(r, 0, 0, 0, 0)));
}

TEST_F(SysmonTest, EachComputationGivesItsLinesAndValues) {
  Transactions(5);
  Monitor::Single("SYSCCONF", {{"NUMENG", 2, 4}}, {{"   1"}});
  m.Add({{"engine_0", "clock_ticks", 10}, {"engine_0", "cpu_ticks", 5}});
  struct Case {
    const char* name;
    size_t lines;
    size_t values;  // of the first line
  };
  const Case cases[] = {{"JSBCACS", 1, 34}, {"JSBENGS", 1, 13}, {"JSBLOGS", 1, 7},
                        {"JSBLCKD", 10, 17}, {"JSBLOGD", 12, 5}, {"JSBSQLD", 11, 5},
                        {"JSBTSK2", 17, 5},  {"JSBLCKS", 1, 22}};
  for (const Case& c : cases) {
    auto lines = lines_of(run_sysmon_proc(c.name));
    ASSERT_EQ(lines.size(), c.lines) << c.name;
    EXPECT_EQ(values_of(lines[0]).size(), c.values) << c.name;
  }
}

TEST_F(SysmonTest, IntervalAcrossMidnightAndNoTransactionCount) {
  curs* jsbv = find_cursor("JSBV");
  jsbv->current_row = nullptr;
  coll_test::hand_row(jsbv, {right("2000", 10), right("1200", 10)});
  jsbv->current_row = jsbv->last_row;
  Monitor::Single("SYSCCONF", {{"NUMENG", 2, 4}}, {{"   1"}});
  m.Add({{"engine_0", "clock_ticks", 10}, {"engine_0", "cpu_ticks", 5}});
  LogMark log;
  auto lines = lines_of(run_sysmon_proc("JSBENGS"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(values_of(lines[0])[1], d("%7d", 85600));
  EXPECT_EQ(values_of(lines[0])[2], d("%7d", 1)) << "no xacts row counts as 1";
  EXPECT_NE(log.Text().find("to get a FLDVALUE for xacts: assuming 1"), std::string::npos);
  // Per transaction equals the count.
  auto cache = values_of(lines_of(run_sysmon_proc("JSBCACS"))[0]);
  EXPECT_EQ(std::stod(cache[1]), std::stod(cache[2]));
}

TEST_F(SysmonTest, NamesMatchExactlyAndNoEnginesGiveNoLines) {
  LogMark log;
  EXPECT_EQ(run_sysmon_proc("jsbcacd"), nullptr);
  EXPECT_NE(log.Text().find("SMON010E"), std::string::npos) << log.Text();
  Monitor::Single("SYSCCONF", {{"NUMENG", 2, 4}}, {{"   0"}});
  Transactions(5);
  EXPECT_EQ(run_sysmon_proc("JSBENGD"), nullptr);
  EXPECT_NE(log.Text().find("0 engines"), std::string::npos);
}

// A cursor that reads a computation through the script exit.
TEST(SysmonThroughTheScriptExit, CursorTakesTheLinesAndAnUnknownNameGivesNone) {
  coll_test::CtlFiles files;
  coll_test::CursorListGuard guard;
  if (work_buff == nullptr) work_buff = static_cast<char*>(MEM_ALLOC(sizeof_work_buff));
  std::string dict;
  for (int i = 1; i <= 7; ++i) dict += "name L" + std::to_string(i) + ";\ntype INTEGER;\n";
  files.Write("dict", dict + "end;\n");
  ASSERT_EQ(parse_dict_ctl(), 0);
  const std::string columns = "L1, L2, L3, L4, L5, L6, L7";
  auto cursor = [&](const char* name, const char* script) {
    return std::string("cursor ") + name + ";\nINSERT INTO x (" + columns +
           ") VALUES (:L1, :L2, :L3, :L4, :L5, :L6, :L7);\nfetch_exit fetchxi1;\nscript stats " +
           script + ";\ninsert_select SELECT " + columns + " FROM X;\ninterval 60;\nlimit 5;\n";
  };
  files.Write("coll", cursor("LOGS", "JSBLOGS") + cursor("LOWER", "jsbcacd") + "end;\n");
  coll_detail::set_stop_throws(true);
  ASSERT_EQ(load_collection(), 0);
  Monitor m;
  m.Add({{"xls", "plc_maxused", 7}, {"buffer_0", "log_page_writes", 11},
         {"access", "log_page_allocations", 13}, {"xls", "plc_logrecs", 17},
         {"xls", "plc_flush_full", 19}, {"xls", "plc_lock_calls", 23}, {"xls", "log_lock_granted", 29},
         {"xls", "log_lock_waited", 31}});
  int32_t total = 0;
  ASSERT_EQ(prep_l_fetch(find_cursor("LOGS"), "20261214120000", &total), 0);
  curs* logs = find_cursor("LOGS");
  ASSERT_EQ(logs->row_count, 1);
  std::string row(logs->last_row->text, logs->length);
  std::string expected;
  for (int v : {7, 11, 13, 17, 19, 23, 60}) expected += right(std::to_string(v), 21) + '\0';
  expected.pop_back();
  EXPECT_EQ(row, expected);
  EXPECT_EQ(logs->rc, 100);
  LogMark log;
  EXPECT_EQ(prep_l_fetch(find_cursor("LOWER"), "20261214120000", &total), 0);
  EXPECT_EQ(find_cursor("LOWER")->row_count, 0);
  EXPECT_EQ(find_cursor("LOWER")->rc, -1);
  EXPECT_EQ(std::string(find_cursor("LOWER")->rc_text, RC_TEXT_SIZE), std::string(14, ' ') + "-1");
  EXPECT_NE(log.Text().find("SMON010E"), std::string::npos);
  // Parameters of the script exit beyond 15,999 characters stop it before anything runs.
  curs* lower = find_cursor("LOWER");
  MEM_FREE(lower->script);
  lower->script = str_dup(("stats " + std::string(16000, 'p')).c_str());
  LogMark wide;
  EXPECT_EQ(prep_l_fetch(lower, "20261214120000", &total), 1);
  EXPECT_NE(wide.Text().find("QDR4017E"), std::string::npos);
  EXPECT_EQ(wide.Text().find("SMON010E"), std::string::npos);
  coll_detail::set_stop_throws(false);
  coll_detail::forget_sysmon_memory();
  free_dict_entries();
}

}  // namespace
