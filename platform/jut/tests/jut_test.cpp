#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "jut.h"
#include "jutfile.h"
#include "planted.h"
#include "scratch.h"

namespace {

TEST(MaskSecrets, MasksEverySecretForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Env var COLL_PASSWORD=s3cret.", "Env var COLL_PASSWORD=********"},
      {"Setting environment variable my_password_2=a b c", "Setting environment variable my_password_2=********"},
      {"COLL_LOGON=sa", "COLL_LOGON=sa"},
      {"jsvcoll -logonid sa -password s3cret -d 1", "jsvcoll -logonid sa -password ******** -d 1"},
      {"-password=\"a b\" rest", "-password=******** rest"},
      {"-PASSWORD 'x y' z", "-PASSWORD ******** z"},
      {"PASSWORD=", "PASSWORD="},
      {"line1 DB_PASSWORD=x\nline2", "line1 DB_PASSWORD=********\nline2"},
      {"nopassword here", "nopassword here"},
      // The spellings an ini or batch file may give a stored password's line.
      {"SET COLL_PASSWORD={AES256}aGk=", "SET COLL_PASSWORD=********"},
      {"set \"COLL_PASSWORD=a b\"", "set \"COLL_PASSWORD=********"},
      {"COLL_PASSWORD = s3cret", "COLL_PASSWORD =********"},
      {"COLL_PASSWORD\t=\"s3cret\"\r\n", "COLL_PASSWORD\t=********\r\n"},
      {"\"COLL_PASSWORD\"=REG_SZ:\"s3cret\"", "\"COLL_PASSWORD\"=********"},
      {"PASSWORD =", "PASSWORD ="},
      // Every spelling the option tables take: abbreviations down to "-pas", and the value
      // glued to the whole word.
      {"jsvcoll -pass s3cret -d 1", "jsvcoll -pass ******** -d 1"},
      {"-Passw s3cret", "-Passw ********"},
      {"-pas s3cret", "-pas ********"},
      {"x -passwordS3cret rest", "x -password******** rest"},
      {"-passwords kept", "-password******** kept"},
      {"-pa x -passx y -past z", "-pa x -passx y -past z"},
  };
  for (const auto& c : cases) EXPECT_EQ(jut::mask_secrets(c.in), c.out) << c.in;
}

TEST(Environment, PutEnvCopiesAndGetEnvFinds) {
  char buf[64] = "JUT_TEST_VAR=one";
  EXPECT_EQ(UTL1_PutEnv(buf), 0);
  buf[13] = 'X';  // the caller may reuse its buffer
  ASSERT_NE(UTL1_GetEnv("JUT_TEST_VAR", 0), nullptr);
  EXPECT_STREQ(UTL1_GetEnv("JUT_TEST_VAR", 0), "one");
  EXPECT_EQ(UTL1_PutEnv("=x"), -1);
  EXPECT_EQ(UTL1_PutEnv("novalue"), -1);
  EXPECT_EQ(UTL1_GetEnv("JUT_TEST_UNSET_VAR", 0), nullptr);
  EXPECT_EQ(UTL1_PutEnv("JUT_TEST_EMPTY="), 0);
  EXPECT_STREQ(UTL1_GetEnv("JUT_TEST_EMPTY", 0), "");
}

TEST(Environment, ExpandKeepsUnknownNames) {
  jut::set_env("JUT_HOME", "/opt/x");
  EXPECT_EQ(jut::expand_env("%JUT_HOME%/bin:%JUT_NOPE%:100%"), "/opt/x/bin:%JUT_NOPE%:100%");
}

TEST(Environment, ConcurrentWritersAndReadersAreSafe) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        jut::set_env("JUT_RACE_" + std::to_string(t) + "_" + std::to_string(i % 50), std::to_string(i));
        auto v = jut::get_env("JUT_RACE_" + std::to_string((t + 1) % 4) + "_1");
        (void)v;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_TRUE(jut::get_env("JUT_RACE_0_49").has_value());
}

TEST(ToUpper, InPlaceWithinLength) {
  char text[] = "abcdef";
  UTL1_ToUpper(text, 3);
  EXPECT_STREQ(text, "ABCdef");
}

TEST(Locks, RecursiveLockMadeOnFirstUse) {
  UTL1_LOCK lock = nullptr;
  EXPECT_EQ(UTL1_GetLock(&lock), 0);
  EXPECT_EQ(UTL1_GetLock(&lock), 0);
  EXPECT_EQ(UTL1_ReleaseLock(&lock), 0);
  EXPECT_EQ(UTL1_ReleaseLock(&lock), 0);
  EXPECT_EQ(UTL1_DestroyLock(&lock), 0);
  EXPECT_EQ(lock, nullptr);
}

