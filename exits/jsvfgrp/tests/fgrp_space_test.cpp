// The filegroup figures: the effect of each kind of file, volumes of letters and of this
// host's directories (from a JSV_DISK_SOURCE fixture), and the rows they give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "disk.h"
#include "fgrp_space.h"
#include "scratch.h"

namespace {

constexpr long long kMB = 1 << 20;

class FgrpSpace : public testing::Test {
 protected:
  void SetUp() override {
    std::string dir = jmb_test::make_dir("disks");
    jmb_test::write_file(dir + "/disks.txt",
                         "# dir total free [avail] [volume name]\n"
                         "C:\\ 0 " + std::to_string(50 * kMB) + "\n" +
                         "D:\\ 0 " + std::to_string(100 * kMB + 5) + "\n" +
                         "/ 0 " + std::to_string(7 * kMB) + " volume root\n" +
                         "/data 0 " + std::to_string(80 * kMB) + " " +
                         std::to_string(50 * kMB) + " volume data\n" +
                         "/data/more 0 0 volume data\n"
                         "fail /gone ENOENT\n");
    setenv("JSV_DISK_SOURCE", ("file:" + dir + "/disks.txt").c_str(), 1);
    win::detail::reset_disk_source();
  }
  void TearDown() override {
    unsetenv("JSV_DISK_SOURCE");
    win::detail::reset_disk_source();
  }

  // The row of one group made of the files.
  std::string Row(const std::vector<fgrp::FileRow>& files) {
    fgrp::FilegroupSpace space(&volumes_, [](const std::string& root) {
      return atof(fgrp::drive_free_mb(root).c_str());
    });
    space.StartDatabase();
    for (const auto& f : files) space.AddFile(f);
    return fgrp::group_row("db", space.group_id(), space.group_name(), space.TakeGroup());
  }

