// The title cache file: its line format and round trip, the test for SQL Server's objects,
// the conditional and unconditional creation at the default place, and its removal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "jmbutil.h"
#include "ntreg_support.h"
#include "perf_view.h"
#include "planted.h"
#include "scratch.h"

using ntreg_test::log_text;
using ntreg_test::narrow;
using ntreg_test::use_fixture;
using ntreg_test::wide;
using ntreg_test::write_scratch;

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start + 1));
  }
  return out;
}

class TitleFile : public testing::Test {
 protected:
  void SetUp() override {
    ntreg_test::open_log();
    default_path_ = jmb_test::scratch_dir() + "/regtitls.txt";
  }
  void Refreshed() {
    use_fixture(ntreg_test::sql_server_fixture());
    load_title_map(nullptr);
    ASSERT_EQ(RefreshPerfData(), 0);
  }
  std::string default_path_;
};

TEST_F(TitleFile, RoundTrip) {
  Refreshed();
  std::string path = jmb_test::scratch_dir() + "/copy.txt";
  ASSERT_EQ(write_title_list(wide(path).c_str()), 0);
  std::vector<std::string> lines = lines_of(jmb_test::read_file(path));
  ASSERT_EQ(lines.size(), 158u);
  EXPECT_EQ(lines[0], "(0000,0000)\tSYSTM\\" + std::string(39, ' ') + "\tSystem;\n");
  EXPECT_EQ(lines[30],
            "(2000,2000)\tSQLSRVR_BFR_MNGR\\" + std::string(28, ' ') +
                "\tSQLServer:Buffer Manager;\n");
  EXPECT_EQ(lines[143], "(20000,20002)\tSQLAGNT_JBS\\ACTV_JBS" + std::string(25, ' ') +
                            "\tActive jobs;\n");

  std::vector<std::tuple<DWORD, DWORD, std::u16string, std::u16string>> before;
  for (DWORD i = 0; i < gsT2N.dwMyLastIdx; ++i) {
    before.emplace_back(gsT2N.e[i].dwObjectIndex, gsT2N.e[i].dwCounterIndex,
                        gsT2N.e[i].szTitleName, gsT2N.e[i].szTitle);
  }
  ASSERT_EQ(load_title_map(wide(path).c_str()), 159u);
  for (DWORD i = 0; i < 158; ++i) {
    EXPECT_EQ(std::make_tuple(gsT2N.e[i].dwObjectIndex, gsT2N.e[i].dwCounterIndex,
                              std::u16string(gsT2N.e[i].szTitleName),
                              std::u16string(gsT2N.e[i].szTitle)),
              before[i])
        << i;
  }
  // Its first entry (System) has no index: the file is refreshed after loading.
  EXPECT_EQ(RefreshPerfData(), 0);
  EXPECT_EQ(gsT2N.dwTitleLastIdx, 8u);
}

TEST_F(TitleFile, LongKeyWrittenWhole) {
  Refreshed();
  std::string key = std::string(50, 'K') + "\\";
  mem_free(gsT2N.e[1].szTitleName, __FILE__, __LINE__, "key");
  gsT2N.e[1].szTitleName = ntreg_wide_dup(wide(key).c_str());
  std::string path = jmb_test::scratch_dir() + "/out.txt";
  ASSERT_EQ(write_title_list(wide(path).c_str()), 0);
  EXPECT_EQ(lines_of(jmb_test::read_file(path))[1],
            "(0000,0000)\t" + key + "\tFile Read Operations/sec;\n");
}

TEST_F(TitleFile, WithoutTheBufferManagerNoFileAndNoMap) {
  use_fixture("service MSSQLSERVER 2000 2100\nobject 2010 \"SQLServer:Locks\"\n"
              "counter 2012 \"Lock Requests/sec\" 0 4 1\n");
  load_title_map(nullptr);
  ASSERT_EQ(RefreshPerfData(), 0);
  EXPECT_EQ(gsT2N.e[41].dwObjectIndex, 2010u);
  std::string path = jmb_test::scratch_dir() + "/titles.txt";
  EXPECT_EQ(write_title_list(wide(path).c_str()), 5);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(gsT2N.e, nullptr);
  EXPECT_EQ(gsT2N.szTitleMap, nullptr);
  EXPECT_NE(log_text().find("UEX2492E"), std::string::npos) << log_text();
}

TEST_F(TitleFile, WriteFailures) {
  Refreshed();
  EXPECT_EQ(write_title_list(u"/nonexistent/dir/titles.txt"), 8);
  EXPECT_NE(log_text().find("fopen error (2 No such file or directory), file=/nonexistent"),
            std::string::npos);
  // A full device takes the lines into the buffer and refuses them at the flush.
  EXPECT_EQ(write_title_list(u"/dev/full"), 4);
  EXPECT_NE(log_text().find("fput error (28 No space left on device), file=/dev/full"),
            std::string::npos)
      << log_text();
  EXPECT_TRUE(exists("/dev/full"));
}