TEST(Trace, LevelsFromSettingsAndLinesToFile) {
  std::string file = jmb_test::scratch_dir() + "/trace.log";
  jut::set_env("JUT_TRC1", "ERROR UNIT:jut_t FLOW DETAIL > " + file);
  char* argv0 = const_cast<char*>("jut_test");
  char** argv = &argv0;
  int argc = 1;
  UTL1_Main(&argc, &argv, "jut_test");
  TRC1_RECORD(rec, "LevelsTest");
  unsigned char level = TRC1_Sync(&rec);
  EXPECT_EQ(level, 0x80 | 0x40 | 0x01);
  TRC1_Event(&rec, __LINE__, TRC1_ENTRY);
  TRC1_Printf(&rec, __LINE__, "value %d COLL_PASSWORD=%s", 7, "hidden");
  TRC1_Event(&rec, __LINE__, TRC1_EXIT);
  std::string text = jmb_test::read_file(file);
  EXPECT_NE(text.find("LevelsTest("), std::string::npos);
  EXPECT_NE(text.find("Entry"), std::string::npos);
  EXPECT_NE(text.find("value 7 COLL_PASSWORD=********"), std::string::npos);
  EXPECT_NE(text.find("Exit"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);

  // Another unit gets only the global bits; a change of settings reaches filled records.
  TRC1_Record other = {"src/other.cpp", "Other", 1, 0, 0};
  EXPECT_EQ(TRC1_Sync(&other), 0x80);
  jut::set_env("JUT_TRC1", "0x11");
  jut::trace_reload();
  EXPECT_EQ(TRC1_Sync(&other), 0x11);
  EXPECT_EQ(TRC1_Sync(&rec), 0x11);
  jut::set_env("JUT_TRC1", "");
  jut::trace_reload();
}

TEST(Trace, SharedRecordNeverGivesALevelOfOlderSettings) {
  // One static record serves every thread of its routine while the settings change (a thread
  // sanitizer build reports the fields read and written unguarded).
  static TRC1_Record shared = {"src/shared.cpp", "Shared", 1, 0, 0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      while (!stop.load()) TRC1_Sync(&shared);
    });
  int wrong = 0;
  for (int round = 0; round < 200; ++round) {
    const unsigned char want = round % 2 ? 0x01 : 0x80;
    jut::set_env("JUT_TRC1", std::to_string(want));
    jut::trace_reload();
    if (TRC1_Sync(&shared) != want) ++wrong;
  }
  stop = true;
  for (auto& t : threads) t.join();
  jut::set_env("JUT_TRC1", "");
  jut::trace_reload();
  EXPECT_EQ(wrong, 0);
}

