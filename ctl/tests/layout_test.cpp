// The delivered control files as the collector loads them at start-up: the process, dictionary
// and collection files load without one error line, and the cursor named like each table of
// the agent sends rows exactly as long as the bytes that table copies behind its row header.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "coll_percent.h"
#include "coll_rows.h"
#include "curs.h"
#include "production_files.h"
#include "scratch.h"

namespace {

struct TableBytes {
  const char* table;
  uint32_t bytes;  // the collector's bytes of one row of the table
};

const TableBytes kTables[] = {
    {"JSVSCFG", 200},
    {"JSVLOCK", 564},
    {"JSVPRCD", 820},
    {"JSVSRVR", 168},
    {"JSVMEMGR", 168},
    {"JSVRPOOL", 552},
    {"JSVWLGS", 540},
    {"JSVBTCHS", 132},
    {"JSVDBMIR", 592},
    {"JSVLOCKS", 964},
    {"JSVLRTS", 136},
    {"JSVLSERR", 1076},
    {"JSVLSJBD", 1336},
    {"JSVLSDBD", 1688},
    {"JSVJOBD", 1008},
    {"JSVJOBS", 152},
    {"JSVFGRPD", 896},
    {"JSVSRVCD", 512},
    {"JSVTBLD", 1288},
    {"JSVLOKSU", 176},
    {"JSVSQL", 2884},
    {"JSVDBD", 2620},
    {"JSVDEVD", 1316},
    {"JSVDBS", 152},
    {"JSVPROBD", 688},
    {"JSVPROBS", 164},
    {"JSVPRCS", 188},
    {"JSVSTATS", 192},
    {"JSVSRVD", 500},
    {"JSVSRVS", 332},
    {"JSVSRVRE", 1516},
    {"JSVSTATD", 164},
};

// The send row's length as the first answer lays it out: a percent variable's column takes
// the variable's width, as the merge gives it before the first row.
uint32_t send_row_length(curs* cursor) {
  for (columns* col = cursor->column_list; col != nullptr; col = col->next) {
    if (col->col_name[0] != '%' || col->col_length != 0) continue;
    if (columns* variable = find_percent_variable(col->col_name))
      col->col_length = variable->col_length;
  }
  return compute_send_offsets(cursor);
}

std::vector<std::string> error_lines(const std::string& log) {
  static const std::regex kErrorHeader("^[A-Za-z]{3}[0-9]{4}E ");
  std::vector<std::string> found;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, kErrorHeader)) found.push_back(line);
  return found;
}

class ProductionCtl : public ::testing::Test {
 protected:
  ProductionFiles files_;

  int Load() { return files_.Load(); }
};

TEST_F(ProductionCtl, LoadsWithoutAnErrorLine) {
  coll_test::LogMark log;
  ASSERT_EQ(Load(), 0) << log.Text();
  EXPECT_TRUE(error_lines(log.Text()).empty()) << log.Text();
}

TEST_F(ProductionCtl, EachTableCursorSendsItsTablesBytes) {
  ASSERT_EQ(Load(), 0);
  for (const TableBytes& table : kTables) {
    curs* cursor = find_cursor(table.table);
    ASSERT_NE(cursor, nullptr) << "no cursor " << table.table;
    EXPECT_EQ(send_row_length(cursor), table.bytes) << table.table;
  }
}

// An instance keeps its own collection file of a landed state (landed/) across upgrades:
// beside the dictionary delivered now, each table cursor it has still sends the table's bytes,
// so the agent shows its rows (rows of another length it refuses).
class LandedCollectionFile : public ::testing::TestWithParam<const char*> {};

TEST_P(LandedCollectionFile, EachTableCursorSendsItsTablesBytes) {
  const std::string state = GetParam();
  std::string dir = jmb_test::make_dir("layout_landed_" + state);
  for (const char* type : {"proc", "dict"})
    jmb_test::write_file(dir + "/jsv" + type + ".ctl",
                         jmb_test::read_file(std::string(JMB_CTL_SOURCE) + "/jsv" + type + ".ctl"));
  jmb_test::write_file(dir + "/jsvcoll.ctl",
                       jmb_test::read_file(std::string(JMB_CTL_SOURCE) + "/tests/landed/" +
                                           state + "/jsvcoll.ctl"));
  ProductionFiles files(dir);
  coll_test::LogMark log;
  ASSERT_EQ(files.Load(), 0) << log.Text();
  for (const TableBytes& table : kTables) {
    curs* cursor = find_cursor(table.table);
    if (cursor == nullptr) continue;  // a table the state had no cursor for
    EXPECT_EQ(send_row_length(cursor), table.bytes) << table.table;
  }
}

INSTANTIATE_TEST_SUITE_P(Landed, LandedCollectionFile,
                         ::testing::Values("217e7a8", "7de2ba2", "b8bb698"));

}  // namespace