// A title file is taken as made wherever it exists: one written only in part (a full disk, or
// read by another process while it is written) would serve a map without its counters for
// good. The file is never seen under its name before it is whole, and an earlier one stays.
TEST_F(TitleFile, AFileWrittenInPartNeverStandsUnderItsName) {
  Refreshed();
  const std::string earlier = "(0000,0000)\tSYSTM\\\tSystem;\n";
  for (bool had_file : {false, true}) {
    if (had_file) write_scratch("regtitls.txt", earlier);
    // A child whose files may not grow beyond 4 KB writes the 171 lines of about 12 KB.
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      _exit(write_title_list(wide(default_path_).c_str()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    if (had_file) {
      EXPECT_EQ(jmb_test::read_file(default_path_), earlier);
    } else {
      EXPECT_FALSE(exists(default_path_)) << jmb_test::read_file(default_path_).size();
    }
    // Nothing of the write is left beside it either.
    for (const auto& entry : std::filesystem::directory_iterator(jmb_test::scratch_dir()))
      EXPECT_EQ(entry.path().filename().string().find("regtitls.txt."), std::string::npos)
          << entry.path();
  }
}

TEST_F(TitleFile, DefaultPrintsTheNameAndWritesTheDefaultPlace) {
  use_fixture(ntreg_test::sql_server_fixture());
  testing::internal::CaptureStdout();
  int rc = init_temp_title_file(u"default");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("->" + default_path_ + "\n"), std::string::npos) << out;
  EXPECT_EQ(narrow(gsT2N.szTitleMap), default_path_);
  EXPECT_EQ(lines_of(jmb_test::read_file(default_path_)).size(), 158u);
}

TEST_F(TitleFile, FailedCreationForgetsNameAndMap) {
  use_fixture("drop \"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\"\n");
  EXPECT_EQ(init_temp_title_file(u"default"), 8);
  EXPECT_EQ(gsT2N.szTitleMap, nullptr);
  EXPECT_EQ(gsT2N.e, nullptr);
  EXPECT_NE(log_text().find("Unable to retrieve counter indexes"), std::string::npos);
  EXPECT_EQ(cond_init_temp_title_file(u"default"), 8);
  EXPECT_FALSE(exists(default_path_));
  // The counters are not installed: the file is refused and nothing is left behind.
  use_fixture("service MSSQLSERVER 2000 2100\n");
  EXPECT_EQ(cond_init_temp_title_file(u"default"), 4);
  EXPECT_NE(log_text().find("Unable to write initialize file " + default_path_), std::string::npos);
  EXPECT_FALSE(exists(default_path_));
  EXPECT_EQ(gsT2N.szTitleMap, nullptr);
}

TEST_F(TitleFile, ConditionalCreationLeavesAnExistingFileAlone) {
  use_fixture(ntreg_test::sql_server_fixture());
  testing::internal::CaptureStdout();
  EXPECT_EQ(cond_init_temp_title_file(u"default"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::string made = jmb_test::read_file(default_path_);
  EXPECT_EQ(lines_of(made).size(), 158u);

  write_scratch("regtitls.txt", "hand written\n");
  struct utimbuf old = {946684800, 946684800};
  ASSERT_EQ(utime(default_path_.c_str(), &old), 0);
  use_fixture("drop \"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\"\n");
  EXPECT_EQ(cond_init_temp_title_file(u"default"), 0);
  EXPECT_EQ(jmb_test::read_file(default_path_), "hand written\n");
  struct stat st;
  ASSERT_EQ(stat(default_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 946684800);
}

TEST_F(TitleFile, AfterCleanupAllTheBuiltinTableLoads) {
  use_fixture(ntreg_test::sql_server_fixture());
  std::string own = write_scratch("own.txt", "(2000,2000)\tOWN\\\tOwn;\n");
  EXPECT_EQ(ntreg_cmd_titles(wide(own).c_str()), 0);
  EXPECT_EQ(ntreg_init_indexes(), 0);
  EXPECT_EQ(gsT2N.dwMyLastIdx, 2u);
  EXPECT_EQ(ntreg_cmd_cleanupall(), 0);
  EXPECT_FALSE(exists(own));
  EXPECT_EQ(gsT2N.szTitleMap, nullptr);
  EXPECT_EQ(ntreg_init_indexes(), 0);
  EXPECT_EQ(gsT2N.dwMyLastIdx, 158u);
  EXPECT_EQ(gsT2N.e[30].dwObjectIndex, 2000u);
  // Naming a file that cannot be read: 4, and the name stays.
  EXPECT_EQ(ntreg_cmd_titles(u"/nonexistent/t.txt"), 4);
  EXPECT_EQ(narrow(gsT2N.szTitleMap), "/nonexistent/t.txt");
}

// A title file named by hand that is a device or a FIFO is refused with a warning, by the
// command and by the map's loader after it: neither reads without end nor waits for a writer.
TEST_F(TitleFile, ADeviceOrAFifoIsNoTitleFile) {
  use_fixture(ntreg_test::sql_server_fixture());
  jmb_test::IdleFifo fifo(jmb_test::scratch_dir() + "/titles.fifo");
  for (const std::string& name : {std::string("/dev/zero"), fifo.path()}) {
    SCOPED_TRACE(name);
    ntreg_cleanup(2);
    ASSERT_EQ(ntreg_cmd_titles(wide(name).c_str()), 4);
    EXPECT_EQ(narrow(gsT2N.szTitleMap), name);
    ntreg_init_indexes();
    EXPECT_EQ(jmb_test::count_of(log_text(), "Title file " + name +
                                                 " is not a regular file; it is not read"),
              2)
        << log_text();
  }
  EXPECT_FALSE(fifo.Released()) << "a FIFO was opened and waited on";
  ntreg_cleanup(2);
}

// The title file and the counter view's index file stand in the logs directory, which a
// second account may write: whatever it leaves at their names, or at the names a write of
// this process would go through first, is replaced and never written through, and a FIFO
// holds nobody.
TEST_F(TitleFile, NamesPlantedInTheLogsDirectoryAreReplacedNotWrittenThrough) {
  const std::string pid = std::to_string(getpid());
  const std::string index = jmb_test::scratch_dir() + "/h_SV_s_perfindex.txt";
  const struct {
    std::string name;
    std::function<void()> write;
    // The file at its own name afterwards ("158": a title file of that many lines); none
    // for a read, which may take a regular file found at the name as it is.
    std::string written;
  } cases[] = {
      {default_path_, [&] { EXPECT_EQ(cond_init_temp_title_file(u"default"), 0); }, ""},
      {default_path_, [&] { EXPECT_EQ(write_title_list(wide(default_path_).c_str()), 0); },
       "158"},
      {default_path_ + "." + pid + ".tmp",
       [&] { EXPECT_EQ(write_title_list(wide(default_path_).c_str()), 0); }, "158"},
      {index, [&] { EXPECT_TRUE(PerfIndexFile(index).Assign({{"SQLServer:Locks", ""}})); },
       "2000\tSQLServer:Locks\t\n"},
      {index + "." + pid + ".tmp",
       [&] { EXPECT_TRUE(PerfIndexFile(index).Assign({{"SQLServer:Locks", ""}})); },
       "2000\tSQLServer:Locks\t\n"},
  };
  use_fixture(ntreg_test::sql_server_fixture());
  for (const auto& c : cases) {
    for (const auto& kind : jmb_test::kPlantedKinds) {
      SCOPED_TRACE(c.name + " " + kind.what);
      ntreg_cleanup(2);
      std::remove(default_path_.c_str());
      std::remove(index.c_str());
      load_title_map(nullptr);
      ASSERT_EQ(RefreshPerfData(), 0);
      jmb_test::PlantedName planted(c.name, kind.kind);
      c.write();
      planted.ExpectOutsideKept();
      if (c.written.empty()) continue;
      const std::string own = c.written == "158" ? default_path_ : index;
      struct stat st{};
      EXPECT_EQ(lstat(own.c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, 1u);
      if (!S_ISREG(st.st_mode)) {
        ADD_FAILURE() << own << " is no regular file: " << std::oct << st.st_mode;
        continue;
      }
      if (c.written == "158")
        EXPECT_EQ(lines_of(jmb_test::read_file(own)).size(), 158u);
      else
        EXPECT_EQ(jmb_test::read_file(own), c.written);
    }
  }
  ntreg_cleanup(2);
}

// Another account's link to a device at the title file's name is a planted name like the others:
// replaced, never written through (/dev/full would refuse the lines). Root's link, as one that
// the system or an operator made, still leads to its device.
TEST_F(TitleFile, AnotherAccountsLinkToADeviceIsReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another account";
  Refreshed();
  for (uid_t owner : {uid_t{65534}, uid_t{0}}) {
    SCOPED_TRACE(owner);
    std::remove(default_path_.c_str());
    ASSERT_EQ(symlink("/dev/full", default_path_.c_str()), 0);
    ASSERT_EQ(lchown(default_path_.c_str(), owner, owner), 0);
    struct stat st{};
    if (owner != 0) {
      EXPECT_EQ(write_title_list(wide(default_path_).c_str()), 0) << log_text();
      ASSERT_EQ(lstat(default_path_.c_str(), &st), 0);
      // Read only once it is a regular file: the device reads without end.
      ASSERT_TRUE(S_ISREG(st.st_mode)) << std::oct << st.st_mode;
      EXPECT_EQ(lines_of(jmb_test::read_file(default_path_)).size(), 158u);
    } else {
      EXPECT_EQ(write_title_list(wide(default_path_).c_str()), 4);
      ASSERT_EQ(lstat(default_path_.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
  }
  std::remove(default_path_.c_str());
}

TEST_F(TitleFile, CreateTitlesInAFreshProcess) {
  use_fixture(ntreg_test::sql_server_fixture());
  std::string path = jmb_test::scratch_dir() + "/created.txt";
  EXPECT_EQ(ntreg_cmd_createtitles(wide(path).c_str()), 0);
  EXPECT_EQ(lines_of(jmb_test::read_file(path)).size(), 158u);
  ntreg_cleanup(2);
  use_fixture("drop \"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\"\n");
  EXPECT_EQ(ntreg_cmd_createtitles(wide(path).c_str()), 12);
}

}  // namespace
