// The registry call layer against a real settings store in the test's scratch directory:
// Win32 results, buffer sizes, order, case, deleted keys, access rights and machine names.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jut.h"
#include "registry_store.h"
#include "scratch.h"
#include "winreg.h"

namespace {

// Asks for full access unless told otherwise, and hands the open handle to the caller. A failure
// is reported with the path but does not stop the test, since a fatal gtest assertion cannot be
// used in a function that returns a value.
HKEY create_key(HKEY base, const char* path, REGSAM sam = KEY_ALL_ACCESS,
                DWORD* disposition = nullptr) {
  HKEY h = nullptr;
  EXPECT_EQ(RegCreateKeyExA(base, path, 0, nullptr, 0, sam, nullptr, &h, disposition), 0)
      << path;
  return h;
}

// The size counts the terminator, so the stored data is one byte longer than the text: "12345" is
// stored as 6 bytes. The size checks below depend on this.
LONG set_text(HKEY key, const char* name, const std::string& text, DWORD type = REG_SZ) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

// Gives either the text or the error number in angle brackets, such as "<2>", so one string
// comparison covers both outcomes. One byte of the zeroed buffer is held back, which keeps the
// result terminated even when the stored data has no terminator.
std::string query_text(HKEY key, const char* name) {
  char buf[512] = {};
  DWORD size = sizeof buf - 1, type = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  return rc ? "<" + std::to_string(rc) + ">" : std::string(buf);
}

// Walks the indexes from 0 until the call reports the end, so the result has the store's own
// order. Any other error is reported and ends the loop, which would otherwise never finish.
std::vector<std::string> value_names(HKEY key) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    // Set again for each index, because the call replaces it with the length of the name it
    // returned.
    DWORD size = sizeof name;
    LONG rc = RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, 0);
    if (rc) break;
    names.emplace_back(name, size);
  }
  return names;
}

// The same walk as value_names, over the direct subkeys.
std::vector<std::string> subkey_names(HKEY key) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD size = sizeof name;
    LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, 0);
    if (rc) break;
    names.emplace_back(name, size);
  }
  return names;
}

// Runs `body` in a child process (its own connection to the store) and waits for it.
void in_other_process(const std::function<int()>& body) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit ends the child without running the exit handlers or flushing the output buffers it
  // copied from the parent, so nothing is printed twice and the test program's cleanup runs in the
  // parent alone.
  if (pid == 0) _exit(body());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The body's return value becomes the exit status, so 0 means success. A child killed by a
  // signal also fails here.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed: " << status;
}

// Pairs a call with the Win32 number it must return. The call is stored as a function, so it runs
// when the table is walked and not while it is built.
struct ResultCase {
  const char* what;
  std::function<LONG()> call;
  LONG expected;
};

