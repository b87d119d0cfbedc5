// The database detail row's figures and layouts on their own: the space step's arithmetic, the
// five row variants as the table gives them, the full-row format setting, and the disk
// stand-in the growth routines ask.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "disk.h"
#include "qsql_dbdev.h"
#include "qsql_dbrow.h"
#include "scratch.h"
#include "sqlreq.h"
#include "win32_errors.h"

namespace {

using sqlreq::SpaceFigures;
using sqlreq::SpaceInput;

std::vector<std::string> split(const std::string& row) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = row.find('\t', start);
    out.push_back(row.substr(start, tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

SpaceInput input(int64_t D, int64_t L, int32_t P, int rd, double room, double unalloc, int rl,
                 double log_room, int64_t previous) {
  SpaceInput in;
  in.data_kb = D;
  in.log_kb = L;
  in.log_percent = P;
  in.rd = rd;
  in.room_kb = room;
  in.unalloc_kb = unalloc;
  in.rl = rl;
  in.log_room_kb = log_room;
  in.previous_kb = previous;
  return in;
}

TEST(DbdevSpace, FiguresOfTheSpaceStep) {
  struct Case {
    const char* what;
    SpaceInput in;
    // data size, data free, data % free, data % used, data max, log max, aggregate free,
    // aggregate % free, unallocated
    std::vector<int64_t> data;
    // log free, log % free, log % used
    std::vector<int64_t> log;
  } cases[] = {
      {"growable: room on the disks, unallocated joins the aggregate",
       input(10240, 2048, 25, 0, 30720, 1024, 0, 4096, 10240),
       {1000, 3000, 7500, 2500, 4000, 600, 3100, 7750, 100},
       {150, 7500, 2500}},
      {"all fixed (99): the room is the unallocated part of the data size",
       input(10240, 2048, 0, 99, 2048, 2048, 99, 0, 10240),
       {1000, 200, 2000, 8000, 1000, 200, 200, 2000, 200},
       {200, 10000, 0}},
      {"no size and no room: maxData 0 gives 0 percent", input(0, 0, -1, 0, 0, 0, 0, 0, 0),
       {0, 0, 0, 10000, 0, 0, 0, 0, 0},
       {-1, -1, -1}},
      {"a log room not known (0 and -1): no log max, the rest stands",
       input(10240, 2048, -1, 0, 30720, 1024, 0, -1, 10240),
       {1000, 3000, 7500, 2500, 4000, -1, 3100, 7750, 100},
       {-1, -1, -1}},
      {"a full log has no free space", input(1024, 1024, 100, 0, 1024, 0, 0, 0, 1024),
       {100, 100, 5002, 4998, 200, 100, 100, 5000, 0},
       {0, 0, 10000}},
      {"D above maxData: no data free, no negative aggregate",
       input(2048, 1024, 50, 0, -1024, 0, 0, 0, 2048),
       {200, 0, 4, 9996, 100, 100, 0, 0, 0},
       {50, 5000, 5000}},
      // The counters give 64 bits: 5 TB and 10 MB is no 1 TB and 10 MB, and 45 TB no 1 TB.
      {"5 TB and 10 MB of data", input(5368719360, 2048, 25, 0, 1073741824, 1024, 0, 4096,
                                       5368719360),
       {524289000, 104857600, 1666, 8334, 629146600, 600, 104857700, 1666, 100},
       {150, 7500, 2500}},
      {"45 TB of data: sizes past 32 bits", input(48318382080, 2048, 25, 0, 1073741824, 0, 0,
                                                  4096, 48318382080),
       {4718592000, 104857600, 217, 9783, 4823449600, 600, 104857600, 217, 0},
       {150, 7500, 2500}},
  };
  for (const Case& c : cases) {
    SpaceFigures f = sqlreq::space_figures(c.in);
    std::vector<int64_t> data = {f.data_size,   f.data_free,      f.data_percent_free,
                                 f.data_percent_used, f.data_max, f.log_max,
                                 f.aggregate_free, f.aggregate_percent_free, f.unallocated};
    std::vector<int64_t> log = {f.log_free, f.log_percent_free, f.log_percent_used};
    EXPECT_EQ(data, c.data) << c.what;
    EXPECT_EQ(log, c.log) << c.what;
  }
}

TEST(DbdevSpace, GrowthSinceThePreviousRequest) {
  struct Case {
    int64_t D, previous;
    const char* text;
  } cases[] = {
      {1000, 1000, "0.000000"},     // first request: the previous size is the current one
      {1100, 1000, "1000.000000"},  // 10 percent
      {900, 1000, "-1000.000000"},  // a shrinking database shows a negative growth
      {500, 0, "0.000000"},         // a previous size of 0: no inf, no nan
      {500, -1, "-1.000000"},       // a previous size not read: no growth can be had
  };
  for (const Case& c : cases) {
    SpaceFigures f = sqlreq::space_figures(input(c.D, 0, 0, 0, 0, 0, 0, 0, c.previous));
    char text[64];
    snprintf(text, sizeof text, "%f", f.growth);
    EXPECT_STREQ(text, c.text) << c.D << " after " << c.previous;
  }
}

// Values whose numbers are -1 and whose texts name their field, to see what each cell shows.
sqlreq::dbrow::Values probe() {
  sqlreq::dbrow::Values v;
  for (int i = 0; i < sqlreq::dbrow::FIELD_COUNT; ++i) {
    v[static_cast<size_t>(i)] = sqlreq::dbrow::number(-1);
  }
  for (auto f : {sqlreq::dbrow::NAME, sqlreq::dbrow::OWNER, sqlreq::dbrow::ERROR_STATUS,
                 sqlreq::dbrow::BACKUP, sqlreq::dbrow::LOG_NAMES, sqlreq::dbrow::DATA_NAMES,
                 sqlreq::dbrow::OLDEST_NAME, sqlreq::dbrow::STATE_DESC}) {
    v[f] = sqlreq::dbrow::text("t" + std::to_string(f + 1));
  }
  v[sqlreq::dbrow::GROWTH] = sqlreq::dbrow::real(-250.5);
  return v;
}

TEST(DbdevRow, EveryVariantHasFiftyFieldsAsTheTableSays) {
  using sqlreq::dbrow::Variant;
  const std::string& format = sqlreq::dbrow::fixed_full_format();
  struct Case {
    Variant variant;
    // fields (1-based) and what they must show
    std::vector<std::pair<int, std::string>> cells;
  } cases[] = {
      {Variant::full,
       {{1, "4294967295"}, {3, "\"t3\""}, {6, "t6"}, {17, "-1"}, {14, "4294967295"},
        {32, "-250.500000"}, {41, "t41"}, {40, "\"t40\""}, {48, "-1"}, {50, "-1"}}},
      {Variant::use_failed,
       {{1, "-1"}, {14, "-1"}, {16, "-1"}, {22, "4294967295"}, {35, "\"n/a\""},
        {40, "\"nodata\""}, {41, "\"t41\""}, {43, "-1"}}},
      {Variant::no_counters,
       {{20, "-1"}, {24, "4294967295"}, {28, "4294967295"}, {35, "\"t35\""}, {38, "4294967295"},
        {41, "\"t41\""}, {42, "-1"}}},
      {Variant::unavailable,
       {{22, "4294967295"}, {25, "4294967295"}, {35, "\"n/a\""}, {36, "\"n/a\""},
        {40, "\"nodata\""}, {49, "-1"}}},
      {Variant::no_data,
       {{1, "-1"}, {2, "-1"}, {3, "\"nodata\""}, {4, "0"}, {5, "\" \""}, {11, "\"nodata\""},
        {13, "\" \""}, {22, "1"}, {24, "0"}, {25, "0"}, {35, "\" \""}, {41, "\"nodata\""},
        {43, "-1"}}},
  };
  for (const Case& c : cases) {
    std::string row = sqlreq::dbrow::row(c.variant, probe(), format);
    ASSERT_EQ(row.substr(0, 2), "->");
    ASSERT_EQ(row.back(), '\n');
    std::vector<std::string> fields = split(row.substr(2, row.size() - 3));
    ASSERT_EQ(fields.size(), 50u) << row;
    for (const auto& [field, text] : c.cells) {
      EXPECT_EQ(fields[static_cast<size_t>(field - 1)], text)
          << "variant " << static_cast<int>(c.variant) << " field " << field;
    }
  }
}

// Figures past 32 bits are written whole in the fields of every variant; -1 in an unsigned
// field stays the no-data value 4294967295.
TEST(DbdevRow, FiguresPast32BitsAreWrittenWhole) {
  using sqlreq::dbrow::Variant;
  sqlreq::dbrow::Values v = probe();
  v[sqlreq::dbrow::DATA_SIZE] = sqlreq::dbrow::number(5000000000);
  v[sqlreq::dbrow::LOG_FREE] = sqlreq::dbrow::number(3000000000);
  v[sqlreq::dbrow::WRITE_TX] = sqlreq::dbrow::number(5000000000);
  v[sqlreq::dbrow::LOG_GROWTHS] = sqlreq::dbrow::number(3000000000);
  for (Variant variant : {Variant::full, Variant::use_failed}) {
    std::string row = sqlreq::dbrow::row(variant, v, sqlreq::dbrow::fixed_full_format());
    std::vector<std::string> fields = split(row.substr(2, row.size() - 3));
    ASSERT_EQ(fields.size(), 50u) << row;
    EXPECT_EQ(fields[13], "5000000000") << row;   // data size, "%lu" and "%d"
    EXPECT_EQ(fields[16], "3000000000") << row;   // log free, "%d"
    EXPECT_EQ(fields[36], "5000000000") << row;   // write transactions/sec
    EXPECT_EQ(fields[43], "3000000000") << row;   // log growths, "%d"
    EXPECT_EQ(fields[17], variant == Variant::full ? "4294967295" : "-1") << row;
  }
}

TEST(DbdevRow, FullFormatAndItsSetting) {
  const std::string& format = sqlreq::dbrow::fixed_full_format();
  // 50 conversions and the newline's.
  size_t conversions = 0;
  for (char c : format) conversions += c == '%';
  EXPECT_EQ(conversions, 51u);
  EXPECT_EQ(format.substr(0, 13), "->%lu\t%lu\t\"%s");
  EXPECT_EQ(format.substr(format.size() - 7), "%d\t%d%s");
  EXPECT_TRUE(sqlreq::row_format_ok(format.c_str(), format.c_str()));
  // A setting with widths and a "%%" prints through the kept pieces.
  std::string setting = format;
  setting.replace(2, 3, "[%5lu%%]");
  ASSERT_TRUE(sqlreq::row_format_ok(setting.c_str(), format.c_str()));
  std::string row = sqlreq::dbrow::row(sqlreq::dbrow::Variant::full, probe(), setting);
  EXPECT_EQ(row.substr(0, 16), "->[4294967295%]\t");
  EXPECT_EQ(row.back(), '\n');
  // One conversion too many, a "*" width or a "%n" leave the fixed format.
  for (std::string bad : {format + "%d", "->%*lu" + format.substr(5), "->%n" + format.substr(5)})
    EXPECT_FALSE(sqlreq::row_format_ok(bad.c_str(), format.c_str())) << bad.substr(0, 10);
}

// The disk stand-in: the system's own figures, and a fixture's entries.
class DbdevDisk : public testing::Test {
 protected:
  void TearDown() override {
    unsetenv("JSV_DISK_SOURCE");
    win::detail::reset_disk_source();
  }
};

TEST_F(DbdevDisk, SystemFiguresOfADirectory) {
  unsetenv("JSV_DISK_SOURCE");
  win::detail::reset_disk_source();
  std::string dir = jmb_test::make_dir("disk");
  win::DiskSpace space;
  ASSERT_TRUE(win::disk_space(dir, &space));
  int status = 0;
  std::string blocks = jmb_test::run_command("stat -f -c '%b %S' " + dir, &status);
  ASSERT_EQ(status, 0);
  unsigned long long count = 0, size = 0;
  ASSERT_EQ(sscanf(blocks.c_str(), "%llu %llu", &count, &size), 2);
  EXPECT_EQ(space.total, count * size);
  EXPECT_LE(space.avail, space.total_free);
  uint64_t avail = 0, total = 0, total_free = 0;
  EXPECT_TRUE(GetDiskFreeSpaceExA(dir.c_str(), &avail, &total, &total_free));
  EXPECT_EQ(total, space.total);
  // The volume is the directory's device: shared with /tmp when they lie on one.
  struct stat a {}, b {};
  ASSERT_EQ(stat(dir.c_str(), &a), 0);
  ASSERT_EQ(stat("/tmp", &b), 0);
  win::DiskSpace tmp;
  ASSERT_TRUE(win::disk_space("/tmp", &tmp));
  EXPECT_EQ(tmp.volume == space.volume, a.st_dev == b.st_dev);
  SetLastError(0);
  EXPECT_FALSE(GetDiskFreeSpaceExA((dir + "/missing").c_str(), nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), 3u);
}

TEST_F(DbdevDisk, FixtureEntries) {
  std::string dir = jmb_test::make_dir("diskfixture");
  jmb_test::write_file(dir + "/disks.txt",
                       "# dir total free [avail] [volume name]\n"
                       "/data 1000 600 500 volume one\n"
                       "/data/a 2000 900\n"
                       "/logs 3000 100 volume one\n"
                       "C:\\ 4000 400\n"
                       "fail /data/a/locked EACCES\n"
                       "fail /gone ENOTDIR\n");
  setenv("JSV_DISK_SOURCE", ("file:" + dir + "/disks.txt").c_str(), 1);
  win::detail::reset_disk_source();
  struct Case {
    const char* dir;
    bool ok;
    uint64_t total, free, avail;
    const char* volume;
    DWORD error;
  } cases[] = {
      {"/data/x/", true, 1000, 600, 500, "one", 0},
      {"/data/a/b", true, 2000, 900, 900, "/data/a", 0},
      {"/data/ab", true, 1000, 600, 500, "one", 0},  // "/data/a" does not cover "/data/ab"
      {"/logs", true, 3000, 100, 100, "one", 0},
      {"C:\\", true, 4000, 400, 400, "C:\\", 0},
      {"/data/a/locked/deeper", false, 0, 0, 0, "", 5},
      {"/gone/x", false, 0, 0, 0, "", 3},
      {"/elsewhere", false, 0, 0, 0, "", 3},
  };
  for (const Case& c : cases) {
    win::DiskSpace space;
    SetLastError(0);
    EXPECT_EQ(win::disk_space(c.dir, &space), c.ok) << c.dir;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error) << c.dir;
      continue;
    }
    EXPECT_EQ(space.total, c.total) << c.dir;
    EXPECT_EQ(space.total_free, c.free) << c.dir;
    EXPECT_EQ(space.avail, c.avail) << c.dir;
    EXPECT_EQ(space.volume, c.volume) << c.dir;
  }
}

}  // namespace
