// The 27 generic tables as the framework sees them: registration, row size and header,
// attribute descriptors at their edges, the attribute test by upper-case name, row insertion,
// the accessor and the trace dump. Expected figures are written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "generic_tables.h"
#include "peer_fixture.h"
#include "registry.h"

namespace {

using jsv_test::int_at;
using jsv_test::occurrences;
using jsv_test::TraceFile;

// Every initialiser once per process, in the loader's order; their statuses.
std::vector<unsigned long> init_all() {
  static std::vector<unsigned long> statuses;
  static std::once_flag once;
  std::call_once(once, [] {
#define JSV_CALL_INIT(lower, table) statuses.push_back(lower##_init());
    JSV_GENERIC_TABLES(JSV_CALL_INIT)
#undef JSV_CALL_INIT
  });
  return statuses;
}

// A table object of the registered table, as the framework makes one for a request.
std::unique_ptr<avix> object_of(const char* id) {
  init_all();
  TableManager* manager = jaf::find_manager(id);
  if (!manager) return nullptr;
  RequestDetail detail;
  ContextInfo context;
  return std::unique_ptr<avix>(manager->CreateInstance(&detail, &context));
}

struct Shape {
  const char* id;
  int attributes;
  int row_size;
  bool numbered;
};

// The figures of each table as its description gives them.
constexpr Shape kShapes[] = {
    {"JSVDBS", 18, 240, true},    {"JSVDBD", 57, 2708, true},    {"JSVDEVD", 20, 1404, true},
    {"JSVLOCKS", 17, 1052, true}, {"JSVLOCK", 15, 652, true},    {"JSVPRCS", 27, 276, true},
    {"JSVPRCD", 29, 908, true},   {"JSVPROBS", 19, 252, true},   {"JSVPROBD", 16, 776, true},
    {"JSVSTATS", 28, 280, true},  {"JSVSTATD", 13, 252, true},   {"JSVSCFG", 13, 288, true},
    {"JSVTBLD", 16, 1376, true},  {"JSVLOKSU", 23, 264, true},   {"JSVJOBD", 19, 1096, true},
    {"JSVJOBS", 17, 240, true},   {"JSVSRVCD", 10, 592, false},  {"JSVFGRPD", 11, 976, false},
    {"JSVLRTS", 11, 216, false},  {"JSVWLGS", 17, 620, false},   {"JSVRPOOL", 20, 632, false},
    {"JSVDBMIR", 30, 672, false}, {"JSVMEMGR", 19, 248, false},  {"JSVLSDBD", 13, 1768, false},
    {"JSVLSERR", 11, 1156, false}, {"JSVLSJBD", 12, 1416, false}, {"JSVBTCHS", 15, 220, true},
};

void expect_attribute(avix& object, int index, const char* name, int type, int length,
                      int offset) {
  AttributeInfo info{};
  ASSERT_EQ(object.GetAttributeInfo(&info, index), 0u) << object.TableName() << " " << index;
  EXPECT_STREQ(info.name, name) << object.TableName() << " " << index;
  EXPECT_EQ(info.type, type) << object.TableName() << " " << name;
  EXPECT_EQ(info.length, length) << object.TableName() << " " << name;
  EXPECT_EQ(info.offset, offset) << object.TableName() << " " << name;
}

TEST(TableLayout, EveryTableRegistersWithItsCountRowSizeAndHeader) {
  std::vector<unsigned long> statuses = init_all();
  ASSERT_EQ(statuses.size(), std::size(kShapes));
  for (unsigned long s : statuses) EXPECT_EQ(s, 0u);
  for (size_t i = 0; i < std::size(kShapes); ++i) {
    const Shape& shape = kShapes[i];
    SCOPED_TRACE(shape.id);
    EXPECT_STREQ(jsv::kGenericTables[i]->id, shape.id) << "the loader's order";
    TableManager* manager = jaf::find_manager(shape.id);
    ASSERT_NE(manager, nullptr);
    EXPECT_STREQ(manager->ApplicationName(), "JSV");
    auto object = object_of(shape.id);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->NumAttributes(), shape.attributes);
    EXPECT_EQ(object->RowSize(), static_cast<unsigned long>(shape.row_size));
    EXPECT_EQ(object->AllocationDefault(), 1u);
    expect_attribute(*object, 0, "originnode", 9, 64, 0);
    if (shape.numbered) {
      expect_attribute(*object, 1, "sampleno", 3, 4, 64);
      expect_attribute(*object, 2, "rowno", 3, 4, 68);
      expect_attribute(*object, 3, "timestamp", 9, 16, 72);
    } else {
      expect_attribute(*object, 1, "timestamp", 9, 16, 64);
    }
    // The framework's own check of the descriptors against the row.
    std::string error;
    EXPECT_NE(jaf_table_shape(*manager, &error), nullptr) << error;
  }
}

