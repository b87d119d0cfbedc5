// The performance-counter requests through jsvsqlctl, as the collector's runner calls the
// library, on fixture performance data made of the built-in counter table's objects.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ntreg_objects.h"
#include "scratch.h"

namespace {

using ntreg_test::builtin_fixture;
using ntreg_test::BuiltinObject;
using ntreg_test::getter_objects;

struct Ctl {
  int status = -1;
  std::string out;
  std::string err;
};

// Fields of each line of a request's output.
std::vector<size_t> field_counts(const std::string& out) {
  std::vector<size_t> counts;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    size_t fields = 1;
    for (char c : line) fields += c == '\t';
    counts.push_back(fields);
    start = end + 1;
  }
  return counts;
}

// The objects the getters read, the lock object with an instance whose name is empty.
std::vector<BuiltinObject> objects() {
  std::vector<BuiltinObject> o = getter_objects();
  for (BuiltinObject& b : o) {
    if (b.part == u"SQLSRVR_LCKS") b.instances = {"_Total", "Page", "", "Key"};
  }
  return o;
}

class Counters : public testing::Test {
 protected:
  void SetUp() override { dir_ = jmb_test::make_dir("counters" + std::to_string(counter_++)); }

  // Writes the fixture and names it for the following runs.
  void Use(const std::string& fixture, const std::string& name = "perf.txt") {
    jmb_test::write_file(dir_ + "/" + name, fixture);
    fixture_ = dir_ + "/" + name;
  }

  Ctl Run(const std::string& code, const std::string& settings = "") {
    Ctl c;
    std::string command = "env JSV_PERF_SOURCE=file:" + fixture_ + " COLL_OUT=" + dir_ +
                          " COLL_HOSTNAME=host COLL_VERSION=JSV COLL_SERVERID=SRV1 " +
                          "JSV_NAMED_INSTANCE=0 COLL_DISABLE_CURSORS=1 " + settings +
                          " timeout 60 " + jmb_test::bin_path("jsvsqlctl") + " " + code + " 2> " +
                          dir_ + "/err";
    c.out = jmb_test::run_command(command, &c.status);
    c.err = jmb_test::read_file(dir_ + "/err");
    return c;
  }

  std::string dir_;
  std::string fixture_;
  static inline int counter_ = 0;
};

TEST_F(Counters, DataRowsOfEveryCode) {
  Use(builtin_fixture(objects()));
  struct Case {
    const char* code;
    std::string out;
  } cases[] = {
      // 310 / 320 of the hit ratio, in hundredths of a percent; the memory manager's 630 KB
      // of free memory are 78 free pages of 8 KB
      {"15", "->0\t9687\t0\t78\n"},
      {"16", "->400\n"},
      // "_Total" and the instance without a name are left out; names quoted twice, then the
      // average wait's base, the requests that waited, and its milliseconds (whole, for the
      // average)
      {"17", "->\"Page\"\t451\t461\t471\t421\t\"Page\"\t441\t431\n"
             "->\"Key\"\t453\t463\t473\t423\t\"Key\"\t443\t433\n"},
      {"18", "->900\n"},
      // scaled (÷ 10) and × 100 by the table
      {"22", "->62\t64\t65\t66000\t67000\t68000\t69000\t70\t71000\t72000\t73\t74\t75\t76\n"},
      // names unquoted; every instance, "_Total" included; the CPU figures, the grant amount,
      // the query optimizations and the parallel threads found by their titles; the CPU usage
      // the percentage of its base (1270 of 1280, 1140 of 1150: 99)
      {"24",
       "->_Total\t99\t1290\t1300\t132\t131\t133\t1340\t1360\t1350\t137\t1380\t139\t140\t141\n"
       "->default\t99\t1291\t1301\t132\t131\t133\t1341\t1361\t1351\t137\t1381\t139\t140\t141\n"},
      {"25",
       "->internal\t99\t116\t117\t118\t119\t120\t121\t122\t1230\t1240\t1250\n"
       "->default\t99\t116\t117\t118\t119\t120\t121\t122\t1231\t1241\t1251\n"},
      {"26", "->1432\t1452\t1462\t1472\t1442\n"},
      {"30", "->1490\t1510\t1520\t1530\t1540\t1550\t1570\t1560\t1500\n"},
  };
  for (const Case& c : cases) {
    Ctl r = Run(c.code);
    EXPECT_EQ(r.status, 0) << c.code << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.code;
  }
}

