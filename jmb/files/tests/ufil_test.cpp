// File routines: path checks, command search, path splitting, whole-file reads, line chains.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "jmbufil.h"
#include "jmbutil.h"
#include "jut.h"
#include "scratch.h"

namespace {

void write_program(const std::string& path) {
  jmb_test::write_file(path, "#!/bin/sh\necho hi\n");
  chmod(path.c_str(), 0755);
}

TEST(CheckFile, TellsWhatAPathNames) {
  std::string dir = jmb_test::make_dir("check");
  jmb_test::write_file(dir + "/data", "x");
  jmb_test::write_file(dir + "/empty", "");
  const struct {
    std::string path;
    int expected;
  } cases[] = {{dir + "/data", 0},         {dir + "/empty", 1},      {dir + "/missing", 2},
               {dir + "/data/below", 2},   {dir, 3},                 {"/dev/null", 3}};
  for (const auto& c : cases) EXPECT_EQ(check_file(c.path.c_str(), 0), c.expected) << c.path;
}

TEST(MakeDir, CreatesOnceAndRefusesWithoutAccess) {
  std::string dir = jmb_test::make_dir("mkdir");
  EXPECT_EQ(make_dir((dir + "/new").c_str()), 1);
  EXPECT_EQ(make_dir((dir + "/new").c_str()), 0);
  EXPECT_EQ(make_dir((dir + "/no/such/parent").c_str()), 0);
  if (geteuid() != 0) {
    std::string locked = jmb_test::make_dir("mkdir_locked");
    chmod(locked.c_str(), 0500);
    EXPECT_EQ(make_dir((locked + "/sub").c_str()), 2);
    chmod(locked.c_str(), 0700);
  }
}

TEST(FindInPath, FirstExecutableThenContinues) {
  std::string one = jmb_test::make_dir("path1");
  std::string two = jmb_test::make_dir("path2");
  write_program(one + "/tool");
  write_program(two + "/tool");
  jmb_test::write_file(one + "/plain", "not executable");
  write_program(two + "/plain");
  std::string list = one + ":" + two + "/";
  char found[FILE_PATH_SIZE];
  int position = 0;

  ASSERT_EQ(find_in_path("tool", found, &position, list.c_str()), 0);
  EXPECT_EQ(std::string(found), one + "/tool");
  EXPECT_EQ(position, static_cast<int>(one.size() + 1));
  ASSERT_EQ(find_in_path("tool", found, &position, list.c_str()), 0);
  EXPECT_EQ(std::string(found), two + "/tool");
  EXPECT_EQ(position, 0);

  position = 0;
  ASSERT_EQ(find_in_path("plain", found, &position, list.c_str()), 0);
  EXPECT_EQ(std::string(found), two + "/plain");

  EXPECT_EQ(find_in_path("absent", found, &position, list.c_str()), 1);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(find_in_path(nullptr, nullptr, nullptr, nullptr), 2);
}

TEST(FindInPath, ExtensionsOnlyForANameWithoutDot) {
  std::string dir = jmb_test::make_dir("pathext");
  write_program(dir + "/job.BAT");
  write_program(dir + "/job.CMD");
  write_program(dir + "/run.sh");
  char found[FILE_PATH_SIZE];
  int position = 0;
  find_in_path(nullptr, nullptr, nullptr, nullptr);
  jut::unset_env("PATHEXT");
  ASSERT_EQ(find_in_path("job", found, &position, dir.c_str()), 0);
  EXPECT_EQ(std::string(found), dir + "/job.BAT");
  EXPECT_EQ(find_in_path("run.sh", found, &position, dir.c_str()), 0);
  EXPECT_EQ(find_in_path("run", found, &position, dir.c_str()), 1);

  // The search path of the environment, when no list is given.
  std::string saved = jut::get_env("PATH").value_or("");
  jut::set_env("PATH", dir);
  EXPECT_EQ(find_in_path("run.sh", found, &position, nullptr), 0);
  EXPECT_EQ(std::string(found), dir + "/run.sh");
  jut::unset_env("PATH");
  EXPECT_EQ(find_in_path("run.sh", found, &position, nullptr), 2);
  jut::set_env("PATH", saved);
}

TEST(SplitPath, BothSeparatorsAndTrimming) {
  const struct {
    const char* path;
    PathParts parts;
  } cases[] = {
      {"C:\\dir\\name.ext", {"C:\\dir", "C:\\dir\\", "name", "ext", "name.ext"}},
      {"/var/log/agt.out", {"/var/log", "/var/log/", "agt", "out", "agt.out"}},
      {" '\"/a/b.c/file\"' \n", {"/a/b.c", "/a/b.c/", "file", "", "file"}},
      {"name.tar.gz", {"", "", "name.tar", "gz", "name.tar.gz"}},
      {"dir/", {"dir", "dir/", "", "", ""}},
  };
  for (const auto& c : cases) {
    PathParts p = split_path(std::string_view(c.path));
    EXPECT_EQ(p.dir, c.parts.dir) << c.path;
    EXPECT_EQ(p.dir_sep, c.parts.dir_sep) << c.path;
    EXPECT_EQ(p.base, c.parts.base) << c.path;
    EXPECT_EQ(p.ext, c.parts.ext) << c.path;
    EXPECT_EQ(p.name, c.parts.name) << c.path;
  }
  char base[FILE_PATH_SIZE];
  char ext[FILE_PATH_SIZE];
  EXPECT_EQ(split_path("x/y.z", nullptr, nullptr, base, ext, nullptr), base);
  EXPECT_STREQ(base, "y");
  EXPECT_STREQ(ext, "z");
  EXPECT_EQ(split_path("", nullptr, nullptr, base, nullptr, nullptr), nullptr);
  EXPECT_STREQ(base, "");
}

// Only a regular file opens; a FIFO that nobody writes to is refused at once, never waited on.
TEST(OpenRegularFile, RefusesWhatIsNoRegularFile) {
  std::string dir = jmb_test::make_dir("regular");
  jmb_test::write_file(dir + "/data", "x");
  jmb_test::write_file(dir + "/empty", "");
  ASSERT_EQ(symlink((dir + "/data").c_str(), (dir + "/link").c_str()), 0);
  jmb_test::IdleFifo fifo(dir + "/fifo");
  const struct {
    std::string path;
    int result;  // 0: a descriptor
  } cases[] = {{dir + "/data", 0},  {dir + "/empty", 0},    {dir + "/link", 0},
               {dir + "/missing", -1}, {dir, -2},           {"/dev/null", -2},
               {fifo.path(), -2}};
  for (const auto& c : cases) {
    int fd = open_regular_file(c.path.c_str());
    if (c.result == 0) {
      EXPECT_GE(fd, 0) << c.path;
      if (fd >= 0) {
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.path;
        close(fd);
      }
    } else {
      EXPECT_EQ(fd, c.result) << c.path;
    }
  }
  // The whole-file read takes the same way.
  char* buffer = nullptr;
  int64_t size = -1;
  EXPECT_EQ(read_file(fifo.path().c_str(), &buffer, &size), nullptr);
  EXPECT_FALSE(fifo.Released()) << "a FIFO was opened and waited on";
}

TEST(ReadFile, WholeFileOrNothing) {
  std::string dir = jmb_test::make_dir("readfile");
  std::string text(5000, 'a');
  text += "\r\nend";
  jmb_test::write_file(dir + "/f", text);
  char* buffer = reinterpret_cast<char*>(1);
  int64_t size = -1;
  char* data = read_file((dir + "/f").c_str(), &buffer, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(buffer, data);
  EXPECT_EQ(size, static_cast<int64_t>(text.size()));
  EXPECT_EQ(std::string(data), text);
  mem_free(data, __FILE__, __LINE__, "data");

  jmb_test::write_file(dir + "/empty", "");
  for (std::string path : {dir + "/empty", dir + "/missing", std::string()}) {
    buffer = reinterpret_cast<char*>(1);
    EXPECT_EQ(read_file(path.c_str(), &buffer, &size), nullptr) << path;
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0);
  }
  // A directory opens but has no size to read by.
  buffer = reinterpret_cast<char*>(1);
  EXPECT_EQ(read_file(dir.c_str(), &buffer, &size), nullptr);
  EXPECT_EQ(buffer, nullptr);
}

TEST(LineChain, LinksAndUnlinksThroughTheAnchor) {
  f_chain anchor{};
  f_chain* b = chainAppend(&anchor, "b", 0, 0, nullptr, 0);
  f_chain* a = chainInsertFirst(&anchor, chainAdd("a", 0, 0, nullptr, 0));
  f_chain* d = chainInsertLast(b, chainAdd("d", 0, 0, nullptr, 0));
  f_chain* c = linkBefore(d, chainAdd("c", 0, 0, nullptr, 0));
  ASSERT_EQ(anchor.count, 4);
  EXPECT_EQ(anchor.next, a);
  EXPECT_EQ(anchor.prior, d);
  std::string order;
  for (f_chain* n = anchor.next; n; n = chainNext(n)) order += n->line;
  EXPECT_EQ(order, "abcd");
  EXPECT_EQ(a->prior, nullptr);
  EXPECT_EQ(d->next, nullptr);
  EXPECT_EQ(c->anchor, &anchor);

  EXPECT_EQ(dlink(b, "N"), c);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->prior, a);
  EXPECT_EQ(anchor.count, 3);
  EXPECT_EQ(chainDelete(d, "p"), c);
  EXPECT_EQ(anchor.prior, c);
  EXPECT_EQ(chainDelete(a, "x"), nullptr);
  EXPECT_EQ(anchor.next, c);
  EXPECT_EQ(anchor.count, 1);
  chainFreeAll(c);
  EXPECT_EQ(anchor.count, 0);
  EXPECT_EQ(anchor.next, nullptr);
  EXPECT_EQ(anchor.prior, nullptr);
  mem_free(b->line, __FILE__, __LINE__, "line");
  mem_free(b, __FILE__, __LINE__, "b");
}

}  // namespace