TEST(TableLayout, EdgeAttributesAndRefusedIndexes) {
  struct Edge {
    const char* id;
    int index;
    const char* name;
    int type, length, offset;
  } edges[] = {
      {"JSVDBD", 56, "recovmodel", 3, 4, 2704},  {"JSVDBD", 7, "dbid", 9, 12, 214},
      {"JSVDBS", 17, "pmvalue", 9, 1, 237},      {"JSVLOCK", 14, "udbname", 12, 384, 268},
      {"JSVLOKSU", 22, "tlckescsec", 3, 4, 260}, {"JSVSRVCD", 1, "timestamp", 9, 16, 64},
      {"JSVLRTS", 10, "avgwaittm", 3, 4, 212},   {"JSVLRTS", 9, "samptime", 9, 16, 196},
      {"JSVLSERR", 2, "agttype", 3, 4, 80},      {"JSVLSERR", 3, "serverid", 9, 32, 84},
      {"JSVLSERR", 5, "dbid", 3, 4, 148},        {"JSVLSJBD", 6, "sessid", 3, 4, 152},
      {"JSVLSDBD", 4, "udbname", 12, 384, 116},  {"JSVBTCHS", 13, "serverid", 9, 32, 124},
      {"JSVBTCHS", 14, "hostname", 9, 64, 156},  {"JSVPROBD", 15, "errspid", 12, 48, 728},
      {"JSVDEVD", 5, "srvversn", 9, 8, 120},     {"JSVRPOOL", 19, "samptime", 9, 16, 616},
  };
  for (const Edge& e : edges) {
    auto object = object_of(e.id);
    ASSERT_NE(object, nullptr);
    expect_attribute(*object, e.index, e.name, e.type, e.length, e.offset);
  }
  for (const Shape& shape : kShapes) {
    auto object = object_of(shape.id);
    for (int index : {-1, shape.attributes, shape.attributes + 100}) {
      AttributeInfo info{"untouched", 11, 22, 33};
      EXPECT_EQ(object->GetAttributeInfo(&info, index), 0x21060007u) << shape.id << " " << index;
      EXPECT_STREQ(info.name, "untouched");
      EXPECT_EQ(info.offset, 11);
      EXPECT_EQ(info.length, 22);
      EXPECT_EQ(info.type, 33);
    }
  }
}

// The layouts of the tables that sample in their own way, from the one list of layouts.
TEST(TableLayout, OwnSampleTablesHaveTheirSizesCountsAndGaps) {
  struct Figures {
    const char* id;
    size_t attributes;
    int row_size;
    std::vector<std::pair<int, int>> gaps;
  } figures[] = {
      {"JSVSRVR", 13, 256, {}},  {"JSVSRVS", 53, 420, {{274, 2}}},
      {"JSVSRVD", 30, 588, {}},  {"JSVSRVRE", 41, 1604, {}},
      {"JSVSQL", 16, 2972, {{246, 2}, {2971, 1}}},
  };
  ASSERT_EQ(std::size(jsv::kOwnSampleTables), std::size(figures));
  for (size_t i = 0; i < std::size(figures); ++i) {
    const jsv::TableDef* t = jsv::find_table(figures[i].id);
    ASSERT_NE(t, nullptr) << figures[i].id;
    EXPECT_EQ(t, jsv::kOwnSampleTables[i]) << "the loader's order";
    EXPECT_EQ(t->header, jsv::Header::numbered);
    EXPECT_EQ(t->fields.size(), figures[i].attributes) << t->id;
    EXPECT_EQ(t->row_size, figures[i].row_size) << t->id;
    std::vector<std::pair<int, int>> gaps;
    for (const jsv::Gap& g : t->gaps) gaps.emplace_back(g.offset, g.length);
    EXPECT_EQ(gaps, figures[i].gaps) << t->id;
  }
  struct Edge {
    const char* id;
    size_t index;
    const char* name;
    int type, length, offset;
  } edges[] = {
      {"JSVSRVRE", 40, "sqlver", 9, 16, 1588},  {"JSVSRVRE", 26, "maxsev", 9, 4, 360},
      {"JSVSRVRE", 37, "umaxlock", 12, 384, 436}, {"JSVSRVR", 12, "samptime", 9, 16, 240},
      {"JSVSRVS", 18, "pmdesc", 9, 1, 272},     {"JSVSRVS", 20, "cachavgfcn", 3, 4, 276},
      {"JSVSRVD", 29, "sqlver", 9, 16, 572},    {"JSVSRVD", 28, "uerrlog", 12, 192, 380},
      {"JSVSQL", 9, "pid", 3, 4, 248},          {"JSVSQL", 15, "usqltext", 12, 2048, 923},
  };
  for (const Edge& e : edges) {
    const jsv::Field& f = jsv::find_table(e.id)->fields[e.index];
    EXPECT_STREQ(f.name, e.name) << e.id << " " << e.index;
    EXPECT_EQ(f.type, e.type) << e.id << " " << e.name;
    EXPECT_EQ(f.length, e.length) << e.id << " " << e.name;
    EXPECT_EQ(f.offset, e.offset) << e.id << " " << e.name;
  }
}