// The output file is read back after the call: one that is no regular file (a device such as
// /dev/full reads without end) is refused before anything runs.
TEST_F(Counters, AnOutputFileThatIsNoRegularFileIsRefused) {
  Use(builtin_fixture(objects()));
  for (const std::string& out : {std::string("/dev/null"), dir_}) {
    Ctl r = Run("--out " + out + " 16");
    EXPECT_EQ(r.status, 125) << out << "\n" << r.err;
    EXPECT_EQ(r.out, "") << out;
    EXPECT_NE(r.err.find("jsvsqlctl: --out " + out + " is not a regular file; nothing is run"),
              std::string::npos)
        << r.err;
  }
  Ctl r = Run("--out " + dir_ + "/out.txt 16");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "->400\n");
}

TEST_F(Counters, NoDataRowsWhenTheObjectsAreMissing) {
  // The title file is made once from the full data; the later data lack every object.
  Use(builtin_fixture(objects()));
  ASSERT_EQ(Run("16").status, 0);
  Use(builtin_fixture({}), "empty.txt");
  struct Case {
    const char* code;
    int status;
    std::vector<size_t> fields;
    const char* first;
  } cases[] = {
      {"15", 2, {4}, "->-1\t-1\t-1\t-1\n"},
      // a count not read is no data, as the other requests' figures are, and an answer: the
      // server statistics built on it keep their other figures
      {"16", 0, {1}, "->-1\n"},
      {"17", 255, {}, ""},
      {"18", 255, {}, ""},
      // a no-data row has its data row's fields
      {"22", 0, {14}, "->-1\t-1"},
      {"24", 0, {15}, "->nodata\t-1"},
      {"25", 0, {12}, "->nodata\t-1"},
      {"26", 0, {5}, "->-1\t-1\t-1\t-1\t-1\n"},
      // the batch getter writes -1 for each counter it does not find
      {"30", 0, {9}, "->-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\n"},
  };
  for (const Case& c : cases) {
    Ctl r = Run(c.code);
    EXPECT_EQ(r.status, c.status) << c.code << "\n" << r.err;
    EXPECT_EQ(field_counts(r.out), c.fields) << c.code << "\n" << r.out;
    EXPECT_EQ(r.out.rfind(c.first, 0), 0u) << c.code << "\n" << r.out;
  }
  EXPECT_NE(Run("24").err.find("Could not get the Resouce Pool metrics."), std::string::npos);
}

TEST_F(Counters, FewerValuesThanTheTableLists) {
  // A counter the object lacks is left out by the getter: the record's positions are unknown.
  std::vector<BuiltinObject> o = objects();
  for (BuiltinObject& b : o) {
    if (b.part == u"SQLSRVR_MRY_MNGR") b.left_out = {u"LCK_MRY_KB", u"FR_MRY_KB"};
  }
  Use(builtin_fixture(o));
  Ctl r = Run("22");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(field_counts(r.out), std::vector<size_t>{14});
  // A server without free memory keeps its hit ratio; the free pages read as no data, and the
  // lines that name the counter are written once per process, however often the request runs.
  auto naming = [](const std::string& err) {
    size_t named = 0;
    for (size_t at = err.find("SQLSRVR_MRY_MNGR\\FR_MRY_KB"); at != std::string::npos;
         at = err.find("SQLSRVR_MRY_MNGR\\FR_MRY_KB", at + 1)) {
      ++named;
    }
    return named;
  };
  r = Run("15");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "->0\t9687\t0\t-1\n");
  EXPECT_EQ(r.err.find("MSS0121"), std::string::npos) << r.err;
  size_t once = naming(r.err);
  EXPECT_GT(once, 0u) << r.err;
  r = Run("--repeat 3 15");
  EXPECT_EQ(r.out, "#call 1\n->0\t9687\t0\t-1\n#call 2\n->0\t9687\t0\t-1\n#call 3\n->0\t9687\t0\t-1\n");
  EXPECT_EQ(naming(r.err), once) << r.err;
}

// A buffer manager without its hit ratio, or without the ratio's base, has no ratio (-1), never
// one figured from a missing value; the free pages still count.
TEST_F(Counters, AHitRatioOrBaseTheServerLacksIsNoRatio) {
  for (const char16_t* part : {u"BFR_CH_HT_RT", u"BFR_CH_HT_RT_BS"}) {
    std::vector<BuiltinObject> o = objects();
    for (BuiltinObject& b : o) {
      if (b.part == u"SQLSRVR_BFR_MNGR") b.left_out = {part};
    }
    Use(builtin_fixture(o));
    Ctl r = Run("15");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "->0\t-1\t0\t78\n") << r.err;
  }
}

