// The counter getters on fixture performance data: their exact texts, values and names that
// never get cut, counters that are missing, the named instance's keys, and the command
// results of their failures.
#include <gtest/gtest.h>

#include <functional>

#include "jmbutil.h"
#include "jut.h"
#include "ntreg_internal.h"
#include "ntreg_objects.h"
#include "ntreg_support.h"

using ntreg_test::builtin_fixture;
using ntreg_test::BuiltinObject;
using ntreg_test::getter_objects;
using ntreg_test::log_text;
using ntreg_test::row_values;
using ntreg_test::use_fixture;

namespace {

// A getter's text ("<none>" for none), freed.
std::string take(char* text) {
  std::string out = text != nullptr ? text : "<none>";
  mem_free(text, __FILE__, __LINE__, "test");
  return out;
}

struct Getter {
  const char* name;
  std::function<std::string()> text;
};

const Getter kBufferCache{"buffer cache", [] { return take(ntreg_get_buffer_cache_counters()); }};
const Getter kLogouts{"logouts", [] { return take(ntreg_get_logouts_counter()); }};
const Getter kEscalations{"lock escalations",
                          [] { return take(ntreg_get_lock_escalations_counter()); }};
const Getter kMemory{"memory", [] { return take(ntreg_get_memory_counters()); }};
const Getter kBatch{"batch", [] { return take(ntreg_get_batch_counters()); }};
const Getter kMirroring{"mirroring", [] { return std::string(ntreg_get_mirroring_counters()); }};
const Getter kWorkload{"workload groups", [] { return take(ntreg_get_workload_group_counters()); }};
const Getter kPools{"resource pools", [] { return take(ntreg_get_resource_pool_counters()); }};
const Getter kJobs{"jobs", [] { return take(ntreg_get_job_counters()); }};

Getter lock(const std::string& name) {
  return {"lock instance", [name] { return take(ntreg_lock_counters_text(name.c_str())); }};
}
Getter database(const std::string& name) {
  return {"database", [name] { return take(ntreg_database_counters_text(name.c_str())); }};
}

struct TextCase {
  Getter getter;
  std::string expected;
};

void expect_texts(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.getter.text(), c.expected) << c.getter.name;
  }
}

// Fields of a value pattern: "V" the given value, "0" a zero, joined by TAB.
std::string fields(const std::string& pattern, const std::string& value) {
  std::string text;
  for (char p : pattern) {
    if (!text.empty()) text += '\t';
    text += p == 'V' ? value : "0";
  }
  return text;
}

class Getters : public testing::Test {
 protected:
  void SetUp() override {
    ntreg_test::open_log();
    jut::unset_env("JSV_NAMED_INSTANCE");
    jut::unset_env("COLL_SERVERID");
  }
  // Fixture data, an empty title map and no command result.
  void Use(const std::string& fixture) {
    use_fixture(fixture);
    ntreg_cleanup(2);
    ntreg::detail::clear_command_result();
  }
};