TEST(RegistryCalls, EveryFailureGivesItsWin32Result) {
  HKEY app = create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Results");
  ASSERT_EQ(set_text(app, "Present", "x"), 0);
  // This subkey is what makes deleting the parent fail with 5 in the table.
  HKEY child = create_key(app, "Child");
  HKEY read_only = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Results", 0, KEY_READ, &read_only), 0);
  // The handle is closed but the key stays in the store, so `app` has two subkeys and index 2 is
  // the first one past the end.
  HKEY closed = create_key(app, "Closed");
  ASSERT_EQ(RegCloseKey(closed), 0);
  HKEY garbage = reinterpret_cast<HKEY>(uintptr_t{0xdeadbeef});
  HKEY out = nullptr;
  // One byte is too small for "x", which takes two with its terminator, so the query must give
  // 234.
  BYTE small[1];
  DWORD small_size = sizeof small;
  char name[64];
  DWORD name_size = sizeof name;

  // The numbers are the Win32 codes: 2 not found, 5 access denied, 6 invalid handle, 53 network
  // path not found, 87 invalid parameter, 234 more data, 259 no more items. They are written out
  // so that a wrong constant in the header cannot hide a wrong result. The failing calls must
  // leave the keys and values alone, because later rows use the same ones.
  const std::vector<ResultCase> cases = {
      {"open a missing key", [&] { return RegOpenKeyExA(app, "Missing", 0, KEY_READ, &out); }, 2},
      {"open a missing key deeper",
       [&] { return RegOpenKeyExA(app, "Child\\Missing\\More", 0, KEY_READ, &out); }, 2},
      {"query a missing value",
       [&] { return RegQueryValueExA(app, "Absent", nullptr, nullptr, nullptr, nullptr); }, 2},
      {"delete a missing value", [&] { return RegDeleteValueA(app, "Absent"); }, 2},
      {"delete a missing key", [&] { return RegDeleteKeyA(app, "Missing"); }, 2},
      {"write through a read-only handle", [&] { return set_text(read_only, "New", "y"); }, 5},
      {"delete a value through a read-only handle",
       [&] { return RegDeleteValueA(read_only, "Present"); }, 5},
      {"create below a read-only handle",
       [&] { return RegCreateKeyExA(read_only, "NewKey", 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &out, nullptr); }, 5},
      {"delete a key that has subkeys", [&] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Results"); }, 5},
      {"delete a root key", [&] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""); }, 5},
      {"null handle", [&] { return RegOpenKeyExA(nullptr, "X", 0, KEY_READ, &out); }, 6},
      {"made-up handle", [&] { return query_text(garbage, "x") == "<6>" ? 6 : 0; }, 6},
      {"closed handle", [&] { return set_text(closed, "x", "y"); }, 6},
      {"closing a closed handle", [&] { return RegCloseKey(closed); }, 6},
      {"performance data is not in the store",
       [&] { return RegQueryValueExA(HKEY_PERFORMANCE_DATA, "Global", nullptr, nullptr, nullptr, nullptr); }, 6},
      {"value larger than the buffer",
       [&] { return RegQueryValueExA(app, "Present", nullptr, nullptr, small, &small_size); }, 234},
      {"values past the end",
       [&] { name_size = sizeof name; return RegEnumValueA(app, 1, name, &name_size, nullptr, nullptr, nullptr, nullptr); }, 259},
      {"subkeys past the end",
       [&] { name_size = sizeof name; return RegEnumKeyExA(app, 2, name, &name_size, nullptr, nullptr, nullptr, nullptr); }, 259},
      {"asynchronous notification",
       [&] { return RegNotifyChangeKeyValue(app, 0, REG_NOTIFY_CHANGE_LAST_SET, nullptr, 1); }, 87},
      {"key name longer than 255",
       [&] { return RegCreateKeyExA(app, std::string(256, 'k').c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &out, nullptr); }, 87},
      {"remote machine", [&] { return RegConnectRegistryA("\\\\elsewhere", HKEY_LOCAL_MACHINE, &out); }, 53},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // These three handles must still be valid after all the failed calls.
  for (HKEY h : {app, child, read_only}) EXPECT_EQ(RegCloseKey(h), 0);
}

TEST(RegistryCalls, SizesFollowTheSystemRules) {
  HKEY key = create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sizes");
  ASSERT_EQ(set_text(key, "Name", "12345"), 0);  // 6 bytes with the terminator
  ASSERT_EQ(create_key(key, "Sub") != nullptr, true);

  DWORD type = 0, size = 0;
  // A null buffer asks just for type and size, and that is a success, not a 234.
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, nullptr, &size), 0) << "size query";
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, REG_SZ);

  BYTE buf[16];
  memset(buf, 'z', sizeof buf);
  // One byte short of the 6 that are needed.
  size = 5;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u) << "the size needed comes back with 234";
  EXPECT_EQ(buf[0], 'z') << "nothing is written into a buffer that is too small";
  size = 6;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, buf, &size), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "12345");

  // Names: the size is in characters; success gives the length without the terminator, a
  // buffer without room for the terminator gives 234.
  char name[16];
  DWORD name_size = 4;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // Now the name fits, 4 characters and the terminator, but 2 bytes are too few for the data. The
  // data alone is enough to fail the call.
  name_size = 5;
  DWORD data_size = 2;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &name_size, nullptr, &type, buf, &data_size), ERROR_MORE_DATA);
  EXPECT_EQ(data_size, 6u) << "enumeration reports the data size needed";
  // Both sizes are set again, since the call before may have written to them.
  data_size = sizeof buf;
  name_size = 5;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &name_size, nullptr, &type, buf, &data_size), 0);
  EXPECT_EQ(name_size, 4u);
  EXPECT_EQ(data_size, 6u);
  // "Sub" needs 4 characters with its terminator, so 3 fails and 4 succeeds.
  name_size = 3;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &name_size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  name_size = 4;
  FILETIME written{};
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &name_size, nullptr, nullptr, nullptr, &written), 0);
  EXPECT_EQ(name_size, 3u);
  EXPECT_STREQ(name, "Sub");
  EXPECT_NE(written.dwHighDateTime, 0u) << "subkeys carry their last write time";

  // Longer than "Name" in both name and data, so it sets both maximums below.
  ASSERT_EQ(set_text(key, "LongerValueName", std::string(40, 'v')), 0);
  DWORD subkeys = 0, max_sub = 0, values = 0, max_name = 0, max_data = 0;
  EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &max_sub, nullptr, &values,
                             &max_name, &max_data, nullptr, nullptr), 0);
  EXPECT_EQ(subkeys, 1u);
  EXPECT_EQ(max_sub, 3u);
  EXPECT_EQ(values, 2u);
  // "LongerValueName" has 15 characters; name lengths leave out the terminator. The data maximum
  // is 41 because the stored zero after the 40 characters is part of the data.
  EXPECT_EQ(max_name, 15u);
  EXPECT_EQ(max_data, 41u);
}

