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
      // 310 / 320 of the hit ratio, in hundredths of a percent; 350 free pages
      {"15", "->0\t9687\t0\t350\n"},
      {"16", "->480\n"},
      // "_Total" and the instance without a name are left out; names quoted twice
      {"17", "->\"Page\"\t531\t541\t551\t501\t\"Page\"\n->\"Key\"\t533\t543\t553\t503\t\"Key\"\n"},
      {"18", "->1030\n"},
      // scaled (÷ 10) and × 100 by the table
      {"22", "->76\t77\t78\t79000\t80000\t81000\t82000\t83\t84000\t85000\t86\t87\t88\t89\n"},
      // names unquoted; every instance, "_Total" included
      {"24",
       "->_Total\t0\t0\t0\t145\t144\t146\t1470\t1490\t1480\t0\t1510\t152\t153\t154\n"
       "->default\t0\t0\t0\t145\t144\t146\t1471\t1491\t1481\t0\t1511\t152\t153\t154\n"},
      {"25",
       "->internal\t0\t129\t130\t131\t132\t133\t134\t135\t0\t1370\t0\n"
       "->default\t0\t129\t130\t131\t132\t133\t134\t135\t0\t1371\t0\n"},
      {"26", "->1562\t1582\t1592\t1602\t1572\n"},
      {"30", "->1620\t1640\t1650\t1660\t1670\t1680\t1700\t1690\t1630\n"},
  };
  for (const Case& c : cases) {
    Ctl r = Run(c.code);
    EXPECT_EQ(r.status, 0) << c.code << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.code;
  }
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
      {"16", 2, {1}, "->0\n"},
      {"17", 255, {}, ""},
      {"18", 255, {}, ""},
      {"22", 0, {15}, "->-1\t-1"},
      {"24", 0, {15}, "->nodata\t-1"},
      {"25", 0, {12}, "->nodata\t-1"},
      {"26", 0, {6}, "->nodata\t-1\t-1\t-1\t-1\t-1\n"},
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
    if (b.part == u"SQLSRVR_MRY_MNGR") b.left_out = {u"LCK_MRY_KB"};
    if (b.part == u"SQLSRVR_BFR_MNGR") b.left_out = {u"FR_PGS"};
  }
  Use(builtin_fixture(o));
  Ctl r = Run("22");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(field_counts(r.out), std::vector<size_t>{15});
  // Servers without "Free Pages" keep their hit ratio; the free pages read as no data.
  r = Run("15");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "->0\t9687\t0\t-1\n");
  EXPECT_EQ(r.err.find("MSS0121"), std::string::npos) << r.err;
}

TEST_F(Counters, LargeValuesAndAZeroBase) {
  // The buffer manager reads 0 throughout: the hit ratio has no base.
  std::vector<BuiltinObject> o = objects();
  for (BuiltinObject& b : o) b.value = b.part == u"SQLSRVR_BFR_MNGR" ? "0" : "50000000";
  Use(builtin_fixture(o));
  EXPECT_EQ(Run("15").out, "->0\t-1\t0\t0\n");
  // 50,000,000 KB scaled is 5,000,000: no 32-bit wrap.
  Ctl r = Run("22");
  EXPECT_EQ(r.out.substr(0, 26), "->5000000\t5000000\t5000000\t") << r.out;
  EXPECT_NE(r.out.find("\t5000000000\t"), std::string::npos) << r.out;
}

TEST_F(Counters, NamedInstance) {
  Use(builtin_fixture(objects(), "INST1"));
  Ctl r = Run("26", "JSV_NAMED_INSTANCE=1 COLL_SERVERID=INST1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "->1562\t1582\t1592\t1602\t1572\n");
  r = Run("15", "JSV_NAMED_INSTANCE=1 COLL_SERVERID=INST1");
  EXPECT_EQ(r.out, "->0\t9687\t0\t350\n");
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
    EXPECT_EQ(r.status, 1) << code << "\n" << r.err;
    EXPECT_NE(r.err.find("Failure during creation of perflib counter index file; rc = 4"),
              std::string::npos)
        << code << "\n"
        << r.err;
    std::string expected = std::string(code) == "15"   ? "->-1\t-1\t-1\t-1\n"
                           : std::string(code) == "16" ? "->0\n"
                           : std::string(code) == "30" ? "->-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\n"
                                                       : "";
    EXPECT_EQ(r.out, expected) << code;
  }
}

}  // namespace
