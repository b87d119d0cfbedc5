// Data blocks from the fixture provider: the buffer that grows by the reported size, values of
// each width, counter values by key, and blocks damaged field by field, which must read as
// "not found" and never outside the block.
#include <gtest/gtest.h>

#include "jmbutil.h"
#include "jut.h"
#include "ntreg_support.h"

using ntreg_test::log_text;
using ntreg_test::narrow;
using ntreg_test::use_fixture;
using ntreg_test::write_scratch;

namespace {

// A title file that gives the fixture's keys their indexes, so no refresh is needed.
const char kIndexes[] =
    "(2000,2000)\tOBJ\\\tObject;\n"
    "(2000,2002)\tOBJ\\SHORT\tShort;\n"
    "(2000,2004)\tOBJ\\LONG\tLong;\n"
    "(2000,2006)\tOBJ\\WORD\tWord;\n"
    "(2000,2008)\tOBJ\\ABSENT\tAbsent;\n"
    "(2010,2012)\tINST\\CNT\tCounter;\n"
    "(0,0)\tNOIDX\\\tNo index;\n";

const char kFixture[] =
    "object 2000 \"Object\"\n"
    "counter 2002 \"Short\" 0 2 0xFFFF\n"
    "counter 2004 \"Long\" 0 8 0x123456789AB\n"
    "counter 2006 \"Word\" 0 4 -7\n"
    "object 2010 \"Instances\" instances \"first\" \"second\"\n"
    "counter 2012 \"Counter\" 0 4 11 22\n";

class Blocks : public testing::Test {
 protected:
  void SetUp() override {
    ntreg_test::open_log();
    load_title_map(ntreg_test::wide(write_scratch("titles.txt", kIndexes)).c_str());
  }
  void Use(const std::string& more) { use_fixture(kFixture + more); }
};

TEST_F(Blocks, FirstAnswerMoreDataGrowsTheBufferByTheReportedSizeForGood) {
  Use("moredata 5000\n");
  ASSERT_EQ(dwPerfDataSize, NTREG_DATA_SIZE);
  LONG rc = 0;
  PerfBlockRef block = ntreg_query_block(2000, &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_TRUE(block);
  EXPECT_EQ(dwPerfDataSize, NTREG_DATA_SIZE + 5000);
  EXPECT_TRUE(FindObject(2000, block));
  ASSERT_TRUE(ntreg_query_block(2010, &rc));
  EXPECT_EQ(dwPerfDataSize, NTREG_DATA_SIZE + 5000);
}

TEST_F(Blocks, ReportedSizesPastTheLimitAreRefused) {
  for (const char* report : {"0xFFFFFF00", "67000000"}) {
    Use(std::string("moredata ") + report + "\n");
    LONG rc = 0;
    EXPECT_FALSE(ntreg_query_block(2000, &rc)) << report;
    EXPECT_EQ(rc, ERROR_NOT_ENOUGH_MEMORY) << report;
    EXPECT_EQ(pPerfData, nullptr);
    EXPECT_EQ(dwPerfDataSize, NTREG_DATA_SIZE) << report;
  }
  EXPECT_NE(log_text().find("the limit is 67108864"), std::string::npos) << log_text();
  // "More data" without a size would be asked again for ever.
  Use("moredata 0\n");
  LONG rc = 0;
  EXPECT_FALSE(ntreg_query_block(2000, &rc));
  EXPECT_EQ(rc, ERROR_MORE_DATA);
  EXPECT_EQ(pPerfData, nullptr);
  EXPECT_TRUE(ntreg_query_block(2000, &rc));
}

TEST_F(Blocks, ValuesOfEachWidth) {
  Use("");
  PerfBlockRef block = ntreg_query_block(2000);
  PerfObjectRef obj = FindObject(2000, block);
  ASSERT_TRUE(obj);
  struct Case {
    DWORD counter;
    int64_t value;
    const char* text;
  } cases[] = {{2002, -1, "-1"}, {2004, 0x123456789AB, "1250999896491"}, {2006, -7, "-7"}};
  for (const Case& c : cases) {
    PerfCounterRef def = FindCounter(obj, c.counter);
    ASSERT_TRUE(def) << c.counter;
    EXPECT_EQ(counter_value(def, obj), c.value);
    char16_t text[32];
    EXPECT_EQ(format_counter_value(def, {}, obj, text, 32), c.value);
    EXPECT_EQ(narrow(text), c.text);
  }
  char16_t text[32];
  EXPECT_EQ(format_counter_value({}, {}, obj, text, 32), 0);
  EXPECT_EQ(narrow(text), "0");
  EXPECT_EQ(format_counter_value(FindCounter(obj, 2002), {}, {}, text, 32), 0);
  EXPECT_EQ(narrow(text), "0");
  EXPECT_FALSE(FindCounter(obj, 2008));
  EXPECT_EQ(counter_value({}, obj), 0);
}

TEST_F(Blocks, InstancesInBlockOrder) {
  Use("");
  PerfBlockRef block = ntreg_query_block(2010);
  PerfObjectRef obj = FindObject(2010, block);
  ASSERT_TRUE(obj);
  ASSERT_EQ(obj.head.NumInstances, 2);
  PerfCounterRef def = FindCounter(obj, 2012);
  std::vector<std::string> seen;
  PerfInstanceRef inst = FirstInstance(obj);
  for (int i = 0; inst && i < obj.head.NumInstances; ++i, inst = NextInstance(inst)) {
    char16_t text[32];
    format_counter_value(def, inst, obj, text, 32);
    seen.push_back(narrow(instance_name(inst)) + "=" + narrow(text));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first=11", "second=22"}));
}

TEST_F(Blocks, CounterValueByKey) {
  Use("moredata 4096\nobject 2020 \"Other\"\nblock 2030\n");
  // An entry without an object index is unknown, and nothing is queried for it.
  EXPECT_EQ(GetCounterValue(u"NOIDX\\"), NTREG_NO_VALUE);
  EXPECT_EQ(GetCounterValue(u"NO SUCH KEY"), NTREG_NO_VALUE);
  EXPECT_EQ(dwPerfDataSize, NTREG_DATA_SIZE);
  EXPECT_EQ(GetCounterValue(u"OBJ\\LONG"), 0x123456789AB);
  EXPECT_EQ(pPerfData, nullptr);
  EXPECT_EQ(GetCounterValue(u"OBJ\\SHORT"), -1);
  EXPECT_EQ(GetCounterValue(u"OBJ\\ABSENT"), NTREG_NO_VALUE);
  EXPECT_EQ(GetCounterValue(u"INST\\CNT"), NTREG_NO_VALUE);
  std::string log = log_text();
  EXPECT_NE(log.find("AAA0000W NTREG_READER("), std::string::npos) << log;
  for (const char* message :
       {"Unknown perfomance counter NOIDX\\", "Unknown perfomance counter NO SUCH KEY",
        "Counter was not found: OBJ\\ABSENT", "This counter (INST\\CNT) has instances"}) {
    EXPECT_NE(log.find(message), std::string::npos) << message << "\n" << log;
  }
}

TEST_F(Blocks, BlocksWithoutTheObject) {
  Use("block 2000\nblock 2010 2020\nobject 2020 \"Other\"\n");
  LONG rc = 0;
  PerfBlockRef empty = ntreg_query_block(2000, &rc);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.head.NumObjectTypes, 0u);
  EXPECT_FALSE(FindObject(2000, empty));
  EXPECT_EQ(GetCounterValue(u"OBJ\\LONG"), NTREG_NO_VALUE);
  EXPECT_EQ(GetCounterValue(u"INST\\CNT"), NTREG_NO_VALUE);
  std::string log = log_text();
  EXPECT_NE(log.find("This object (OBJ\\LONG) has no counter data"), std::string::npos) << log;
  EXPECT_NE(log.find("Object (INST\\CNT) Was not found [2010]"), std::string::npos) << log;
}

// Every field a walk reads, damaged: the walk answers "not found" (or, for a count that
// only claims too much, the value itself) and the sanitizers see no read outside the block.
TEST_F(Blocks, DamagedFieldsAreNotFound) {
  struct Case {
    const char* damage;
    int64_t long_value;  // OBJ\LONG afterwards
    const char* key;     // a second key that must read as no value, or null
  } cases[] = {
      {"set block 2000 HeaderLength 0xFFFFFFF0", NTREG_NO_VALUE, nullptr},
      {"set block 2000 HeaderLength 100000", NTREG_NO_VALUE, nullptr},
      {"set block 2000 TotalByteLength 90", NTREG_NO_VALUE, nullptr},
      {"set block 2000 NumObjectTypes 0xFFFFFFFF", 0x123456789AB, nullptr},
      {"set object 2000 TotalByteLength 0xFFFFFFFF", NTREG_NO_VALUE, nullptr},
      {"set object 2000 TotalByteLength 10", NTREG_NO_VALUE, nullptr},
      {"set object 2000 DefinitionLength 0xFFFFFF00", NTREG_NO_VALUE, nullptr},
      {"set object 2000 DefinitionLength 64", NTREG_NO_VALUE, nullptr},
      {"set object 2000 HeaderLength 0", NTREG_NO_VALUE, nullptr},
      {"set object 2000 HeaderLength 0x7FFFFFFF", NTREG_NO_VALUE, nullptr},
      {"set object 2000 NumCounters 0xFFFFFFFF", 0x123456789AB, nullptr},
      {"set counter 2002 ByteLength 0", NTREG_NO_VALUE, nullptr},
      {"set counter 2002 ByteLength 0xFFFFFFF8", NTREG_NO_VALUE, nullptr},
      {"set counter 2004 CounterOffset 0xFFFFFFFC", NTREG_NO_VALUE, nullptr},
      {"set counter 2004 CounterOffset 28", NTREG_NO_VALUE, nullptr},
      // 26 holds two bytes of the block but not eight
      {"set counter 2002 CounterSize 8\nset counter 2002 CounterOffset 26", 0x123456789AB,
       "OBJ\\SHORT"},
      {"set object 2010 NumInstances 0x7FFFFFFF\nset instance 1 ByteLength 0xFFFFFFF0",
       0x123456789AB, nullptr},
  };
  for (const Case& c : cases) {
    Use(std::string(c.damage) + "\n");
    EXPECT_EQ(GetCounterValue(u"OBJ\\LONG"), c.long_value) << c.damage;
    if (c.key) {
      EXPECT_EQ(GetCounterValue(ntreg_test::wide(c.key).c_str()), NTREG_NO_VALUE) << c.damage;
    }
  }
}

TEST_F(Blocks, DamagedInstancesEndTheWalk) {
  struct Case {
    const char* damage;
    int walked;
  } cases[] = {
      {"set object 2010 NumInstances 0x7FFFFFFF", 2},
      {"set instance 0 ByteLength 0xFFFFFFF0", 0},
      {"set instance 0 ByteLength 8", 0},
      {"set instance 1 NameOffset 0xFFFFFFF0", 1},
      {"set instance 1 NameLength 0xFFFFFFF0", 1},
      {"set instance 0 NameOffset 4", 0},
      {"set object 2010 TotalByteLength 170", 1},
      {"set object 2010 NumInstances -5", 0},
  };
  for (const Case& c : cases) {
    Use(std::string(c.damage) + "\n");
    PerfObjectRef obj = FindObject(2010, ntreg_query_block(2010));
    PerfCounterRef def = FindCounter(obj, 2012);
    int walked = 0;
    PerfInstanceRef inst = FirstInstance(obj);
    for (int i = 0; inst && i < obj.head.NumInstances; ++i, inst = NextInstance(inst)) {
      char16_t text[32];
      format_counter_value(def, inst, obj, text, 32);
      EXPECT_FALSE(instance_name(inst).empty());
      ++walked;
    }
    EXPECT_EQ(walked, c.walked) << c.damage;
  }
}

TEST(PerfSource, ChosenOncePerProcess) {
  ntreg_test::open_log();
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"bogus", "JSV_PERF_SOURCE=bogus is neither sql nor file:PATH; no performance data"},
      {"file:/nonexistent.perf",
       "Performance data fixture not used: /nonexistent.perf: No such file or directory"},
  };
  for (const Case& c : cases) {
    jut::set_env("JSV_PERF_SOURCE", c.source);
    ntreg::detail::reset_provider();
    LONG rc = 0;
    EXPECT_FALSE(ntreg_query_block(2000, &rc));
    EXPECT_EQ(rc, 2);
    EXPECT_NE(log_text().find(c.message), std::string::npos) << log_text();
  }
  use_fixture(kFixture);
  EXPECT_TRUE(ntreg_query_block(2000));
  // A later change of the setting changes nothing in this process.
  jut::set_env("JSV_PERF_SOURCE", "bogus");
  EXPECT_TRUE(ntreg_query_block(2000));
}

}  // namespace