  fgrp::VolumeMap volumes_;
};

fgrp::FileRow file(const char* path, double size, long long max_pages, long growth,
                   double max_mb = 0) {
  fgrp::FileRow f;
  f.path = path;
  f.group_id = 1;
  f.group_name = "PRIMARY";
  f.size_mb = size;
  f.max_pages = max_pages;
  f.growth = growth;
  f.max_mb = max_mb;
  return f;
}

std::string figures(const std::string& row) {
  // The three figures after the quoted group name.
  return row.substr(row.find("\"PRIMARY\"\t") + 10);
}

TEST_F(FgrpSpace, EffectOfEachKindOfFile) {
  struct Case {
    const char* what;
    std::vector<fgrp::FileRow> files;
    const char* figures;
  } cases[] = {
      {"unlimited growing: size plus the free space",
       {file("C:\\a.mdf", 10, -1, 10)}, "1000.00\t1666.67\t6000.00\n"},
      {"unlimited fixed", {file("C:\\a.mdf", 10, -1, 0)}, "1000.00\t10000.00\t1000.00\n"},
      {"limited growing, bounded by the free space",
       {file("C:\\a.mdf", 10, 12800, 10, 100)}, "1000.00\t1666.67\t6000.00\n"},
      {"limited growing within the free space",
       {file("C:\\a.mdf", 10, 2560, 10, 20)}, "1000.00\t5000.00\t2000.00\n"},
      {"limited fixed", {file("C:\\a.mdf", 10, 2560, 0, 20)}, "1000.00\t10000.00\t1000.00\n"},
      {"maximum 0 with growth adds nothing", {file("C:\\a.mdf", 10, 0, 10)}, "0.00\t0.00\t0.00\n"},
      {"maximum below -1 with growth adds nothing",
       {file("C:\\a.mdf", 10, -2, 10)}, "0.00\t0.00\t0.00\n"},
      {"maximum 0 fixed", {file("C:\\a.mdf", 10, 0, 0)}, "1000.00\t10000.00\t1000.00\n"},
      {"two drives",
       {file("C:\\a.mdf", 10, -1, 10), file("d:\\b.ndf", 20, -1, 10)},
       "3000.00\t1666.67\t18000.00\n"},
      {"a limited file on a drive already met counts its size",
       {file("C:\\a.mdf", 10, -1, 10), file("C:\\b.ndf", 5, 128000, 10, 1000)},
       "1500.00\t2307.69\t6500.00\n"},
      {"a limit rounding to 0 gives 0 percent", {file("C:\\a.mdf", 0.004, -1, 0)},
       "0.40\t0.00\t0.40\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(figures(Row(c.files)), c.figures) << c.what;
}

TEST_F(FgrpSpace, DirectoriesOfThisHostTakeTheSlotOfTheirVolume) {
  // Two files on one volume share its free space (avail, not free): 50 MB.
  EXPECT_EQ(figures(Row({file("/data/x.mdf", 10, -1, 10), file("/data/more/y.ndf", 10, -1, 10)})),
            "2000.00\t2857.14\t7000.00\n");
  fgrp::Volume a = volumes_.Of("/data/x.mdf"), b = volumes_.Of("/data/more/z.ndf");
  EXPECT_EQ(a.slot, b.slot);
  EXPECT_GE(a.slot, fgrp::VolumeMap::kDriveSlots);
  EXPECT_EQ(b.root, "/data");  // the first directory seen stands for the volume
  EXPECT_NE(volumes_.Of("/x.mdf").slot, a.slot);
  EXPECT_EQ(volumes_.Of("c:\\x").root, "C:\\");
  EXPECT_EQ(volumes_.Of("\\\\srv\\x").slot, -1);
  EXPECT_EQ(volumes_.Of("").slot, -1);
  EXPECT_EQ(volumes_.Of("./x").slot, -1);
}

TEST_F(FgrpSpace, PathsWithoutAVolumeAndUnreadableRoots) {
  testing::internal::CaptureStdout();
  struct Case {
    const char* path;
    const char* figures;
  } cases[] = {
      {"/", "1000.00\t5882.35\t1700.00\n"},               // the root directory's volume: 7 MB
      {"\\\\srv\\x", "1000.00\t10000.00\t1000.00\n"},     // a share: its size, nothing more
      {"", "1000.00\t10000.00\t1000.00\n"},
      {"E:\\", "1000.00\t10000.00\t1000.00\n"},           // unreadable: free 0
      {"/gone/x.mdf", "1000.00\t10000.00\t1000.00\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(figures(Row({file(c.path, 10, -1, 10)})), c.figures) << c.path;
  // The same root again: no second warning.
  Row({file("E:\\y", 10, -1, 10)});
  std::string out = testing::internal::GetCapturedStdout();
  size_t first = out.find("FGRP0107W");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("Free space of E:\\ cannot be read (error 3)"), std::string::npos) << out;
  EXPECT_NE(out.find("Free space of /gone cannot be read"), std::string::npos) << out;
  EXPECT_EQ(out.find("E:\\", out.find("E:\\") + 1), std::string::npos) << out;
}

TEST_F(FgrpSpace, FreeMegabytesAreTheCallersBytesShifted) {
  EXPECT_EQ(fgrp::drive_free_mb("D:\\"), "100");
  EXPECT_EQ(fgrp::drive_free_mb("/data/x"), "50");
  EXPECT_DOUBLE_EQ(fgrp::round2(16.666), 16.67);
  EXPECT_DOUBLE_EQ(fgrp::round2(0.004), 0);
}

// Both names are quoted; what would end a quote, a field or the row inside a name becomes
// harmless, so that a name from the server never forges a field or a row.
TEST_F(FgrpSpace, GroupRowQuotesBothNames) {
  const struct {
    const char* database;
    const char* group;
    const char* row;
  } cases[] = {
      {"db", "FG 1", "->\"db\"\t2\t\"FG 1\"\t150.00\t5000.00\t300.00\n"},
      {"my \"db\"", "FG \"1\"", "->\"my 'db'\"\t2\t\"FG '1'\"\t150.00\t5000.00\t300.00\n"},
      {"a\nb", "x\r\n->\"db\"\t9\t\"forged\"",
       "->\"a b\"\t2\t\"x  ->'db' 9 'forged'\"\t150.00\t5000.00\t300.00\n"},
  };
  fgrp::GroupFigures f{1.5, 50, 3};
  for (const auto& c : cases) EXPECT_EQ(fgrp::group_row(c.database, 2, c.group, f), c.row);
}

}  // namespace