namespace {

TEST(SmallerServices, SizeDirectoryStatusAndTextLines) {
  std::string dir = jmb_test::make_dir("smaller");
  std::string file = dir + "/notes.txt";
  jmb_test::write_file(file, "  one  \r\n# comment\n\ttwo\n\nthree");
  chmod(file.c_str(), 0640);
  EXPECT_EQ(file_size(file.c_str()), 30);
  EXPECT_EQ(file_size((dir + "/missing").c_str()), -1);

  EXPECT_EQ(is_directory(dir.c_str()), 1);
  EXPECT_EQ(is_directory(file.c_str()), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(is_directory((dir + "/missing").c_str()), 0);
  std::string err = testing::internal::GetCapturedStdout();
  EXPECT_NE(err.find("stat error 2 " + dir + "/missing"), std::string::npos) << err;

  char status[128];
  ASSERT_EQ(path_status_text(file.c_str(), status, sizeof status), 0);
  EXPECT_EQ(std::string(status).rfind("f rw-r----- 0K ", 0), 0u) << status;
  ASSERT_EQ(path_status_text(dir.c_str(), status, sizeof status), 0);
  EXPECT_EQ(status[0], 'd');
  EXPECT_EQ(path_status_text((dir + "/missing").c_str(), status, sizeof status), -1);
  EXPECT_STREQ(status, "");

  const struct {
    int options;
    char skip;
    const char* joined;
  } cases[] = {
      {0, '\0', "  one  \r\n# comment\n\ttwo\n\nthree"},
      {TEXT_STRIP_BREAK | TEXT_ADD_BLANK | TEXT_TRIM_TRAILING | TEXT_TRIM_LEADING, '#',
       "one two  three "},
      {TEXT_STRIP_BREAK | TEXT_TRIM_TRAILING, '\0', "  one# comment\ttwothree"},
  };
  for (const auto& c : cases) {
    char* text = read_text_lines(file.c_str(), c.options, c.skip);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.joined) << c.options;
    mem_free(text, __FILE__, __LINE__, "text");
  }
  EXPECT_EQ(read_text_lines((dir + "/missing").c_str(), 0, '\0'), nullptr);

  // Only the first 500 lines are joined.
  std::string many;
  for (int i = 0; i < 600; ++i) many += "x\n";
  jmb_test::write_file(dir + "/many", many);
  char* text = read_text_lines((dir + "/many").c_str(), TEXT_STRIP_BREAK, '\0');
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), std::string(500, 'x'));
  mem_free(text, __FILE__, __LINE__, "text");
}

}  // namespace