TEST(RegistryCalls, ValuesKeepInsertionOrderAndRawBytesSubkeysComeInNameOrder) {
  HKEY key = create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Order");
  ASSERT_EQ(set_text(key, "Zeta", "1"), 0);
  ASSERT_EQ(set_text(key, "alpha", "2"), 0);
  // A zero byte first and a 0xff last show that the data is not handled as text: a string copy
  // would stop at once.
  const BYTE raw[] = {0, 1, 2, 0xff};
  ASSERT_EQ(RegSetValueExA(key, "Mid", 0, 42, raw, sizeof raw), 0) << "any type number is kept";
  ASSERT_EQ(set_text(key, "", "default"), 0);
  // Rewriting keeps the position and the name's first spelling.
  ASSERT_EQ(set_text(key, "ZETA", "rewritten", REG_EXPAND_SZ), 0);
  // The rewritten "ZETA" is still first and still spelled "Zeta". The empty name is the default
  // value, which is listed in its place like the others.
  EXPECT_EQ(value_names(key), (std::vector<std::string>{"Zeta", "alpha", "Mid", ""}));
  EXPECT_EQ(query_text(key, "zeta"), "rewritten");
  EXPECT_EQ(query_text(key, nullptr), "default") << "a null name is the default value";

  BYTE buf[8];
  DWORD size = sizeof buf, type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "MID", nullptr, &type, buf, &size), 0);
  EXPECT_EQ(type, 42u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), std::string("\0\1\2\xff", 4));

  ASSERT_EQ(RegDeleteValueA(key, "ALPHA"), 0);
  // Deleting a value closes the gap and leaves the rest in order.
  EXPECT_EQ(value_names(key), (std::vector<std::string>{"Zeta", "Mid", ""}));

  // Created out of order on purpose: subkeys are listed by name, without regard to when they were
  // made.
  for (const char* sub : {"delta", "Bravo", "charlie", "ALPHA"}) create_key(key, sub);
  EXPECT_EQ(subkey_names(key), (std::vector<std::string>{"ALPHA", "Bravo", "charlie", "delta"}));
}

TEST(RegistryCalls, NamesCompareWithoutCaseAndKeepTheirCase) {
  DWORD disposition = 0;
  // One call makes both missing levels, "MixedCase" and "Inner".
  HKEY made = create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\MixedCase\\Inner", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  HKEY again = create_key(HKEY_LOCAL_MACHINE, "software\\MIXEDCASE\\inner", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  ASSERT_EQ(set_text(made, "Value", "v"), 0);
  // Written through one handle and read through the other, which shows that both spellings lead to
  // one key.
  EXPECT_EQ(query_text(again, "VALUE"), "v");

  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &software), 0);
  // Exactly one name: the second spelling added no key of its own. This also needs a store that
  // holds no SOFTWARE keys from other tests.
  EXPECT_EQ(subkey_names(software), (std::vector<std::string>{"MixedCase"}));
  // A path with a trailing or doubled backslash names the same key.
  HKEY same = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\mixedcase\\", 0, KEY_READ, &same), 0);
  // The roots are separate trees.
  HKEY other = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "SOFTWARE\\MixedCase", 0, KEY_READ, &other), 2);
}