TEST_F(Getters, TextsInTheirLayouts) {
  Use(builtin_fixture(getter_objects()));
  expect_texts({
      {kBufferCache, "310\t320\t630"},  // the memory manager's free memory, row 63
      {kLogouts, "400"},
      {kEscalations, "900"},
      // the memory list passes over row 63 (free memory)
      {kMemory, "620\t" + row_values(64, 76, 0)},
      // in the list's order, not the rows'
      {kBatch, "1490\t1510\t1520\t1530\t1540\t1550\t1570\t1560\t1500"},
      {lock("Page"), "\t451\t461\t471\t421\t431\t441"},
      {lock("KEY"), "\t452\t462\t472\t422\t432\t442"},
      {lock("*"), "\t450\t460\t470\t420\t430\t440"},
      {lock("Table"), "<none>"},
      {database("MASTER"), "\t491\t501\t511\t521\t581\t591\t561\t601"},
      {database("*"), "\t490\t500\t510\t520\t580\t590\t560\t600"},
      // "_total" left out; every row keeps its final TAB
      {kMirroring,
       "->sales\t" + row_values(92, 112, 1) + "\t->hr\t" + row_values(92, 112, 2) + "\t"},
      // keys that are not their titles' abbreviation (CPU usage, query optimizations, parallel
      // threads, CPU target and effect, grant amount) are found by title; the second row
      // follows the first's TAB and the text has no final TAB; the CPU usage's base comes last
      {kWorkload, "->internal\t1140\t" + row_values(116, 122, 0) +
                      "\t1230\t1240\t1250\t1150\t->default\t1141\t" + row_values(116, 122, 1) +
                      "\t1231\t1241\t1251\t1151"},
      {kPools, "->_Total\t1270\t1290\t1300\t1320\t1310\t1330\t1340\t1360\t1350\t1370\t" +
                   row_values(138, 141, 0) +
                   "\t1280\t->default\t1271\t1291\t1301\t1321\t1311\t1331\t1341\t1361\t1351\t"
                   "1371\t" +
                   row_values(138, 141, 1) + "\t1281"},
      // only the instance named exactly "_Total"
      {kJobs, "->1432\t1452\t1462\t1472\t1442"},
  });
  EXPECT_EQ(ntreg_command_result(), 0);
  // The UTF-16 getter's text lives until its next call.
  EXPECT_EQ(ntreg_test::narrow(ntreg_get_lock_instance_counters(u"page")),
            "\t451\t461\t471\t421\t431\t441");
}

// A counter the server lacks is no reading: left out, -1 for batch statistics, and the
// reader's no-value figure in the texts of objects with instances.
TEST_F(Getters, MissingCounterHasNoValue) {
  std::vector<BuiltinObject> objects = getter_objects();
  objects[3].left_out = {u"LCK_MRY_KB"};    // memory manager, row 65
  objects[4].left_out = {u"SF_ATPRMS_SC"};  // SQL statistics, row 153
  objects[5].left_out = {u"LCK_TMTS_SC"};   // locks, row 46
  objects[9].left_out = {u"CP_SG_TRGT"};    // resource pools, row 129
  Use(builtin_fixture(objects));
  std::string memory = kMemory.text();
  EXPECT_EQ(memory, "620\t640\t" + row_values(66, 76, 0));
  EXPECT_EQ(std::count(memory.begin(), memory.end(), '\t'), 12);
  EXPECT_EQ(kBatch.text(), "1490\t1510\t1520\t-1\t1540\t1550\t1570\t1560\t1500");
  EXPECT_EQ(lock("Page").text(), "\t451\t-999\t471\t421\t431\t441");
  std::string pools = kPools.text();
  EXPECT_EQ(pools.rfind("->_Total\t1270\t-999\t1300\t", 0), 0u) << pools;
}

TEST_F(Getters, NineteenDigitValuesAndLongNamesAreNeverCut) {
  const std::string v = "1234567890123456789";
  const std::string name(300, 'n');
  std::vector<BuiltinObject> objects = getter_objects();
  for (BuiltinObject& o : objects) o.value = v;
  objects[5].instances = {"_Total", name};  // locks
  objects[6].instances = {"_Total", name};  // databases
  objects[7].instances = {"_Total", name};  // mirroring
  objects[8].instances = {name, name + "2"};
  objects[9].instances = {name};
  Use(builtin_fixture(objects));
  std::string mirror_row = "->" + name + "\t" + fields(std::string(21, 'V'), v) + "\t";
  expect_texts({
      {kBufferCache, fields("VVV", v)},
      {kLogouts, v},
      {kEscalations, v},
      {kMemory, fields(std::string(14, 'V'), v)},
      {kBatch, fields(std::string(9, 'V'), v)},
      {lock(name), "\t" + fields("VVVVVV", v)},
      {database(name), "\t" + fields("VVVVVVVV", v)},
      {kMirroring, mirror_row},
      {kWorkload, "->" + name + "\t" + fields(std::string(12, 'V'), v) + "\t->" + name + "2\t" +
                      fields(std::string(12, 'V'), v)},
      {kPools, "->" + name + "\t" + fields(std::string(15, 'V'), v)},
      {kJobs, "->" + fields("VVVVV", v)},
  });
}