// The family's opens by name, at a name where a second account planted something: a write of
// one's own file refuses it and leaves it, a replacement replaces it, a read takes only a
// regular file, a lock file only a regular file of its own; none writes through it or waits.
TEST(FileRoutines, APlantedNameIsNeverWrittenThroughOrWaitedOn) {
  const std::string name = jmb_test::make_dir("routines") + "/file";
  const std::map<jmb_test::Planted, std::string> own_refusal = {
      {jmb_test::Planted::link, "a link"},
      {jmb_test::Planted::link_to_nothing, "a link"},
      {jmb_test::Planted::fifo, "not a regular file"},
      {jmb_test::Planted::hard_link, "a file with a second name"},
  };
  for (const auto& kind : jmb_test::kPlantedKinds) {
    SCOPED_TRACE(kind.what);
    {
      jmb_test::PlantedName planted(name, kind.kind);
      const char* why = nullptr;
      EXPECT_EQ(jut::open_own_file(name.c_str(), jut::OWN_APPEND, 0600, &why), -2);
      EXPECT_EQ(why != nullptr ? why : "", own_refusal.at(kind.kind));
      why = nullptr;
      EXPECT_EQ(jut::open_own_file(name.c_str(), jut::OWN_EMPTY | jut::OWN_DEVICE, 0600, &why), -2);
      EXPECT_NE(why, nullptr);
      int lock = jut::open_lock_file(name.c_str(), 0600);
      EXPECT_EQ(lock >= 0, kind.kind == jmb_test::Planted::hard_link);
      if (lock >= 0) close(lock);
      int read = jut::open_regular_file(name.c_str());
      const int read_wanted = kind.kind == jmb_test::Planted::fifo              ? -2
                              : kind.kind == jmb_test::Planted::link_to_nothing ? -1
                                                                                : 3;
      EXPECT_EQ(std::min(read, 3), read_wanted);
      if (read >= 0) close(read);
      EXPECT_TRUE(planted.StillPlanted());
      planted.ExpectOutsideKept();
    }
    {
      jmb_test::PlantedName planted(name, kind.kind);
      ASSERT_TRUE(jut::replace_file(name, "new\n", 0640)) << strerror(errno);
      struct stat st{};
      ASSERT_EQ(lstat(name.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
      EXPECT_EQ(jmb_test::read_file(name), "new\n");
      planted.ExpectOutsideKept();
    }
  }
}

// An own file is written as it was asked; a replacement keeps an own file's mode and leaves
// nothing beside it; a read stops at its bound.
TEST(FileRoutines, OwnFilesReplacementsAndBoundedReads) {
  const std::string dir = jmb_test::make_dir("routines_own");
  const std::string name = dir + "/own";
  jmb_test::write_file(name, "old\n");
  int fd = jut::open_own_file(name.c_str(), jut::OWN_APPEND, 0600, nullptr);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "more\n", 5), 5);
  close(fd);
  EXPECT_EQ(jmb_test::read_file(name), "old\nmore\n");
  fd = jut::open_own_file(name.c_str(), jut::OWN_EMPTY, 0600, nullptr);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(jmb_test::read_file(name), "");
  EXPECT_EQ(jut::open_own_file((dir + "/missing").c_str(), jut::OWN_EXISTING, 0600, nullptr), -1);
  EXPECT_EQ(errno, ENOENT);
  fd = jut::open_own_file("/dev/null", jut::OWN_DEVICE | jut::OWN_EMPTY, 0600, nullptr);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);

  ASSERT_EQ(chmod(name.c_str(), 0604), 0);
  ASSERT_TRUE(jut::replace_file(name, "replaced\n", 0600));
  struct stat st{};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(jmb_test::run_command("ls -A '" + dir + "'"), "own\n");
  EXPECT_FALSE(jut::replace_file(dir + "/none/file", "x", 0600));
  EXPECT_EQ(errno, ENOENT);

  std::string text;
  EXPECT_TRUE(jut::read_regular_file(name.c_str(), 9, &text));
  EXPECT_EQ(text, "replaced\n");
  EXPECT_FALSE(jut::read_regular_file(name.c_str(), 8, &text));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_FALSE(jut::read_regular_file("/dev/zero", 8, &text));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(jut::read_regular_file(dir.c_str(), 8, &text));
  EXPECT_EQ(errno, EISDIR);

  EXPECT_EQ(jut::create_new_file(name.c_str(), 0600), -1);
  EXPECT_EQ(errno, EEXIST);
}

// A link to a device at a name the program writes is followed only when it is this account's or
// root's: another account that may write the directory would choose the device (a terminal)
// that the program writes to under its own rights.
TEST(FileRoutines, ALinkToADeviceIsFollowedOnlyWhenItIsOursOrRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another account";
  const std::string dir = jmb_test::make_dir("routines_device");
  const struct {
    const char* what;
    uid_t owner;
    bool followed;
  } cases[] = {
      {"root's link", 0, true},
      {"another account's link", 65534, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir + "/trace.log";
    ASSERT_EQ(symlink("/dev/null", name.c_str()), 0);
    ASSERT_EQ(lchown(name.c_str(), c.owner, c.owner), 0);
    const char* why = nullptr;
    int fd = jut::open_own_file(name.c_str(), jut::OWN_APPEND | jut::OWN_DEVICE, 0600, &why);
    EXPECT_EQ(fd >= 0 ? "followed" : why != nullptr ? why : std::strerror(errno),
              std::string(c.followed ? "followed" : "a link"));
    if (fd >= 0) close(fd);
    unlink(name.c_str());
  }
}

// The system's names of a stream the process holds (/dev/stdout, /dev/fd/N) reach a pipe or a
// file that the shell opened, not a device: what is written there goes where it stood, as
// it did through a plain open by name.
TEST(FileRoutines, AStreamTheProcessHoldsIsWrittenByItsSystemName) {
  const std::string dir = jmb_test::make_dir("routines_held");
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  int file = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  for (int held : {ends[1], file}) {
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
      const std::string name = std::string(prefix) + std::to_string(held);
      SCOPED_TRACE(name);
      const char* why = nullptr;
      int fd = jut::open_own_file(name.c_str(), jut::OWN_APPEND | jut::OWN_DEVICE, 0600, &why);
      EXPECT_GE(fd, 0) << (why != nullptr ? why : std::strerror(errno));
      if (fd < 0) continue;
      EXPECT_EQ(write(fd, "x", 1), 1);
      close(fd);
    }
  }
  char got[8] = {};
  EXPECT_EQ(read(ends[0], got, sizeof got), 2);
  EXPECT_EQ(jmb_test::read_file(dir + "/out"), "xx");
  // Without a device allowed, or for a stream held only for reading, the name stays a link.
  const char* why = nullptr;
  const std::string by_fd = "/dev/fd/" + std::to_string(file);
  EXPECT_EQ(jut::open_own_file(by_fd.c_str(), jut::OWN_APPEND, 0600, &why), -2);
  const std::string reader = "/dev/fd/" + std::to_string(ends[0]);
  EXPECT_EQ(jut::open_own_file(reader.c_str(), jut::OWN_APPEND | jut::OWN_DEVICE, 0600, &why),
            -2);
  close(ends[0]);
  close(ends[1]);
  close(file);
}