TEST(RegistryCalls, HandleOnADeletedKeyGivesKeyDeleted) {
  HKEY first = create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed");
  // A second handle on the same key, kept open to see what is left of it once the key is deleted
  // through the first.
  HKEY second = create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed");
  ASSERT_EQ(set_text(first, "v", "1"), 0);
  ASSERT_EQ(RegDeleteKeyA(first, ""), 0) << "an empty subkey deletes the key itself";
  EXPECT_EQ(query_text(second, "v"), "<1018>");
  EXPECT_EQ(set_text(second, "v", "2"), ERROR_KEY_DELETED);
  HKEY out = nullptr;
  EXPECT_EQ(RegCreateKeyExA(second, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
            ERROR_KEY_DELETED);
  // A key of the same name made afterwards is a new key, not the old handle's.
  HKEY reborn = create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed");
  // The old handle belongs to the deleted key and not to its path, so it must not start to see the
  // new one.
  EXPECT_EQ(query_text(second, "v"), "<1018>");
  // Closing still succeeds: the handle itself is valid, just its key is gone.
  EXPECT_EQ(RegCloseKey(second), 0);

  // Deleted by another process while this one holds a handle.
  ASSERT_EQ(set_text(reborn, "v", "3"), 0);
  // The deletion happens in the store, outside this process, so the handle held here has to find
  // out from the store and not from anything remembered in memory.
  in_other_process([] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed") == 0 ? 0 : 1; });
  EXPECT_EQ(query_text(reborn, "v"), "<1018>");
  // By path the key is simply not found, so this gives 2, while the open handle gives 1018.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed"), 2);
}

TEST(RegistryCalls, ThisHostInAnyFormIsTheLocalStore) {
  HKEY key = create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Host");
  ASSERT_EQ(set_text(key, "v", "local"), 0);
  // Fixes the host name, so the table does not depend on the machine the test runs on.
  jut::set_env("COMPUTERNAME", "JmbTestHost");
  struct Case {
    const char* machine;
    LONG expected;
  };
  // The name counts with or without the two leading backslashes and in any case; null, empty and
  // bare backslashes mean this host too. "JmbTestHost2" must fail, so the whole name has to match,
  // not just its start.
  const Case cases[] = {
      {nullptr, 0},           {"", 0},        {"JmbTestHost", 0},     {"\\\\JmbTestHost", 0},
      {"\\\\JMBTESTHOST", 0}, {"jmbtesthost", 0}, {"JmbTestHost2", 53}, {"\\\\other", 53},
      {"\\\\", 0},
  };
  for (const auto& c : cases) {
    HKEY root = nullptr;
    LONG rc = RegConnectRegistryA(c.machine, HKEY_LOCAL_MACHINE, &root);
    EXPECT_EQ(rc, c.expected) << (c.machine ? c.machine : "(null)");
    if (rc) continue;
    HKEY sub = nullptr;
    // Reading a value written earlier shows that the root handle really leads to the local store.
    EXPECT_EQ(RegOpenKeyExA(root, "SOFTWARE\\Host", 0, KEY_READ, &sub), 0);
    EXPECT_EQ(query_text(sub, "v"), "local");
    EXPECT_EQ(RegCloseKey(sub), 0);
    EXPECT_EQ(RegCloseKey(root), 0);
  }
  // Without COMPUTERNAME the short host name counts.
  jut::unset_env("COMPUTERNAME");
  // Zero-filled with one byte held back, because gethostname need not terminate a name it cuts
  // short.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // Keeps the part before the first dot: "alpha.lab" gives "alpha". Without a dot, find returns
  // npos and substr keeps the whole name.
  std::string short_name = std::string(host).substr(0, std::string(host).find('.'));
  HKEY root = nullptr;
  EXPECT_EQ(RegConnectRegistryA(("\\\\" + short_name).c_str(), HKEY_LOCAL_MACHINE, &root), 0);
  // The name accepted in the table is foreign once the variable is gone.
  EXPECT_EQ(RegConnectRegistryA("JmbTestHost", HKEY_LOCAL_MACHINE, &root), 53);
}

TEST(RegistryCalls, StoreThatCannotBeOpenedGivesAResult) {
  // The store has to be closed before the root changes, so that the next call opens it at the new
  // place.
  regstore::detail::close_store();
  // A plain file where a directory is needed: nothing can be created below it, whatever rights the
  // user has.
  std::string blocked = jmb_test::scratch_dir() + "/not-a-dir";
  jmb_test::write_file(blocked, "x");
  // Dereferenced when the root is put back, so the variable must be set before this test starts.
  auto saved = jut::get_env("JMB_REGISTRY_ROOT");
  jut::set_env("JMB_REGISTRY_ROOT", blocked + "/registry");
  HKEY out = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &out, nullptr);
  EXPECT_NE(rc, 0);
  // The exact number is left open, but a later call on a predefined root must report the same one.
  EXPECT_EQ(query_text(HKEY_LOCAL_MACHINE, "x"), "<" + std::to_string(rc) + ">");
  regstore::detail::close_store();
  jut::set_env("JMB_REGISTRY_ROOT", *saved);

  // A missing store directory is made, private to its owner, with a private database file.
  regstore::detail::close_store();
  // Neither "fresh" nor "store" exists, so more than one level has to be made.
  std::string fresh = jmb_test::scratch_dir() + "/fresh/store";
  jut::set_env("JMB_REGISTRY_ROOT", fresh);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &out, nullptr), 0);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner alone may enter the
  // directory, and below, read and write the database.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((fresh + "/registry.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Closed and put back so that later tests use the usual store again.
  regstore::detail::close_store();
  jut::set_env("JMB_REGISTRY_ROOT", *saved);
}