TEST_F(Getters, NoInstanceGivesNothing) {
  std::vector<BuiltinObject> objects = getter_objects();
  objects[7].instances = {"_Total"};   // no mirrored database
  objects[10].instances = {"_total"};  // no job total in its own spelling
  Use(builtin_fixture(objects));
  expect_texts({
      {kMirroring, ""},
      {kJobs, "<none>"},
      {lock(""), "<none>"},
      {database(""), "<none>"},
  });
  EXPECT_EQ(ntreg_get_database_counters(nullptr), std::u16string());
  EXPECT_EQ(ntreg_command_result(), 0);
}

// Every counter row of SQL Server's and the Agent's objects in the built-in table is found on
// a server that has it: the rows whose keys abbreviate their titles by key, the fifteen others
// (the replication counters, CPU usage and the like) by their titles.
TEST_F(Getters, EveryBuiltinCounterOfTheServerIsFound) {
  std::vector<BuiltinObject> objects;
  for (int r = 0; r < NTREG_BUILTIN_ROWS; ++r) {
    std::u16string key = ntreg_builtin_titles[r].key;
    bool server = key.rfind(u"SQLSRVR", 0) == 0 || key.rfind(u"SQLAGNT", 0) == 0;
    if (server && key.back() == u'\\')
      objects.push_back({key.substr(0, key.size() - 1), {"_Total"}});
  }
  Use(builtin_fixture(objects));
  ASSERT_EQ(ntreg_init_indexes(), 0) << log_text();
  int rows = 0;
  for (int r = 0; r < NTREG_BUILTIN_ROWS; ++r) {
    std::u16string key = ntreg_builtin_titles[r].key;
    if (key.rfind(u"SQLSRVR", 0) != 0 && key.rfind(u"SQLAGNT", 0) != 0) continue;
    EXPECT_EQ(ntreg_test::entry(key.c_str()).dwCounterIndex, ntreg_test::builtin_index(r))
        << ntreg_test::narrow(key.c_str());
    ++rows;
  }
  EXPECT_EQ(rows, NTREG_BUILTIN_ROWS - NTREG_BUFFER_MANAGER_ROW);
}

TEST_F(Getters, NamedInstanceKeysCarryTheAbbreviatedServerId) {
  jut::set_env("JSV_NAMED_INSTANCE", "1");
  jut::set_env("COLL_SERVERID", "inst1");
  EXPECT_EQ(ntreg_test::narrow(ntreg::object_key(u"SQLSRVR_LCKS")), "MSQL$NST1_LCKS\\");
  EXPECT_EQ(ntreg_test::narrow(ntreg::object_key(u"SQLAGNT_JBS")), "SQLAGNT$NST1_JBS\\");
  Use(builtin_fixture({{u"SQLSRVR_LCKS", {"_Total", "Page"}},
                       {u"SQLAGNT_JBS", {"_Total"}},
                       {u"SQLSRVR_MRY_MNGR", {}, false}},
                      "inst1"));
  expect_texts({
      {lock("Page"), "\t451\t461\t471\t421\t431\t441"},
      {kJobs, "->1430\t1450\t1460\t1470\t1440"},
      // the memory list passes over row 63 (free memory)
      {kMemory, "620\t" + row_values(64, 76, 0)},
  });
  // Without the setting the reader looks for the default instance's service, which is not
  // there.
  jut::set_env("JSV_NAMED_INSTANCE", "0");
  Use(builtin_fixture({{u"SQLSRVR_LCKS", {"_Total", "Page"}}}, "inst1"));
  EXPECT_EQ(lock("Page").text(), "<none>");
  EXPECT_EQ(ntreg_command_result(), 20);
}

