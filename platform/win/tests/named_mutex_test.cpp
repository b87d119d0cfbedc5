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

#include <cctype>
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

// This boot's id (/proc/sys/kernel/random/boot_id) as the lock file keeps it: 16 bytes.
std::string boot_id() {
  std::string text = jmb_test::read_file("/proc/sys/kernel/random/boot_id");
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size() && bytes.size() < 16; ++i) {
    if (!isxdigit(static_cast<unsigned char>(text[i]))) continue;
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    ++i;
  }
  return bytes;
}

// The lock file as a reboot or a restored copy leaves it: its mutex held by a thread whose
// death the kernel never saw, so no owner-died mark comes. The file's bytes are kept while a
// child holds the mutex and written back in place once the child is gone. Beside the mutex the
// holder keeps its record: at byte 8 its pid namespace, then its thread id; at byte 16 the id
// of the boot it ran in and at byte 32 its record again, which ties that boot to it. The
// thread id counts only when the record names that thread: a thread of another boot is gone
// whatever this boot's threads are (one of that id may well live now), and one of this boot
// is judged in its own pid namespace alone. A holder of another namespace of this boot (a
// container that shares the run directory), one that has not written its record yet, or one
// of an earlier build, which writes no boot (the one beside it is another holder's) or no
// record at all, may well live, and is waited for.
TEST(NamedMutex, MutexHeldByAThreadThatIsGoneIsMadeAfresh) {
  struct stat own_ns;
  ASSERT_EQ(stat("/proc/self/ns/pid", &own_ns), 0);
  const uint64_t ns = static_cast<uint64_t>(own_ns.st_ino);
  const std::string this_boot = boot_id();
  ASSERT_EQ(this_boot.size(), 16u);
  std::string other_boot = this_boot;
  other_boot[3] = static_cast<char>(other_boot[3] ^ 0x5a);
  // A process that lives now: a thread id of an earlier boot may name it.
  pid_t living = fork();
  ASSERT_GE(living, 0);
  if (living == 0) {
    pause();
    _exit(0);
  }
  // The record's pid namespace and thread, from this namespace and the thread that held it.
  using Record = uint64_t (*)(uint64_t ns, pid_t holder);
  const Record here = [](uint64_t ns, pid_t holder) {
    return ns << 32 | static_cast<uint32_t>(holder);
  };
  const Record elsewhere = [](uint64_t ns, pid_t holder) {
    return (ns + 1) << 32 | static_cast<uint32_t>(holder);
  };
  const Record next_thread = [](uint64_t ns, pid_t holder) {
    return ns << 32 | static_cast<uint32_t>(holder + 1);
  };
  const Record none = [](uint64_t, pid_t) { return uint64_t{0}; };
  // The boot beside the record: this one, an earlier one, or an earlier one that another
  // holder's record ties to itself (a build that writes no boot left it there).
  enum Boot { kThisBoot, kEarlierBoot, kEarlierHoldersBoot };
  struct Case {
    const char* what;
    bool gone;  // else waited for
    Record record;
    Boot boot;
    bool names_living;  // the lock word and the record name a thread that lives now
  } cases[] = {
      {"held in this pid namespace", true, here, kThisBoot, false},
      {"held in another pid namespace", false, elsewhere, kThisBoot, false},
      {"taken a moment ago, the record still the previous holder's", false, next_thread,
       kThisBoot, false},
      {"held by the earlier build, which records none", false, none, kThisBoot, false},
      {"held in another pid namespace of an earlier boot", true, elsewhere, kEarlierBoot, false},
      {"held in an earlier boot by a thread whose id a live one has now", true, here,
       kEarlierBoot, true},
      {"of an earlier boot, the record naming another thread", false, next_thread, kEarlierBoot,
       false},
      {"held in another pid namespace by the build before, an earlier holder's boot beside it",
       false, elsewhere, kEarlierHoldersBoot, false},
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
    ASSERT_GT(size, 64 + static_cast<ssize_t>(sizeof(int32_t)));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    uint64_t written = 0;
    memcpy(&written, held.data() + 8, sizeof written);
    EXPECT_EQ(written, here(ns, child)) << "the holder's own record";
    EXPECT_EQ(held.substr(16, 16), this_boot) << "the holder's own boot";
    EXPECT_EQ(held.substr(32, 8), held.substr(8, 8)) << "the boot tied to the holder";
    pid_t holder = child;
    if (c.names_living) {
      // The lock word (the mutex's first word, at byte 64) names the living process.
      holder = living;
      int32_t word = 0;
      memcpy(&word, held.data() + 64, sizeof word);
      word = (word & ~0x3fffffff) | static_cast<int32_t>(living);
      memcpy(held.data() + 64, &word, sizeof word);
    }
    uint64_t record = c.record(ns, holder);
    memcpy(held.data() + 8, &record, sizeof record);
    uint64_t boot_of = c.boot == kEarlierHoldersBoot ? record + 1 : record;
    memcpy(held.data() + 32, &boot_of, sizeof boot_of);
    if (c.boot != kThisBoot) memcpy(held.data() + 16, other_boot.data(), other_boot.size());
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
    EXPECT_EQ(mutex.TakeRemakeNotice(),
              lock_path(name) + " held by thread " + std::to_string(holder) +
                  (c.boot == kEarlierBoot ? " of an earlier boot" : ", which no longer exists"));
    EXPECT_TRUE(mutex.Release());
    // Made afresh for every process: a live holder is waited for, and not taken for gone.
    expect_shared_and_freed_by_death(mutex);
    EXPECT_EQ(mutex.TakeRemakeNotice(), "");
  }
  kill(living, SIGKILL);
  waitpid(living, nullptr, 0);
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
