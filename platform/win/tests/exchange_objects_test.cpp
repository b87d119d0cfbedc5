// Named semaphores, mappings and the liveness lock of an object group.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "liveness.h"
#include "named_semaphore.h"
#include "scratch.h"
#include "shared_memory.h"

namespace {

using clock_type = std::chrono::steady_clock;
using win::ObjectAccess;

// Names private to this process and test, removed again at the end of each test.
class ObjectsTest : public testing::Test {
 protected:
  std::string Name(const std::string& what) {
    std::string n = "JMBT" + std::to_string(getpid()) + "_" +
                    testing::UnitTest::GetInstance()->current_test_info()->name() + what;
    names_.push_back(n);
    return n;
  }
  void TearDown() override {
    for (const auto& n : names_) win::remove_shared_object(n);
  }
  std::vector<std::string> names_;
};

long elapsed_ms(clock_type::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since)
      .count();
}

TEST_F(ObjectsTest, ReleaseAtMaximumIsRefusedAndChangesNothing) {
  struct Case {
    const char* what;
    LONG initial, maximum;
    int releases;
    DWORD last_result;
    LONG count_after;
  } cases[] = {
      {"double release of a binary semaphore stays at 1", 1, 1, 1, ERROR_TOO_MANY_POSTS, 1},
      {"release from 0 then again stays at 1", 0, 1, 2, ERROR_TOO_MANY_POSTS, 1},
      {"counted semaphore takes releases up to its maximum", 0, 3, 3, ERROR_SUCCESS, 3},
      {"counted semaphore refuses the one past its maximum", 0, 3, 4, ERROR_TOO_MANY_POSTS, 3},
  };
  int i = 0;
  for (const auto& c : cases) {
    win::Semaphore s(Name("S" + std::to_string(i++)), c.initial, c.maximum, ObjectAccess{});
    ASSERT_TRUE(s.IsValid()) << c.what;
    DWORD r = ERROR_SUCCESS;
    for (int k = 0; k < c.releases; ++k) r = s.Release();
    EXPECT_EQ(r, static_cast<DWORD>(c.last_result)) << c.what;
    EXPECT_EQ(s.Count(), c.count_after) << c.what;
  }
}