// A row of the table's size filled with blanks, with values put at hand-written offsets.
struct Row {
  explicit Row(int size) : bytes(static_cast<size_t>(size) + 1, ' ') {}
  Row& text(int offset, const std::string& value) {
    bytes.replace(static_cast<size_t>(offset) + 1, value.size(), value);
    return *this;
  }
  Row& integer(int offset, int32_t value) {
    memcpy(&bytes[static_cast<size_t>(offset) + 1], &value, sizeof value);
    return *this;
  }
  // One byte in: integers then lie at odd addresses, which only a copy may read.
  const char* data() const { return bytes.data() + 1; }
  std::string bytes;
};

TEST(TableLayout, AttributeTestByUpperCaseNameOverTheFullWidth) {
  Row dbd(2708);
  dbd.text(184, "master").text(214, "007");
  Row lock(652);
  lock.integer(248, 77);
  Row prcd(908);
  prcd.text(248, "77");
  Row locks(1052);
  locks.text(668, "tab").text(1051, "Z");
  Row btchs(220);
  btchs.integer(68, 3).text(124, "SRV1");
  Row loksu(264);
  loksu.integer(260, -5);
  Row statd(252);
  statd.integer(232, 12);
  Row stats(280);
  stats.text(253, "Y");
  struct Case {
    const char* what;
    const char* id;
    const Row* row;
    const char* name;
    _IntfOper op;
    const char* value;
    int expected;
  } cases[] = {
      {"characters over their width", "JSVDBD", &dbd, "DBNAME", INTF_OP_EQ, "master", 1},
      {"a lower-case name is no attribute", "JSVDBD", &dbd, "dbname", INTF_OP_EQ, "master", 0},
      {"a mixed-case name is no attribute", "JSVDBD", &dbd, "DbName", INTF_OP_EQ, "master", 0},
      {"DBID is 12 characters", "JSVDBD", &dbd, "DBID", INTF_OP_EQ, "007", 1},
      {"BLOCKID an integer in JSVLOCK", "JSVLOCK", &lock, "BLOCKID", INTF_OP_EQ, "77", 1},
      {"BLOCKID compared as a number", "JSVLOCK", &lock, "BLOCKID", INTF_OP_GT, "100", 0},
      {"BLOCKID 8 characters in JSVPRCD", "JSVPRCD", &prcd, "BLOCKID", INTF_OP_EQ, "77", 1},
      {"BLOCKID as text sorts as text", "JSVPRCD", &prcd, "BLOCKID", INTF_OP_GT, "100", 1},
      {"UTBNAME reaches its last byte", "JSVLOCKS", &locks, "UTBNAME", INTF_OP_EQ, "tab", 0},
      {"UTBNAME over all 384 bytes", "JSVLOCKS", &locks, "UTBNAME", INTF_OP_LIKE, "tab*Z", 1},
      {"lower-case utbname", "JSVLOCKS", &locks, "utbname", INTF_OP_LIKE, "tab*Z", 0},
      {"no HOSTNAME in JSVLSERR", "JSVLSERR", &dbd, "HOSTNAME", INTF_OP_NE, "x", 0},
      {"no SAMPLENO in the short form", "JSVSRVCD", &dbd, "SAMPLENO", INTF_OP_NE, "x", 0},
      {"no ROWNO in the short form", "JSVFGRPD", &dbd, "ROWNO", INTF_OP_NE, "x", 0},
      {"no SAMPTIME in JSVBTCHS", "JSVBTCHS", &btchs, "SAMPTIME", INTF_OP_NE, "x", 0},
      {"ROWNO of the numbered header", "JSVBTCHS", &btchs, "ROWNO", INTF_OP_EQ, "3", 1},
      {"SERVERID last but one", "JSVBTCHS", &btchs, "SERVERID", INTF_OP_EQ, "SRV1", 1},
      {"behind SAMPTIME", "JSVLOKSU", &loksu, "TLCKESCSEC", INTF_OP_LT, "0", 1},
      {"STATMIN an integer", "JSVSTATD", &statd, "STATMIN", INTF_OP_EQ, "12", 1},
      {"PMVALUE one character", "JSVSTATS", &stats, "PMVALUE", INTF_OP_EQ, "Y", 1},
      {"an unknown name", "JSVSTATS", &stats, "NOSUCH", INTF_OP_NE, "x", 0},
  };
  for (const Case& c : cases) {
    auto object = object_of(c.id);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->IsAttributeException(c.row->data(), c.name, c.op, c.value), c.expected)
        << c.what;
  }
}

