// The directory watch: the changes of one read in the order they happened, the pause that
// leaves changes in the kernel until the resume, the stop, and the end of the directory.
#include "directory_watch.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

void append(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "a");
  ASSERT_NE(f, nullptr) << path;
  fputs(text.c_str(), f);
  fclose(f);
}

std::string describe(const std::vector<win::DirectoryChange>& changes) {
  static const char* names[] = {"modified", "created", "moved-to", "overflow"};
  std::string out;
  for (const auto& c : changes) out += std::string(names[c.action]) + " " + c.name + "; ";
  return out;
}

TEST(DirectoryWatch, ChangesMadeWhilePausedComeInOneReadInTheirOrder) {
  std::string dir = jmb_test::make_dir("watch_order");
  append(dir + "/log", "first\n");
  win::DirectoryWatch watch;
  ASSERT_EQ(watch.ControlError(), 0);
  ASSERT_EQ(watch.Open(dir), 0);
  int error = 0;
  ASSERT_TRUE(watch.Pause(&error)) << error;
  std::vector<win::DirectoryChange> changes;
  auto next = std::async(std::launch::async, [&] { return watch.Next(&changes, &error); });

  append(dir + "/log", "second\n");
  std::filesystem::rename(dir + "/log", dir + "/log.1");
  append(dir + "/log", "new\n");  // created, then written
  append(dir + "/other", "x\n");
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "a paused watch handed changes over";

  ASSERT_TRUE(watch.Resume(&error)) << error;
  ASSERT_EQ(next.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(next.get(), win::DirectoryWatch::Changes);
  EXPECT_EQ(describe(changes),
            "modified log; moved-to log.1; created log; modified log; created other; "
            "modified other; ");
}

TEST(DirectoryWatch, StopEndsAPausedWait) {
  std::string dir = jmb_test::make_dir("watch_stop");
  win::DirectoryWatch watch;
  ASSERT_EQ(watch.Open(dir), 0);
  int error = 0;
  ASSERT_TRUE(watch.Pause(&error));
  std::vector<win::DirectoryChange> changes;
  auto next = std::async(std::launch::async, [&] { return watch.Next(&changes, &error); });
  append(dir + "/log", "x\n");
  watch.Stop();
  ASSERT_EQ(next.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(next.get(), win::DirectoryWatch::Stopped);
  EXPECT_EQ(watch.Next(&changes, &error), win::DirectoryWatch::Stopped);
}

TEST(DirectoryWatch, TheDirectoryGoneFailsTheWatch) {
  std::string dir = jmb_test::make_dir("watch_gone");
  win::DirectoryWatch watch;
  ASSERT_EQ(watch.Open(dir), 0);
  std::filesystem::remove_all(dir);
  std::vector<win::DirectoryChange> changes;
  int error = 0;
  EXPECT_EQ(watch.Next(&changes, &error), win::DirectoryWatch::Failed);
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(changes.empty());
}

TEST(DirectoryWatch, OpenRefusesWhatIsNoDirectory) {
  std::string dir = jmb_test::make_dir("watch_open");
  append(dir + "/file", "x");
  win::DirectoryWatch missing, file;
  EXPECT_EQ(missing.Open(dir + "/none"), ENOENT);
  EXPECT_EQ(file.Open(dir + "/file"), ENOTDIR);
}

TEST(DirectoryWatch, OverflowIsAnEntryWithoutName) {
  alignas(inotify_event) char buffer[2 * sizeof(inotify_event) + 16] = {};
  inotify_event overflow{-1, IN_Q_OVERFLOW, 0, 0};
  inotify_event modify{1, IN_MODIFY, 0, 16};
  memcpy(buffer, &overflow, sizeof overflow);
  memcpy(buffer + sizeof overflow, &modify, sizeof modify);
  memcpy(buffer + 2 * sizeof overflow, "log", 3);
  bool gone = false;
  auto changes = win::parse_notifications(buffer, sizeof buffer, &gone);
  EXPECT_EQ(describe(changes), "overflow ; modified log; ");
  EXPECT_FALSE(gone);
}

}  // namespace