TEST_F(Getters, FailuresSetTheCommandResult) {
  const std::string objects = builtin_fixture(getter_objects());
  const std::string no_locks = builtin_fixture({{u"SQLSRVR_BFR_MNGR", {}, false}});
  // A title file that gives the lock object an index of its own, used without a refresh.
  const std::string lock_index = "(2098,2098)\tSQLSRVR_LCKS\\ SQLServer:Locks;\n";
  struct Case {
    const char* what;
    std::string fixture;
    std::string titles;  // a title file's text, or none
    Getter getter;
    std::string text;
    int result;
    std::string message;
  } cases[] = {
      {"SQL Server range unreadable",
       objects + "drop \"SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER\\Performance\"\n", "",
       lock("Page"), "<none>", 20, "Unable to set counter indexes"},
      {"a value getter's map fails",
       objects + "drop \"SYSTEM\\CurrentControlSet\\Services\\MSSQLSERVER\\Performance\"\n", "",
       kMemory, "<none>", 20, "Unable to set counter indexes"},
      {"a value getter's object missing sets nothing", no_locks, "", kMemory, "<none>", 0,
       "Unknown perfomance counter SQLSRVR_MRY_MNGR\\CNCTN_MRY_KB"},
      {"object not in the map", no_locks, "", lock("Page"), "<none>", 8,
       "Unknown perfomance counter SQLSRVR_LCKS\\"},
      {"Agent's counters not installed", no_locks, "", kJobs, "<none>", 8,
       "Unknown perfomance counter SQLAGNT_JBS\\"},
      {"index without data", no_locks, lock_index, lock("Page"), "<none>", 2,
       "This object (SQLSRVR_LCKS\\) has no counter data"},
      {"block without the object", no_locks + "block 2098 2060\n", lock_index, lock("Page"),
       "<none>", 2, "Object (SQLSRVR_LCKS\\) Was not found [2098]"},
      {"object without instances", builtin_fixture({{u"SQLSRVR_LCKS", {}, false}}), "",
       lock("Page"), "<none>", 4, "This is not a counter (SQLSRVR_LCKS\\) that has instances"},
      {"object with no instance", builtin_fixture({{u"SQLSRVR_WRKLD_GRP_STS", {}}}), "", kWorkload,
       "<none>", 4, "This counter (SQLSRVR_WRKLD_GRP_STS\\) has no instances"},
  };
  for (const Case& c : cases) {
    Use(c.fixture);
    if (!c.titles.empty()) {
      ntreg_cmd_titles(ntreg_test::wide(ntreg_test::write_scratch("titles.txt", c.titles)).c_str());
    }
    size_t before = log_text().size();
    EXPECT_EQ(c.getter.text(), c.text) << c.what;
    EXPECT_EQ(ntreg_command_result(), c.result) << c.what;
    EXPECT_NE(log_text().find(c.message, before), std::string::npos) << c.what << "\n"
                                                                     << log_text();
  }
}

TEST_F(Getters, InstanceNames) {
  Use(builtin_fixture(getter_objects()));
  char** locks = ntreg_get_lock_instances();
  ASSERT_NE(locks, nullptr);
  std::vector<std::string> names;
  for (char** p = locks; *p != nullptr; ++p) names.push_back(take(*p));
  mem_free(locks, __FILE__, __LINE__, "test");
  EXPECT_EQ(names, (std::vector<std::string>{"_Total", "Page", "Key"}));

  int count = -1;
  char** mirrored = ntreg_get_mirroring_instances(&count);
  ASSERT_NE(mirrored, nullptr);
  ASSERT_EQ(count, 3);
  names.clear();
  for (int i = 0; i < count; ++i) names.push_back(take(mirrored[i]));
  mem_free(mirrored, __FILE__, __LINE__, "test");
  EXPECT_EQ(names, (std::vector<std::string>{"_total", "sales", "hr"}));

  // A failure frees the map, which the next getter loads again.
  Use(builtin_fixture({{u"SQLSRVR_BFR_MNGR", {}, false}}));
  EXPECT_EQ(ntreg_get_mirroring_instances(&count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ntreg_command_result(), 8);
  EXPECT_EQ(gsT2N.e, nullptr);
}

}  // namespace