TEST_F(ObjectsTest, DoubleReleaseLetsOnlyOneWriterIn) {
  win::Semaphore avail(Name("Avail"), 0, 1, ObjectAccess{});
  ASSERT_EQ(avail.Release(), ERROR_SUCCESS);
  ASSERT_EQ(avail.Release(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(avail.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(avail.Wait(50), WAIT_TIMEOUT) << "a second writer got into the same slot";
}

TEST_F(ObjectsTest, SecondHandleOpensTheSameSemaphoreAndIgnoresItsCounts) {
  std::string n = Name("Sem");
  win::Semaphore a(n, 1, 1, ObjectAccess{});
  win::Semaphore b(n, 0, 5, ObjectAccess{});
  EXPECT_EQ(a.Error(), ERROR_SUCCESS);
  EXPECT_EQ(b.Error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(b.Maximum(), 1);
  EXPECT_EQ(b.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(a.Count(), 0);
}

TEST_F(ObjectsTest, TimedWaitRunsOutAndAReleaseWakesAWaiter) {
  win::Semaphore s(Name("Sem"), 0, 1, ObjectAccess{});
  auto t0 = clock_type::now();
  EXPECT_EQ(s.Wait(200), WAIT_TIMEOUT);
  EXPECT_GE(elapsed_ms(t0), 190);

  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.Release();
  });
  t0 = clock_type::now();
  EXPECT_EQ(s.Wait(10000), WAIT_OBJECT_0);
  EXPECT_LT(elapsed_ms(t0), 5000);
  releaser.join();
}

// A wait for a post takes nothing: the count is left for the waiter that takes it.
TEST_F(ObjectsTest, WaitForAPostEndsAtTheReleaseAndLeavesTheCount) {
  win::Semaphore s(Name("Sem"), 0, 1, ObjectAccess{});
  EXPECT_EQ(s.WaitPosted(100), WAIT_TIMEOUT);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.Release();
  });
  auto t0 = clock_type::now();
  EXPECT_EQ(s.WaitPosted(30000), WAIT_OBJECT_0);
  EXPECT_LT(elapsed_ms(t0), 5000);
  releaser.join();
  EXPECT_EQ(s.Count(), 1);
  EXPECT_EQ(s.WaitPosted(0), WAIT_OBJECT_0) << "a count already there ends it at once";
  EXPECT_EQ(s.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(s.Count(), 0);
  std::atomic<bool> cancel{true};
  EXPECT_EQ(s.WaitPosted(30000, &cancel), WAIT_FAILED);
}

TEST_F(ObjectsTest, CancelledWaitGivesUpWhenWoken) {
  win::Semaphore s(Name("Sem"), 0, 1, ObjectAccess{});
  std::atomic<bool> cancel{false};
  DWORD result = 0;
  std::thread waiter([&] { result = s.Wait(30000, &cancel); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = clock_type::now();
  cancel = true;
  s.WakeAll();
  waiter.join();
  EXPECT_EQ(result, WAIT_FAILED);
  EXPECT_LT(elapsed_ms(t0), 5000);
}

TEST_F(ObjectsTest, MappingIsCreatedPrivateThenOpenedWithItsSize) {
  std::string n = Name("Shm");
  mode_t old = umask(0);
  win::SharedMemory a(n, 30892, ObjectAccess{});
  umask(old);
  ASSERT_TRUE(a.IsValid());
  EXPECT_FALSE(a.Existed());
  struct stat st;
  int fd = open(win::object_path(n).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fstat(fd, &st), 0);
  close(fd);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the umask decided the mode";

  static_cast<char*>(a.View())[30891] = 'x';
  win::SharedMemory b(n, 30892, ObjectAccess{});
  ASSERT_TRUE(b.IsValid());
  EXPECT_TRUE(b.Existed());
  EXPECT_EQ(static_cast<char*>(b.View())[30891], 'x');

  win::SharedMemory short_view(n, 100000, ObjectAccess{});
  EXPECT_FALSE(short_view.IsValid()) << "a segment would be mapped past its end";
  EXPECT_EQ(short_view.Error(), win::ERROR_INVALID_DATA);
}

// On a file system with little room for the objects (a small tmpfs over the run directory in a
// mount namespace of a child's own): a mapping is made with all its pages or refused, never
// made sparse, so that writing it later cannot end the process when the file system fills up.
// The child's exit code says what it found.
TEST_F(ObjectsTest, MappingOnAFullFileSystemIsRefusedAndAMadeOneStaysWritable) {
  std::string big = Name("Big"), small = Name("Small"), sem = Name("Sem");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", win::object_directory().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
      _exit(77);
    win::SharedMemory too_big(big, 256 * 1024, ObjectAccess{});
    if (too_big.IsValid() || too_big.Error() != static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY))
      _exit(1);
    win::SharedMemory fits(small, 32 * 1024, ObjectAccess{});
    win::Semaphore semaphore(sem, 1, 1, ObjectAccess{});
    if (!fits.IsValid() || !semaphore.IsValid()) _exit(2);
    // The rest of the room taken by a file, then every page of the mapping written.
    int fd = open(win::object_path("filler").c_str(), O_WRONLY | O_CREAT, 0600);
    char block[4096] = {};
    while (write(fd, block, sizeof block) == static_cast<ssize_t>(sizeof block)) {
    }
    close(fd);
    std::memset(fits.View(), 'x', 32 * 1024);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << "no mount namespace of its own for this process";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What is at an object's name and is not an object of this account's is never used: another
// user's object (also when it is open to the group given), a link to a file elsewhere (which
// stays as it was) and a FIFO (whose open would otherwise wait for a writer).
TEST_F(ObjectsTest, WhatIsNotAnObjectOfOursIsRefused) {
  std::string elsewhere = win::object_path(Name("Elsewhere"));
  const std::string text(16, 'k');
  struct Case {
    const char* what;
    bool needs_root;
    std::function<bool(const std::string&)> make;
  } const cases[] = {
      {"another user's object", true,
       [](const std::string& path) {
         int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
         bool made = fd >= 0 && ftruncate(fd, 16) == 0 && fchown(fd, 65534, 65534) == 0;
         if (fd >= 0) close(fd);
         return made;
       }},
      {"a link to a file elsewhere", false,
       [&](const std::string& path) { return symlink(elsewhere.c_str(), path.c_str()) == 0; }},
      {"a FIFO", false, [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }},
  };
  int fd = open(elsewhere.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;  // no object to give away
    std::string n = Name("Foreign" + std::to_string(i++));
    ASSERT_TRUE(c.make(win::object_path(n)));
    win::SharedMemory m(n, 16, ObjectAccess{});
    EXPECT_EQ(m.Error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    win::Semaphore s(n, 1, 1, ObjectAccess{});
    EXPECT_EQ(s.Error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ObjectAccess group_access{0660, 65534};
    win::SharedMemory open_to_all(n, 16, group_access);
    EXPECT_FALSE(open_to_all.IsValid()) << "an object open to every user was trusted";
    EXPECT_FALSE(win::object_refusal(n, ObjectAccess{}).empty());
    EXPECT_EQ(jmb_test::read_file(elsewhere), text);
  }
}

TEST_F(ObjectsTest, FirstUserRemovesWhatACrashLeftAndLastUserCleansUp) {
  std::string lock = Name("Live"), member = Name("Seg");
  {
    // A crashed process left a member with data and no live user.
    win::SharedMemory stale(member, 64, ObjectAccess{});
    static_cast<char*>(stale.View())[0] = 'S';
  }
  win::ObjectGroup first;
  ASSERT_EQ(first.Join(lock, {member}, ObjectAccess{}), ERROR_SUCCESS);
  EXPECT_TRUE(first.FirstUser());
  win::SharedMemory fresh(member, 64, ObjectAccess{});
  EXPECT_FALSE(fresh.Existed()) << "the crashed process's object was reused";
  EXPECT_TRUE(win::group_in_use(lock));

  // A second user waits while the first still makes the objects.
  win::ObjectGroup second;
  EXPECT_EQ(second.Join(lock, {member}, ObjectAccess{}, 100), ERROR_TIMEOUT);
  first.Share();
  ASSERT_EQ(second.Join(lock, {member}, ObjectAccess{}, 100), ERROR_SUCCESS);
  EXPECT_FALSE(second.FirstUser());

  EXPECT_FALSE(first.Leave()) << "objects removed while another user holds them";
  int fd = open(win::object_path(member).c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_TRUE(second.Leave());
  EXPECT_LT(open(win::object_path(member).c_str(), O_RDONLY), 0);
  EXPECT_LT(open(win::object_path(lock).c_str(), O_RDONLY), 0);
  EXPECT_FALSE(win::group_in_use(lock));
}

TEST_F(ObjectsTest, ForkedChildLeavingDoesNotRemoveTheParentsObjects) {
  std::string lock = Name("Live"), member = Name("Seg");
  win::ObjectGroup user;
  ASSERT_EQ(user.Join(lock, {member}, ObjectAccess{}), ERROR_SUCCESS);
  win::SharedMemory m(member, 64, ObjectAccess{});
  user.Share();
  pid_t child = fork();
  if (child == 0) _exit(user.Leave() ? 1 : 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child took itself for the last user";
  int fd = open(win::object_path(member).c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_TRUE(user.Leave());
}

TEST_F(ObjectsTest, TwoUsersLeavingAtTheSameMomentStillRemoveTheObjects) {
  // Each user tries for the exclusive hold while the other still holds its shared one.
  std::string lock = Name("Live"), member = Name("Seg");
  win::ObjectGroup first, second;
  ASSERT_EQ(first.Join(lock, {member}, ObjectAccess{}), ERROR_SUCCESS);
  win::SharedMemory m(member, 64, ObjectAccess{});
  first.Share();
  ASSERT_EQ(second.Join(lock, {member}, ObjectAccess{}), ERROR_SUCCESS);
  bool second_removed = false, hook_ran = false;
  win::set_leave_refused_hook([&] {
    win::set_leave_refused_hook(nullptr);
    hook_ran = true;
    second_removed = second.Leave();
  });
  bool first_removed = first.Leave();
  win::set_leave_refused_hook(nullptr);
  ASSERT_TRUE(hook_ran) << "the first user was not refused the exclusive hold";
  EXPECT_FALSE(first_removed && second_removed);
  EXPECT_TRUE(first_removed || second_removed) << "nobody removed the group";
  EXPECT_LT(open(win::object_path(member).c_str(), O_RDONLY), 0);
  EXPECT_LT(open(win::object_path(lock).c_str(), O_RDONLY), 0);
  EXPECT_FALSE(win::group_in_use(lock));
}

TEST_F(ObjectsTest, RemoveGroupRefusesAGroupInUseUnlessForced) {
  std::string lock = Name("Live"), member = Name("Seg");
  win::ObjectGroup user;
  ASSERT_EQ(user.Join(lock, {member}, ObjectAccess{}), ERROR_SUCCESS);
  win::SharedMemory m(member, 64, ObjectAccess{});
  user.Share();
  EXPECT_EQ(win::remove_group(lock, {member}, false), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  auto listed = win::list_shared_objects(lock.substr(0, lock.size() - 4), {"Live", "Seg"});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].kind, "lock");
  EXPECT_TRUE(listed[0].in_use);
  EXPECT_EQ(listed[1].kind, "segment");
  EXPECT_EQ(win::remove_group(lock, {member}, true), ERROR_SUCCESS);
  EXPECT_TRUE(win::list_shared_objects(lock.substr(0, lock.size() - 4), {}).empty());
}

}  // namespace