TEST(RegistryCalls, NotifyReturnsOnAChangeUnderTheKey) {
  HKEY key = create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Watched");
  // Two levels below the watched key, so a change here counts just when the subtree is watched.
  HKEY deep = create_key(key, "A\\B");
  // `subtree` and `filter` go straight to the notify call; `change` is the one change that must
  // end the wait.
  struct Case {
    const char* what;
    BOOL subtree;
    DWORD filter;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"value of the key", 0, REG_NOTIFY_CHANGE_LAST_SET, [&] { set_text(key, "v", "1"); }},
      {"value deep in the subtree", 1, REG_NOTIFY_CHANGE_LAST_SET, [&] { set_text(deep, "v", "1"); }},
      {"new subkey", 0, REG_NOTIFY_CHANGE_NAME, [&] { create_key(key, "New"); }},
      {"by another process", 0, REG_NOTIFY_CHANGE_LAST_SET, [&] {
         // The child opens its own handle, so the change reaches the waiting process through the
         // store alone.
         in_other_process([] {
           HKEY k = nullptr;
           if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Watched", 0, KEY_SET_VALUE, &k)) return 1;
           return set_text(k, "other", "2") == 0 ? 0 : 1;
         });
       }},
  };
  for (const auto& c : cases) {
    // A change that does not match comes first: the wait must go on past it.
    std::thread changer([&] {
      // Gives the main thread time to start waiting. The unrelated change comes at about 150 ms
      // and the matching one at about 300 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      // The unrelated change is of the other kind: a value write when names are watched, a new key
      // when values are. Without the subtree the key goes below "A", so the watched key itself is
      // not touched.
      if (c.filter == REG_NOTIFY_CHANGE_NAME) set_text(key, "unrelated", "x");
      else create_key(key, c.subtree ? "Unrelated" : "A\\Unrelated");
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      c.change();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RegNotifyChangeKeyValue(key, c.subtree, c.filter, nullptr, 0), 0) << c.what;
    auto waited = std::chrono::steady_clock::now() - start;
    // The thread uses `c` and the watched handles by reference, so it must finish before the next
    // case begins.
    changer.join();
    // 250 ms lies between the two changes: a wait ended by the first one, at about 150 ms, fails
    // here. The 50 ms left before the second allow for the clock starting after the thread does.
    EXPECT_GE(waited, std::chrono::milliseconds(250)) << c.what << ": returned before the change";
  }
}

TEST(RegistryCalls, ExpandEnvironmentStringsGivesTheLengthNeeded) {
  jut::set_env("JMB_TEST_HOME", "/opt/jsv");
  char buf[64];
  // A known variable is replaced, while an unknown one stays as written, percent signs included.
  DWORD need = ExpandEnvironmentStringsA("%JMB_TEST_HOME%\\bin %NOPE%", buf, sizeof buf);
  EXPECT_STREQ(buf, "/opt/jsv\\bin %NOPE%");
  EXPECT_EQ(need, strlen(buf) + 1);
  char small[4] = {'q', 'q', 'q', 'q'};
  // "/opt/jsv" has 8 characters, so 9 with the terminator; the needed length is returned even
  // though nothing is written.
  EXPECT_EQ(ExpandEnvironmentStringsA("%JMB_TEST_HOME%", small, sizeof small), 9u);
  EXPECT_EQ(small[0], 'q') << "a short buffer is left alone";
}

TEST(RegistryCalls, HandlesAreUsableFromManyThreads) {
  HKEY key = create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads");
  std::vector<std::thread> threads;
  // Threads count failures here and the main thread checks the total once they have all been
  // joined.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // `t` is copied, because the loop variable changes while the threads run; the rest is shared
    // by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        std::string name = "T" + std::to_string(t);
        HKEY own = nullptr;
        // A null subkey opens the same key again, giving each round a handle of its own. The write
        // goes through that handle and the read through the shared one, so each write must be
        // visible at once. Each call returns 0 on success, so the chain stops at the first
        // failure.
        if (RegOpenKeyExA(key, nullptr, 0, KEY_ALL_ACCESS, &own) ||
            set_text(own, name.c_str(), std::to_string(i)) ||
            query_text(key, name.c_str()) != std::to_string(i) || RegCloseKey(own))
          ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 400 writes but four names, T0 to T3: rewriting a value must not add another.
  EXPECT_EQ(value_names(key).size(), 4u);
}

}  // namespace