TEST(Trace, LogDescriptionNamesTheFile) {
  std::string dir = jmb_test::make_dir("logs");
  jut::set_env("JUT_TRC1", "ALL");
  jut::set_env("JUT_TRC1_LOG", dir + "/H_$(systask)_$(sysutcstart)-.log INVENTORY=x.inv COUNT=03");
  char** argv = nullptr;
  UTL1_Main(nullptr, &argv, "prog");
  TRC1_RECORD(rec, "DescTest");
  ASSERT_EQ(TRC1_Sync(&rec), 0xFF);
  TRC1_Printf(&rec, __LINE__, "hello");
  std::string listing = jmb_test::run_command("ls " + dir);
  EXPECT_NE(listing.find("H_prog_"), std::string::npos) << listing;
  EXPECT_NE(listing.find("-.log"), std::string::npos) << listing;
  jut::unset_env("JUT_TRC1_LOG");
  jut::set_env("JUT_TRC1", "");
  jut::trace_reload();
}

// The trace file that an operator names may stand in the logs directory, which a second
// account may write: a link, a FIFO or a second name of another file at its name is refused
// (said once on standard error, where the lines then go), never written through or waited on.
TEST(Trace, ATraceFileNamePlantedInTheLogsDirectoryIsRefused) {
  const std::string name = jmb_test::make_dir("trace_planted") + "/T_prog.log";
  jut::set_env("JUT_TRC1", "ALL");
  jut::set_env("JUT_TRC1_LOG", name);
  char** argv = nullptr;
  TRC1_RECORD(rec, "PlantedTest");
  for (const auto& kind : jmb_test::kPlantedKinds) {
    SCOPED_TRACE(kind.what);
    jmb_test::PlantedName planted(name, kind.kind);
    testing::internal::CaptureStderr();
    UTL1_Main(nullptr, &argv, "prog");
    ASSERT_EQ(TRC1_Sync(&rec), 0xFF);
    TRC1_Printf(&rec, __LINE__, "a trace line");
    TRC1_Printf(&rec, __LINE__, "another");
    std::string err = testing::internal::GetCapturedStderr();
    planted.ExpectOutsideKept();
    EXPECT_TRUE(planted.StillPlanted());
    EXPECT_EQ(jmb_test::count_of(err, name), 1) << err;
    EXPECT_EQ(jmb_test::count_of(err, "a trace line"), 1) << err;
  }
  jut::unset_env("JUT_TRC1_LOG");
  jut::set_env("JUT_TRC1", "");
  jut::trace_reload();
}

TEST(Trace, QuotedFirstWordAndNullfile) {
  std::string dir = jmb_test::make_dir("logs quoted");
  jut::set_env("JUT_TRC1", "ALL");
  jut::set_env("JUT_VARPREFIX", "%");
  jut::set_env("JUT_TRC1_LOG", "\"" + dir + "/Q_%(systask)-.LOG\" INVENTORY=\"" + dir +
                                   "/%(systask).INV\" COUNT=03 PRESERVE=0 LIMIT=1 MAXFILES=3");
  char** argv = nullptr;
  UTL1_Main(nullptr, &argv, "prog");
  TRC1_RECORD(rec, "QuotedTest");
  ASSERT_EQ(TRC1_Sync(&rec), 0xFF);
  testing::internal::CaptureStderr();
  TRC1_Printf(&rec, __LINE__, "to the quoted file");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(jmb_test::run_command("cat '" + dir + "/Q_prog-.LOG'").find("to the quoted file"),
            std::string::npos);

  // "nullfile": no file of that name, nothing on standard error.
  std::string work = jmb_test::make_dir("nullfile-cwd");
  std::string before = jmb_test::run_command("pwd");
  ASSERT_EQ(chdir(work.c_str()), 0);
  jut::set_env("JUT_TRC1_LOG", "nullfile");
  jut::trace_reload();
  testing::internal::CaptureStderr();
  TRC1_Printf(&rec, __LINE__, "nowhere");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(jmb_test::run_command("ls -A '" + work + "'"), "");
  while (!before.empty() && before.back() == '\n') before.pop_back();
  ASSERT_EQ(chdir(before.c_str()), 0);
  jut::unset_env("JUT_TRC1_LOG");
  jut::unset_env("JUT_VARPREFIX");
  jut::set_env("JUT_TRC1", "");
  jut::trace_reload();
}

}  // namespace
