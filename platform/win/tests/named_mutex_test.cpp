// The named mutex's lock file: whatever an earlier process left in it (nothing, the empty file
// of a plain file lock, a mutex whose maker died part way, a mutex left unrecoverable, bytes
// marked made that are no mutex or a cleared one, a mutex held by a thread that is gone)
// gives a working process-shared mutex; a lock path that is a link or not a file is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "jut.h"
#include "named_mutex.h"
#include "scratch.h"

namespace {

std::string lock_path(const std::string& name) {
  return jut::get_env("JMB_RUN_DIR").value_or("") + "/" + name + ".lock";
}

// A child takes the mutex and dies holding it: while it holds it the parent times out, once
// it is dead the parent takes it at once.
void expect_shared_and_freed_by_death(win::NamedMutex& mutex) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = mutex.Wait(0) == WAIT_OBJECT_0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(go[0], &c, 1);
    _exit(0);  // without a release
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(mutex.Wait(50), static_cast<DWORD>(WAIT_TIMEOUT));
  (void)!write(go[1], "x", 1);
  int status;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(mutex.Wait(5000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_TRUE(mutex.Release());
}

// The first word of a lock file whose mutex was made.
std::string marked_made(std::string rest) {
  const uint32_t ready = 0x4a4d4c31;
  memcpy(rest.data(), &ready, sizeof ready);
  return rest;
}

TEST(NamedMutex, EveryEarlierLockFileGivesAWorkingMutex) {
  struct Case {
    const char* what;
    bool exists;
    std::string content;
    bool remade;  // a mutex marked made was found unusable and made afresh
  } cases[] = {
      {"no file", false, "", false},
      {"the empty file of a plain file lock", true, "", false},
      {"shorter than the mutex", true, std::string(10, '\x5a'), false},
      {"full length, never marked made: its maker died part way", true,
       std::string(4096, '\0'), false},
      {"full length, other bytes", true, std::string(4096, '\xab'), false},
      {"marked made, bytes of no mutex", true, marked_made(std::string(4096, '\xab')), true},
      {"marked made, a mutex of another kind", true, marked_made(std::string(4096, '\x07')),
       true},
      // What a making of the mutex cut short leaves: cleared, not yet of its kind. It would
      // lock as a plain mutex that no process's death frees.
      {"marked made, a cleared mutex", true, marked_made(std::string(4096, '\0')), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "NmState" + std::to_string(n++);
    std::filesystem::create_directories(std::filesystem::path(lock_path(name)).parent_path());
    if (c.exists) jmb_test::write_file(lock_path(name), c.content);
    win::NamedMutex mutex(name);
    ASSERT_TRUE(mutex.IsOpen()) << mutex.OpenError();
    EXPECT_EQ(mutex.Wait(0), static_cast<DWORD>(WAIT_OBJECT_0));
    std::string notice = mutex.TakeRemakeNotice();
    EXPECT_EQ(notice.empty(), !c.remade) << notice;
    EXPECT_EQ(mutex.TakeRemakeNotice(), "") << "said twice";
    EXPECT_EQ(mutex.Wait(0), static_cast<DWORD>(WAIT_OBJECT_0)) << "recursive";
    EXPECT_TRUE(mutex.Release());
    EXPECT_TRUE(mutex.Release());
    EXPECT_FALSE(mutex.Release()) << "released once too often";
    expect_shared_and_freed_by_death(mutex);
  }
}

TEST(NamedMutex, UnrecoverableMutexIsMadeAgain) {
  win::NamedMutex mutex("NmUnrecoverable");
  ASSERT_TRUE(mutex.IsOpen());
  pthread_mutex_t* shared = win::detail::shared_mutex(mutex);
  ASSERT_NE(shared, nullptr);
  // A holder dies; the next one takes it and gives it back without marking it consistent.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(pthread_mutex_lock(shared) == 0 ? 0 : 1);
  int status;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(pthread_mutex_lock(shared), EOWNERDEAD);
  pthread_mutex_unlock(shared);
  ASSERT_EQ(pthread_mutex_lock(shared), ENOTRECOVERABLE);

  EXPECT_EQ(mutex.Wait(250), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_NE(mutex.TakeRemakeNotice(), "");
  EXPECT_TRUE(mutex.Release());
  // Made again for every process, not only for this handle.
  ASSERT_EQ(pthread_mutex_lock(shared), 0);
  pthread_mutex_unlock(shared);
  expect_shared_and_freed_by_death(mutex);
}

// The lock file as a reboot or a restored copy leaves it: its mutex held by a thread whose
// death the kernel never saw, so no owner-died mark comes. The file's bytes are kept while a
// child holds the mutex and written back in place once the child is gone. The thread id
// counts only when the record beside the mutex (at byte 8: the holder's pid namespace, then
// its thread id) is of this namespace and names that thread: a holder of another namespace
// (a container sharing the run directory), one that has not written its record yet, or one
// of the earlier build, which writes none, may well live, and is waited for.
TEST(NamedMutex, MutexHeldByAThreadThatIsGoneIsMadeAfresh) {
  struct stat own_ns;
  ASSERT_EQ(stat("/proc/self/ns/pid", &own_ns), 0);
  const uint64_t ns = static_cast<uint64_t>(own_ns.st_ino);
  struct Case {
    const char* what;
    bool gone;  // else waited for
    uint64_t (*record)(uint64_t ns, pid_t holder);
  } cases[] = {
      {"held in this pid namespace", true,
       [](uint64_t ns, pid_t holder) { return ns << 32 | static_cast<uint32_t>(holder); }},
      {"held in another pid namespace", false,
       [](uint64_t ns, pid_t holder) { return (ns + 1) << 32 | static_cast<uint32_t>(holder); }},
      {"taken a moment ago, the record still the previous holder's", false,
       [](uint64_t ns, pid_t holder) { return ns << 32 | static_cast<uint32_t>(holder + 1); }},
      {"held by the earlier build, which records none", false,
       [](uint64_t, pid_t) { return uint64_t{0}; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "NmGoneHolder" + std::to_string(n++);
    win::NamedMutex mutex(name);
    ASSERT_TRUE(mutex.IsOpen());
    int fd = open(lock_path(name).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::string held(4096, '\0');
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char c = mutex.Wait(0) == WAIT_OBJECT_0 ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      pause();
      _exit(0);
    }
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    ASSERT_EQ(got, 'y');
    ssize_t size = pread(fd, held.data(), held.size(), 0);
    ASSERT_GT(size, 16);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    uint64_t written = 0;
    memcpy(&written, held.data() + 8, sizeof written);
    EXPECT_EQ(written, cases[0].record(ns, child)) << "the holder's own record";
    uint64_t record = c.record(ns, child);
    memcpy(held.data() + 8, &record, sizeof record);
    ASSERT_EQ(pwrite(fd, held.data(), static_cast<size_t>(size), 0), size);
    close(fd);
    close(ready[0]);
    close(ready[1]);

    auto start = std::chrono::steady_clock::now();
    if (!c.gone) {
      EXPECT_EQ(mutex.Wait(250), static_cast<DWORD>(WAIT_TIMEOUT));
      EXPECT_EQ(mutex.TakeRemakeNotice(), "");
      continue;
    }
    EXPECT_EQ(mutex.Wait(250), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(mutex.TakeRemakeNotice(), lock_path(name) + " held by thread " +
                                            std::to_string(child) + ", which no longer exists");
    EXPECT_TRUE(mutex.Release());
    // Made afresh for every process: a live holder is waited for, and not taken for gone.
    expect_shared_and_freed_by_death(mutex);
    EXPECT_EQ(mutex.TakeRemakeNotice(), "");
  }
}

// A process that has the mutex mapped finds it cleared under it (by a making cut short in
// another process, or damage): its next wait makes it afresh rather than taking a plain mutex.
TEST(NamedMutex, MutexClearedUnderARunningProcessIsMadeAfresh) {
  win::NamedMutex mutex("NmCleared");
  ASSERT_TRUE(mutex.IsOpen());
  ASSERT_EQ(mutex.Wait(0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(mutex.Release());
  pthread_mutex_t* shared = win::detail::shared_mutex(mutex);
  ASSERT_NE(shared, nullptr);
  memset(static_cast<void*>(shared), 0, sizeof *shared);
  EXPECT_EQ(mutex.Wait(250), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_NE(mutex.TakeRemakeNotice(), "");
  EXPECT_TRUE(mutex.Release());
  expect_shared_and_freed_by_death(mutex);
}

// A process that made the mutex afresh and died before it marked the file made leaves a
// working mutex, which another process may hold by then: a process that opens the file next
// marks it made and keeps it, rather than making it afresh under its holder. The file is
// opened again under another spelling of the run directory, as another process opens it.
TEST(NamedMutex, MutexMadeButNotMarkedIsKeptForItsHolder) {
  win::NamedMutex mutex("NmUnmarked");
  ASSERT_TRUE(mutex.IsOpen());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = mutex.Wait(0) == WAIT_OBJECT_0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  ASSERT_EQ(got, 'y');
  int fd = open(lock_path("NmUnmarked").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const uint32_t unmarked = 0;
  ASSERT_EQ(pwrite(fd, &unmarked, sizeof unmarked, 0), static_cast<ssize_t>(sizeof unmarked));
  close(fd);

  std::string run = jut::get_env("JMB_RUN_DIR").value_or("");
  setenv("JMB_RUN_DIR", (run + "/.").c_str(), 1);
  win::NamedMutex again("NmUnmarked");
  setenv("JMB_RUN_DIR", run.c_str(), 1);
  ASSERT_TRUE(again.IsOpen());
  EXPECT_EQ(again.Wait(50), static_cast<DWORD>(WAIT_TIMEOUT)) << "taken from its live holder";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(again.Wait(5000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(again.TakeRemakeNotice(), "");
  EXPECT_TRUE(again.Release());
  expect_shared_and_freed_by_death(mutex);
}

TEST(NamedMutex, LockPathThatIsNotAFileIsRefused) {
  std::string dir = jmb_test::make_dir("nmtarget");
  std::string target = dir + "/kept";
  jmb_test::write_file(target, "kept");
  std::filesystem::create_directories(std::filesystem::path(lock_path("x")).parent_path());
  ASSERT_EQ(symlink(target.c_str(), lock_path("NmLink").c_str()), 0);
  ASSERT_EQ(mkdir(lock_path("NmDirectory").c_str(), 0700), 0);
  for (const char* name : {"NmLink", "NmDirectory"}) {
    SCOPED_TRACE(name);
    win::NamedMutex mutex(name);
    EXPECT_FALSE(mutex.IsOpen());
    EXPECT_NE(mutex.OpenError(), 0);
    EXPECT_EQ(mutex.Wait(0), static_cast<DWORD>(WAIT_FAILED));
  }
  EXPECT_EQ(jmb_test::read_file(target), "kept") << "the link's target was written";
}

}  // namespace