TEST_F(Counters, LargeValuesAndAZeroBase) {
  // The buffer manager reads 0 throughout: the hit ratio has no base.
  std::vector<BuiltinObject> o = objects();
  for (BuiltinObject& b : o) b.value = b.part == u"SQLSRVR_BFR_MNGR" ? "0" : "50000000";
  Use(builtin_fixture(o));
  // 50,000,000 KB of free memory are 6,250,000 free pages.
  EXPECT_EQ(Run("15").out, "->0\t-1\t0\t6250000\n");
  // 50,000,000 KB scaled is 5,000,000: no 32-bit wrap.
  Ctl r = Run("22");
  EXPECT_EQ(r.out.substr(0, 26), "->5000000\t5000000\t5000000\t") << r.out;
  EXPECT_NE(r.out.find("\t5000000000\t"), std::string::npos) << r.out;
}

// The lock, escalation, batch, pool and group counters that count since the server's start,
// as jsvserv's page counters and request 19's deliveries do: past 2^31 they wrap modulo 2^31
// within the tables' 32-bit fields (five billion is 705032704), so that a consumer's
// differences keep moving instead of a value held at 2147483647 for good. Gauges stay whole, as
// do the logouts (their consumer takes its rate from the whole values) and the average wait's
// base and milliseconds written behind the lock type's name (the average is their quotient).
TEST_F(Counters, CumulativeCountersPast2To31) {
  std::vector<BuiltinObject> o = objects();
  for (BuiltinObject& b : o) {
    if (b.part == u"SQLSRVR_LCKS" || b.part == u"SQLSRVR_ACS_MTHDS" ||
        b.part == u"SQLSRVR_SQL_STSTCS" || b.part == u"SQLSRVR_GNRL_STSTCS" ||
        b.part == u"SQLSRVR_RSRC_PL_STS") {
      b.value = "5000000000";
    }
    // Past 2^31 once scaled: a scaled count wraps after its scaling.
    if (b.part == u"SQLSRVR_WRKLD_GRP_STS") b.value = "60000000000";
  }
  Use(builtin_fixture(o));
  const std::string w = "705032704";
  // Each field of a row, TAB-separated.
  auto fields = [](std::initializer_list<std::string> values) {
    std::string out;
    for (const std::string& v : values) out += "\t" + v;
    return out;
  };
  const std::string whole = "5000000000", scaled = "500000000";
  // The CPU usage is a percentage of its base, as large: 100.
  const std::string pool = fields({"100", whole, whole, scaled, scaled, scaled, w, w, whole, scaled,
                                   whole, scaled, scaled, scaled});
  // The requests completed and the reduced grants wrap once scaled (6000000000 is 1705032704
  // modulo 2^31), the suboptimal plans as they come (60000000000 is 2017941504).
  const std::string big = "6000000000", big_wrapped = "1705032704";
  const std::string group = fields({"100", big, big, big_wrapped, big, big, big_wrapped, big,
                                    "2017941504", "2017941504", "60000000000"});
  struct Case {
    const char* code;
    std::string out;
  } cases[] = {
      {"16", "->" + whole + "\n"},
      {"17", "->\"Page\"" + fields({w, w, w, w, "\"Page\"", whole, whole}) + "\n->\"Key\"" +
                 fields({w, w, w, w, "\"Key\"", whole, whole}) + "\n"},
      {"18", "->" + w + "\n"},
      {"24", "->_Total" + pool + "\n->default" + pool + "\n"},
      {"25", "->internal" + group + "\n->default" + group + "\n"},
      {"30", "->" + w + fields({w, w, w, w, w, w, w, w}) + "\n"},
  };
  for (const Case& c : cases) {
    Ctl r = Run(c.code);
    EXPECT_EQ(r.status, 0) << c.code << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.code;
  }
}

// A counter the server does not have is no data (-1) in its field, never a reading of 0,
// whatever the shape its table gives it.
TEST_F(Counters, ACounterTheServerLacksIsNoData) {
  std::vector<BuiltinObject> o = objects();
  for (BuiltinObject& b : o) {
    if (b.part == u"SQLSRVR_LCKS") b.left_out = {u"LCK_TMTS_SC"};
    if (b.part == u"SQLSRVR_RSRC_PL_STS") b.left_out = {u"CP_SG_TRGT", u"ACTV_MRY_GRNT_AMNT_KB"};
    if (b.part == u"SQLSRVR_WRKLD_GRP_STS") b.left_out = {u"CP_SG", u"QRY_OPTMZTNS_SC"};
    if (b.part == u"SQLAGNT_JBS") b.left_out = {u"FLD_JBS"};
  }
  Use(builtin_fixture(o));
  struct Case {
    const char* code;
    std::string first_row;
  } cases[] = {
      {"17", "->\"Page\"\t451\t-1\t471\t421\t\"Page\"\t441\t431"},
      {"24", "->_Total\t99\t-1\t1300\t132\t131\t133\t1340\t1360\t1350\t-1\t1380\t139\t140\t141"},
      {"25", "->internal\t-1\t116\t117\t118\t119\t120\t121\t122\t-1\t1240\t1250"},
      {"26", "->1432\t-1\t1462\t1472\t1442"},
  };
  for (const Case& c : cases) {
    Ctl r = Run(c.code);
    EXPECT_EQ(r.status, 0) << c.code << "\n" << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_row) << c.code;
  }
}