// A JSVDBD object whose situation test and insertion are watched: the rows carry their number
// at byte 88; row 1 fails the test, row 2 the insertion.
class WatchedObject : public jsv_jsvdbd_agent {
 public:
  WatchedObject(RequestDetail* r, ContextInfo* c) : jsv_jsvdbd_agent(r, c, nullptr) {}
  unsigned long CheckForException(const char* row) override {
    tested.push_back(row[88]);
    return row[88] != 1;
  }
  unsigned long InsertRow(const char* row) override {
    inserted.push_back(row[88]);
    return row[88] == 2 ? 0x21060099 : avix::InsertRow(row);
  }
  std::vector<int> tested, inserted;
};

TEST(TableLayout, AddDataStopsAtTheFirstFailingInsertion) {
  RequestDetail detail;
  detail.table = "JSVDBD";
  ContextInfo context;
  std::string rows(3 * 2708, '\0');
  for (int k = 0; k < 3; ++k) rows[static_cast<size_t>(k) * 2708 + 88] = static_cast<char>(k + 1);
  WatchedObject object(&detail, &context);
  EXPECT_EQ(object.AddData(rows.data(), 3), 0x21060099u);
  EXPECT_EQ(object.tested, (std::vector<int>{1, 2})) << "the third row is not tested";
  EXPECT_EQ(object.inserted, (std::vector<int>{2}));
  EXPECT_EQ(object.NumDataItems(), 0);

  rows[88] = 4;
  rows[2708 + 88] = 5;
  WatchedObject all(&detail, &context);
  EXPECT_EQ(all.AddData(rows.data(), 3), 0u);
  ASSERT_EQ(all.NumDataItems(), 3);
  EXPECT_EQ(all.Data(2)[88], 3) << "rows lie at the row size";
  EXPECT_EQ(all.AddData(nullptr, 2), 0u);
}

TEST(TableLayout, AccessorReadsOnlyRowsAndAttributesThatExist) {
  auto object = object_of("JSVDEVD");
  Row row(1404);
  row.text(88, "SRV1").text(120, "16.0").integer(252, 512);
  ASSERT_EQ(object->InsertRow(row.data()), 0u);
  auto* table = dynamic_cast<jsv::TableBase*>(object.get());
  ASSERT_NE(table, nullptr);
  jsv::FieldRef f;
  ASSERT_TRUE(table->AttributeOf(0, 9, &f));
  EXPECT_STREQ(f.field->name, "dvsize");
  EXPECT_EQ(f.value, 512);
  ASSERT_TRUE(table->AttributeOf(0, 5, &f));
  EXPECT_EQ(std::string(f.bytes, 8), "16.0    ");
  for (auto [r, a] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 20}, {1000, 5}})
    EXPECT_FALSE(table->AttributeOf(r, a, &f)) << r << "," << a;
}

TEST(TableLayout, PrintSelfOnlyAtTheRowLevel) {
  auto object = object_of("JSVDBD");
  Row row(2708);
  row.text(184, "master").integer(264, 1234).text(820, std::string(840, 'L'));
  ASSERT_EQ(object->InsertRow(row.data()), 0u);
  std::string path = jmb_test::scratch_dir() + "/print.trc";
  {
    TraceFile trace(path, "FLOW");
    object->PrintSelf();
    EXPECT_EQ(occurrences(trace.Text(), "@0x"), 0) << "nothing but entry and exit below 0x10";
  }
  TraceFile trace(path + "2", "ROWS");
  object->PrintSelf();
  std::string t = trace.Text();
  char first[64];
  snprintf(first, sizeof first, "jsv_jsvdbd_base @%p <%u,1>\n", static_cast<void*>(object.get()),
           static_cast<unsigned>(object->Handle()));
  for (std::string line : {std::string(first),
                           std::string("\t::appl=JSV,table=JSVDBD,interval=0,samptype=3\n"),
                           std::string("\t_data {\n"),
                           std::string("\t\tcount=1, allocated=1, allocSize=1\n"),
                           std::string("\t\tdbname=\"master") + std::string(24, ' ') + "\"\n",
                           std::string("\t\tdbsize=1234\n"),
                           std::string("\t\tlogfilenm=\"") + std::string(840, 'L') + "\"\n",
                           std::string("\t\t}\n"), std::string(") }\n")})
    EXPECT_EQ(occurrences(t, line), 1) << "missing: " << line << "\n" << t;
  EXPECT_EQ(occurrences(t, "\t\t"), 3 + 57) << "one line per attribute";
}

}  // namespace
