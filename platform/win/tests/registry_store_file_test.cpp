// The settings store's file on disk: every committed change is in the database file itself
// when the writing call returns, and a file that is not a sound store of ours is refused
// with its reason, never taken for a new empty store.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jut.h"
#include "registry_store.h"
#include "scratch.h"
#include "winreg.h"

namespace {

namespace fs = std::filesystem;

LONG set_text(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

std::string query_text(HKEY base, const char* path, const char* name) {
  HKEY key = nullptr;
  if (LONG rc = RegOpenKeyExA(base, path, 0, KEY_READ, &key)) return "<" + std::to_string(rc) + ">";
  char buf[256] = {};
  DWORD size = sizeof buf - 1;
  LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return rc ? "<" + std::to_string(rc) + ">" : std::string(buf);
}

// Points the store at another directory for the life of the object.
class StoreAt {
 public:
  explicit StoreAt(const std::string& dir) : saved_(*jut::get_env("JMB_REGISTRY_ROOT")) {
    regstore::detail::close_store();
    jut::set_env("JMB_REGISTRY_ROOT", dir);
  }
  ~StoreAt() {
    regstore::detail::close_store();
    jut::set_env("JMB_REGISTRY_ROOT", saved_);
  }

 private:
  std::string saved_;
};

TEST(RegistryStoreFile, TheDatabaseFileAloneHoldsEveryCommittedChange) {
  HKEY app = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &app, nullptr),
            0);
  struct Case {
    const char* what;
    std::function<LONG()> change;
    const char* path;
    const char* name;
    std::string expected;  // in the copy
  };
  const Case cases[] = {
      {"a new value", [&] { return set_text(app, "Port", "1433"); }, "SOFTWARE\\Kept", "Port",
       "1433"},
      {"a rewritten value", [&] { return set_text(app, "Port", "1434"); }, "SOFTWARE\\Kept", "Port",
       "1434"},
      {"a new key with a value",
       [&] {
         HKEY sub = nullptr;
         LONG rc =
             RegCreateKeyExA(app, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
         if (rc == 0) rc = set_text(sub, "v", "deep");
         if (sub) RegCloseKey(sub);
         return rc;
       },
       "SOFTWARE\\Kept\\Sub", "v", "deep"},
      {"a deleted value", [&] { return RegDeleteValueA(app, "Port"); }, "SOFTWARE\\Kept", "Port",
       "<2>"},
      {"a deleted key", [&] { return RegDeleteKeyA(app, "Sub"); }, "SOFTWARE\\Kept\\Sub", "v",
       "<2>"},
  };
  const std::string db = regstore::database_path();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(c.change(), 0) << c.what;
    // The connection that wrote stays open, as in a running agent: only what the writing
    // call left in the database file counts.
    std::string copy = jmb_test::make_dir("copy" + std::to_string(i));
    fs::copy_file(db, copy + "/registry.db");
    StoreAt there(copy);
    EXPECT_EQ(query_text(HKEY_LOCAL_MACHINE, c.path, c.name), c.expected) << c.what;
  }
  RegCloseKey(app);
}

// Makes a SQLite database that some other program could have left at the store's path.
void make_foreign_database(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(
      sqlite3_exec(db, "CREATE TABLE notes(id INTEGER, text TEXT)", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
}

// A valid store elsewhere, with a value in it.
std::string make_real_store(const std::string& dir) {
  StoreAt there(dir);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Real", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            0);
  EXPECT_EQ(set_text(key, "v", "real"), 0);
  RegCloseKey(key);
  return dir + "/registry.db";
}

TEST(RegistryStoreFile, AFileThatIsNotASoundStoreIsRefusedWithItsReason) {
  std::string real = make_real_store(jmb_test::make_dir("real"));
  struct Case {
    const char* what;
    std::function<void(const std::string& db)> make;
    const char* reason;      // in the trace
    bool root_only = false;  // only root can give a file away
  };
  const Case cases[] = {
      {"empty file", [](const std::string& db) { jmb_test::write_file(db, ""); }, "corrupt"},
      {"garbage", [](const std::string& db) { jmb_test::write_file(db, std::string(8192, 'x')); },
       "corrupt"},
      {"database cut short",
       [&](const std::string& db) {
         std::string whole = jmb_test::read_file(real);
         jmb_test::write_file(db, whole.substr(0, 50));
       },
       "corrupt"},
      {"symbolic link to a sound store",
       [&](const std::string& db) { ASSERT_EQ(symlink(real.c_str(), db.c_str()), 0); },
       "symbolic link"},
      {"directory", [](const std::string& db) { ASSERT_EQ(mkdir(db.c_str(), 0700), 0); },
       "directory"},
      {"named pipe", [](const std::string& db) { ASSERT_EQ(mkfifo(db.c_str(), 0600), 0); },
       "not a regular file"},
      {"another program's database", make_foreign_database, "not a settings store"},
      {"a store of another user",
       [&](const std::string& db) {
         fs::copy_file(real, db);
         ASSERT_EQ(chown(db.c_str(), 65534, 65534), 0);
       },
       "another user", true},
  };
  std::string trace = jmb_test::scratch_dir() + "/refused.trc";
  jut::set_env("JUT_TRC1", "ERROR > " + trace);
  jut::trace_reload();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    if (c.root_only && geteuid() != 0) continue;
    std::string dir = jmb_test::make_dir("bad" + std::to_string(i));
    std::string db = dir + "/registry.db";
    c.make(db);
    struct stat before {};
    lstat(db.c_str(), &before);
    std::string trace_before = jmb_test::read_file(trace);
    {
      StoreAt there(dir);
      HKEY key = nullptr;
      EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
                regstore::kStoreIoFailed)
          << c.what;
    }
    std::string traced = jmb_test::read_file(trace).substr(trace_before.size());
    EXPECT_NE(traced.find(c.reason), std::string::npos) << c.what << ": trace '" << traced << "'";
    EXPECT_NE(traced.find(db), std::string::npos) << c.what << ": the trace names the file";
    // Left as found: no empty store written over it, nothing made beside it.
    struct stat after {};
    ASSERT_EQ(lstat(db.c_str(), &after), 0) << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(after.st_size, before.st_size) << c.what;
    }
    EXPECT_FALSE(fs::exists(db + "-wal")) << c.what;
  }
  jut::set_env("JUT_TRC1", "");
  jut::trace_reload();
  StoreAt there(jmb_test::scratch_dir() + "/real");
  EXPECT_EQ(query_text(HKEY_LOCAL_MACHINE, "SOFTWARE\\Real", "v"), "real")
      << "the store behind the link is untouched";
}

}  // namespace