// "CPU usage %" of pools and groups is a raw fraction of "CPU usage % base", read beside it:
// the percentage is 100 × value ÷ base, alike for both tables, and no data (-1) without a base.
TEST_F(Counters, CpuUsageIsAPercentageOfItsBase) {
  struct Case {
    const char* what;
    const char* usage;  // "" when the object lacks the counter
    const char* base;
    const char* percent;
  } cases[] = {
      {"a quarter of its base", "3000", "12000", "25"},
      {"the whole base", "12000", "12000", "100"},
      {"part of a percent", "59", "12000", "0"},
      {"a base of 0", "0", "0", "-1"},
      {"no base", "3000", "", "-1"},
      {"no usage", "", "12000", "-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BuiltinObject> o = objects();
    for (BuiltinObject& b : o) {
      if (b.part != u"SQLSRVR_RSRC_PL_STS" && b.part != u"SQLSRVR_WRKLD_GRP_STS") continue;
      for (auto [part, value] : {std::pair{u"CP_SG", c.usage}, std::pair{u"CP_SG_BS", c.base}}) {
        if (*value == '\0') {
          b.left_out.push_back(part);
        } else {
          b.values.push_back({part, value});
        }
      }
    }
    Use(builtin_fixture(o));
    for (const char* code : {"24", "25"}) {
      Ctl r = Run(code);
      EXPECT_EQ(r.status, 0) << code << "\n" << r.err;
      std::string first = r.out.substr(0, r.out.find('\n'));
      std::vector<std::string> fields;
      for (size_t at = 0; at != std::string::npos;) {
        size_t tab = first.find('\t', at);
        fields.push_back(first.substr(at, tab == std::string::npos ? tab : tab - at));
        at = tab == std::string::npos ? tab : tab + 1;
      }
      ASSERT_GT(fields.size(), 2u) << code << "\n" << r.out;
      EXPECT_EQ(fields[1], c.percent) << code << "\n" << r.out;
      // The fields after it keep their places.
      EXPECT_EQ(fields.size(), code == std::string("24") ? 15u : 12u) << code;
    }
  }
}

TEST_F(Counters, NamedInstance) {
  Use(builtin_fixture(objects(), "INST1"));
  Ctl r = Run("26", "JSV_NAMED_INSTANCE=1 COLL_SERVERID=INST1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "->1432\t1452\t1462\t1472\t1442\n");
  r = Run("15", "JSV_NAMED_INSTANCE=1 COLL_SERVERID=INST1");
  EXPECT_EQ(r.out, "->0\t9687\t0\t78\n");
  // The default instance's objects are not the named one's.
  r = Run("15");
  EXPECT_EQ(r.status, 1) << r.err;
}

TEST_F(Counters, UnwritableTitleFile) {
  Use(builtin_fixture(objects()));
  // A directory where the title file goes: it can be neither found nor written.
  ASSERT_EQ(mkdir((dir_ + "/host_SV_SRV1_regtitls.txt").c_str(), 0700), 0);
  for (const char* code : {"15", "16", "17", "18", "22", "24", "25", "26", "30"}) {
    Ctl r = Run(code);
    // 16's log-outs not read are no data, and an answer, as when the counter is missing.
    EXPECT_EQ(r.status, std::string(code) == "16" ? 0 : 1) << code << "\n" << r.err;
    EXPECT_NE(r.err.find("Failure during creation of perflib counter index file; rc = 4"),
              std::string::npos)
        << code << "\n"
        << r.err;
    std::string expected = std::string(code) == "15"   ? "->-1\t-1\t-1\t-1\n"
                           : std::string(code) == "16" ? "->-1\n"
                           : std::string(code) == "30" ? "->-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\n"
                                                       : "";
    EXPECT_EQ(r.out, expected) << code;
  }
}

}  // namespace
