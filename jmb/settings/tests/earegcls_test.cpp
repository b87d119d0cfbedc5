#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "earegcls.h"
#include "jut.h"
#include "scratch.h"

namespace {

// Each test works below a key of its own, so a run of the whole program in one process
// (one store) sees no other test's keys.
class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    base_ = std::string("SOFTWARE\\RegTest\\") +
            testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // Path below HKEY_LOCAL_MACHINE of a key below this test's base.
  std::string at(const std::string& rel) const { return rel.empty() ? base_ : base_ + "\\" + rel; }

  void make_key(const std::string& rel) {
    CRegistry w;
    ASSERT_EQ(w.Attributes(KEY_ALL_ACCESS, 0, nullptr, nullptr), 0);
    ASSERT_EQ(w.Open(nullptr, HKEY_LOCAL_MACHINE, at(rel).c_str(), 1), 0) << rel;
  }

  void put(const std::string& rel, const char* name, const std::string& data,
           DWORD type = REG_SZ) {
    CRegistry w;
    ASSERT_EQ(w.Attributes(KEY_ALL_ACCESS, 0, nullptr, nullptr), 0);
    ASSERT_EQ(w.Open(nullptr, HKEY_LOCAL_MACHINE, at(rel).c_str(), 1), 0) << rel;
    ASSERT_EQ(w.PutValue(name, data.c_str(), type, static_cast<DWORD>(data.size() + 1)), 0);
  }

  static std::string path_of(CRegistry& r) {
    char path[CRegistry::kPathWidth];
    r.Status(nullptr, nullptr, 0, path, sizeof path, nullptr, 0, nullptr, nullptr, 0);
    return path;
  }

  std::string base_;
};

TEST_F(RegistryTest, PositionMovesByAbsoluteRelativeAndParentPaths) {
  make_key("A\\B\\C");
  const std::string b = base_;
  struct Case {
    std::string start;  // empty: the root itself
    std::string arg;
    int result;
    std::string path;   // where the object stands afterwards
  } cases[] = {
      {b + "\\A\\B\\C", "..", 0, b + "\\A\\B"},
      {"SOFTWARE", "..", 0, ""},                       // from a first-level key to the root
      {"", "..", 0, ""},                               // the root has no parent
      {b + "\\A", "B\\C", 0, b + "\\A\\B\\C"},         // relative, joined to the path
      {b + "\\A\\B", "\\" + b + "\\A", 0, b + "\\A"},  // absolute, below the root
      {b + "\\A", "b", 0, b + "\\A\\b"},               // the caller's spelling is kept
      {b + "\\A", "", 5, b + "\\A"},                   // empty path: refused, not moved
      {b + "\\A", "Missing", 8, b + "\\A"},            // failed open: not moved
      {b + "\\A", std::string(1024, 'x'), 5, b + "\\A"},  // would not fit the path
  };
  for (const auto& c : cases) {
    CRegistry r(nullptr, HKEY_LOCAL_MACHINE, c.start.empty() ? nullptr : c.start.c_str(), 0);
    ASSERT_TRUE(r.IsOpen()) << c.start;
    EXPECT_EQ(r.Position(c.arg.c_str(), 0), c.result) << c.start << " + " << c.arg.substr(0, 40);
    EXPECT_EQ(path_of(r), c.path) << c.start << " + " << c.arg.substr(0, 40);
  }
  CRegistry closed;
  EXPECT_EQ(closed.Position("SOFTWARE", 0), 3);
}

TEST_F(RegistryTest, UpKeyAbsoluteGivesTheParentAsAnAbsolutePath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"A\\B\\C", "\\A\\B"}, {"A", "\\"}, {"", "\\"}, {"\\A\\B", "\\A"}};
  CRegistry r;
  for (const auto& c : cases) {
    char buf[64];
    strcpy(buf, c.in);
    r.UpKeyAbsolute(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST_F(RegistryTest, OpenAndCloseResultCodes) {
  make_key("K");
  CRegistry r;
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(r.Close(), 2);
  EXPECT_EQ(r.Open(nullptr, HKEY_PERFORMANCE_DATA, nullptr, 0), 5);  // root not allowed
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(r.Open(nullptr, nullptr, at("K").c_str(), 0), 0);  // null root: local machine
  EXPECT_EQ(r.Open(nullptr, HKEY_USERS, nullptr, 0), 1);
  {
    CRegistry copy_of_open(r);
    EXPECT_EQ(copy_of_open.Open(nullptr, HKEY_USERS, nullptr, 0), 1);
    CRegistry closed;
    CRegistry copy_of_closed(closed);
    EXPECT_EQ(copy_of_closed.Open(nullptr, HKEY_USERS, nullptr, 0), 15);
    EXPECT_FALSE(copy_of_closed.IsOpen());
  }
  EXPECT_EQ(r.Close(), 0);
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(r.Close(), 2);

  // A missing key after a good root: the result of the move, the object on the root.
  EXPECT_EQ(r.Open(nullptr, HKEY_LOCAL_MACHINE, at("Nope").c_str(), 0), 8);
  EXPECT_TRUE(r.IsOpen());
  EXPECT_EQ(path_of(r), "");
  r.Close();

  // Remote: only two roots; an unknown machine fails the connection and stays closed.
  EXPECT_EQ(r.Open("otherhost", HKEY_CLASSES_ROOT, nullptr, 0), 5);
  EXPECT_EQ(r.Open("no-such-host-xyz", HKEY_LOCAL_MACHINE, nullptr, 0), 8);
  EXPECT_FALSE(r.IsOpen());
  char call[CRegistry::kNameWidth];
  EXPECT_EQ(r.QueryError(call), 53);
  EXPECT_STREQ(call, "RegConnectRegistry");
  char machine[CRegistry::kMachineWidth] = "x";
  r.Status(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, machine, sizeof machine);
  EXPECT_STREQ(machine, "");  // forgotten after the failure

  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string short_host =
      jut::get_env("COMPUTERNAME").value_or(std::string(host, strcspn(host, ".")));
  EXPECT_EQ(r.Open(short_host.c_str(), HKEY_LOCAL_MACHINE, at("K").c_str(), 0), 0);
  EXPECT_EQ(r.KeyExists(at("K").c_str()), 1);
  EXPECT_EQ(r.Close(), 0);

  // A name longer than the member is kept cut, but the machine connected is the one named.
  const auto saved = jut::get_env("COMPUTERNAME");
  const std::string host31(31, 'h');
  jut::set_env("COMPUTERNAME", host31);
  EXPECT_EQ(r.Open((host31 + "x").c_str(), HKEY_LOCAL_MACHINE, nullptr, 0), 8);
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(r.Open(host31.c_str(), HKEY_LOCAL_MACHINE, nullptr, 0), 0);
  r.Status(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, machine, sizeof machine);
  EXPECT_EQ(machine, host31);
  EXPECT_EQ(r.Close(), 0);
  if (saved)
    jut::set_env("COMPUTERNAME", *saved);
  else
    jut::unset_env("COMPUTERNAME");
}

TEST_F(RegistryTest, StatusAfterFailedPositionReportsTheMoveAndTheSystemResult) {
  make_key("A");
  CRegistry r(nullptr, HKEY_LOCAL_MACHINE, at("A").c_str(), 0);
  ASSERT_EQ(r.Position("Missing", 0), 8);
  int open = 0;
  char op[CRegistry::kNameWidth], path[CRegistry::kPathWidth], call[CRegistry::kNameWidth];
  LONG result = 0;
  EXPECT_EQ(r.Status(&open, op, sizeof op, path, sizeof path, call, sizeof call, &result,
                     nullptr, 0),
            0);
  EXPECT_EQ(open, 1);
  EXPECT_STREQ(op, "Position");
  EXPECT_EQ(path, at("A"));
  EXPECT_STREQ(call, "RegOpenKeyEx");
  EXPECT_EQ(result, ERROR_FILE_NOT_FOUND);

  // Status itself is now the last operation; a short buffer is cut and gives 4.
  char small[4];
  EXPECT_EQ(r.Status(nullptr, op, sizeof op, path, sizeof small, nullptr, 0, nullptr, nullptr, 0),
            4);
  EXPECT_STREQ(op, "Status");
  EXPECT_EQ(r.Status(nullptr, small, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0), 4);
}

TEST_F(RegistryTest, ValuesWriteReadAndDelete) {
  make_key("V");
  CRegistry ro(nullptr, HKEY_LOCAL_MACHINE, at("V").c_str(), 0);
  // Opened for reading only (the default mask): the write is refused as the system refuses it.
  EXPECT_EQ(ro.PutValue("x", "y"), 8);
  char call[CRegistry::kNameWidth];
  EXPECT_EQ(ro.QueryError(call), ERROR_ACCESS_DENIED);
  EXPECT_STREQ(call, "RegSetValueEx");

  CRegistry w;
  ASSERT_EQ(w.Attributes(KEY_ALL_ACCESS, 0, nullptr, nullptr), 0);
  ASSERT_EQ(w.Open(nullptr, HKEY_LOCAL_MACHINE, at("V").c_str(), 0), 0);
  ASSERT_EQ(w.PutValue("Home", "/opt/x"), 0);
  char data[64];
  DWORD type = 0, size = sizeof data;
  ASSERT_EQ(ro.GetValue("HOME", data, &type, &size), 0);  // names compare without case
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(size, 7u);  // the terminator is stored
  EXPECT_STREQ(data, "/opt/x");

  size = 2;
  EXPECT_EQ(ro.GetValue("Home", data, &type, &size), 8);
  EXPECT_EQ(ro.QueryError(nullptr), ERROR_MORE_DATA);
  size = sizeof data;
  EXPECT_EQ(ro.GetValue("Nope", data, &type, &size), 7);
  EXPECT_EQ(w.DeleteValue("Nope"), 7);
  EXPECT_EQ(w.DeleteValue("Home"), 0);
  size = sizeof data;
  EXPECT_EQ(ro.GetValue("Home", data, &type, &size), 7);

  CRegistry closed;
  EXPECT_EQ(closed.PutValue("x", "y"), 3);
  EXPECT_EQ(closed.GetValue("x", data, &type, &size), 3);
  EXPECT_EQ(closed.DeleteValue("x"), 3);
}

TEST_F(RegistryTest, AttributesChangeTheMaskUntilClose) {
  make_key("V");
  CRegistry r;
  int dummy = 0;
  EXPECT_EQ(r.Attributes(KEY_ALL_ACCESS, 0, &dummy, nullptr), 999);
  // KEY_ALL_ACCESS alone counts as no change: the next Close brings back KEY_READ.
  EXPECT_EQ(r.Attributes(KEY_ALL_ACCESS, 0, nullptr, nullptr), 0);
  ASSERT_EQ(r.Open(nullptr, HKEY_LOCAL_MACHINE, at("V").c_str(), 0), 0);
  EXPECT_EQ(r.PutValue("a", "1"), 0);
  r.Close();
  ASSERT_EQ(r.Open(nullptr, HKEY_LOCAL_MACHINE, at("V").c_str(), 0), 0);
  EXPECT_EQ(r.PutValue("a", "2"), 8);
  r.Close();
  // A class name counts as a change: the mask survives Close.
  EXPECT_EQ(r.Attributes(KEY_ALL_ACCESS, 0, nullptr, "cls"), 0);
  r.Close();
  ASSERT_EQ(r.Open(nullptr, HKEY_LOCAL_MACHINE, at("V").c_str(), 0), 0);
  EXPECT_EQ(r.PutValue("a", "3"), 0);
}

TEST_F(RegistryTest, EnumerationForwardsBackwardsAndAcrossKinds) {
  put("E", "v1", "one");
  put("E", "v2", "two");
  put("E", "v3", "three");
  make_key("E\\k1");
  make_key("E\\k2");
  make_key("Empty");
  CRegistry r(nullptr, HKEY_LOCAL_MACHINE, at("E").c_str(), 0);

  auto values = [&](int from_end) {
    std::vector<std::string> seen;
    std::vector<DWORD> indexes;
    for (int i = 0; i < 10; ++i) {
      char name[32], data[32];
      DWORD ns = sizeof name, ds = sizeof data, type = 0, index = 99;
      int rc = r.EnumVals(name, &ns, data, &ds, &type, &index, from_end);
      if (rc == 9) break;
      EXPECT_EQ(rc, 0);
      seen.push_back(std::string(name) + "=" + data);
      indexes.push_back(index);
    }
    return std::make_pair(seen, indexes);
  };
  auto fwd = values(0);
  EXPECT_EQ(fwd.first, (std::vector<std::string>{"v1=one", "v2=two", "v3=three"}));
  EXPECT_EQ(fwd.second, (std::vector<DWORD>{0, 1, 2}));
  auto back = values(1);
  EXPECT_EQ(back.first, (std::vector<std::string>{"v3=three", "v2=two", "v1=one"}));
  EXPECT_EQ(back.second, (std::vector<DWORD>{2, 1, 0}));

  // One kind at a time: subkeys are refused while values run, and allowed once they ended.
  char name[32], data[32];
  DWORD ns = sizeof name, ds = sizeof data, type = 0;
  ASSERT_EQ(r.EnumVals(name, &ns, data, &ds, &type, nullptr, 0), 0);
  ns = sizeof name;
  EXPECT_EQ(r.EnumKeys(name, &ns, nullptr, nullptr, nullptr, nullptr, 0), 10);
  for (int rc = 0; rc == 0;) {
    ns = sizeof name;
    ds = sizeof data;
    rc = r.EnumVals(name, &ns, data, &ds, &type, nullptr, 0);
  }
  std::vector<std::string> keys;
  for (;;) {
    ns = sizeof name;
    int rc = r.EnumKeys(name, &ns, nullptr, nullptr, nullptr, nullptr, 1);
    if (rc != 0) {
      EXPECT_EQ(rc, 9);
      break;
    }
    keys.push_back(name);
    ds = sizeof data;
    if (keys.size() == 1) {
      DWORD vs = sizeof name;
      EXPECT_EQ(r.EnumVals(name, &vs, data, &ds, &type, nullptr, 0), 10);
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"k2", "k1"}));

  // A key without values ends at once and leaves no enumeration behind.
  const std::string empty_key = "\\" + at("Empty");
  ASSERT_EQ(r.Position(empty_key.c_str(), 0), 0);
  ns = sizeof name;
  ds = sizeof data;
  EXPECT_EQ(r.EnumVals(name, &ns, data, &ds, &type, nullptr, 0), 9);
  EXPECT_EQ(r.EnumVals(name, &ns, data, &ds, &type, nullptr, 1), 9);
  ns = sizeof name;
  EXPECT_EQ(r.EnumKeys(name, &ns, nullptr, nullptr, nullptr, nullptr, 0), 9);
}

TEST_F(RegistryTest, EnumerationGoesOnAfterAValueTooLarge) {
  put("E", "small", "s");
  put("E", "big", std::string(3000, 'b'));
  put("E", "after", "a");
  CRegistry r(nullptr, HKEY_LOCAL_MACHINE, at("E").c_str(), 0);
  std::vector<std::pair<int, std::string>> got;
  for (int i = 0; i < 5; ++i) {
    char name[32], data[100];
    DWORD ns = sizeof name, ds = sizeof data, type = 0;
    int rc = r.EnumVals(name, &ns, data, &ds, &type, nullptr, 0);
    got.emplace_back(rc, rc == 0 ? std::string(name) : "");
    if (rc == 9) break;
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                     {0, "small"}, {4, ""}, {0, "after"}, {9, ""}}));
}

TEST_F(RegistryTest, EnumerationArgumentErrors) {
  put("E", "v", "x");
  make_key("E\\k");
  CRegistry r(nullptr, HKEY_LOCAL_MACHINE, at("E").c_str(), 0);
  char name[32], data[32];
  DWORD zero = 0, ns = sizeof name, type;
  EXPECT_EQ(r.EnumVals(name, nullptr, data, &ns, &type, nullptr, 0), 11);
  EXPECT_EQ(r.EnumVals(name, &zero, data, &ns, &type, nullptr, 0), 11);
  EXPECT_EQ(r.EnumVals(name, &ns, data, nullptr, &type, nullptr, 0), 12);
  CRegistry k(nullptr, HKEY_LOCAL_MACHINE, at("E").c_str(), 0);
  EXPECT_EQ(k.EnumKeys(name, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 13);
  EXPECT_EQ(k.EnumKeys(name, &ns, data, nullptr, nullptr, nullptr, 0), 14);
  CRegistry closed;
  EXPECT_EQ(closed.EnumVals(name, &ns, data, &ns, &type, nullptr, 0), 3);
  EXPECT_EQ(closed.EnumKeys(name, &ns, nullptr, nullptr, nullptr, nullptr, 0), 3);
}

TEST_F(RegistryTest, QueryKeyCountsAndNameBuffer) {
  put("Q", "v1", "abc");
  put("Q", "value2", "abcdef");
  make_key("Q\\sub");
  CRegistry r(nullptr, HKEY_LOCAL_MACHINE, at("Q").c_str(), 0);
  char key_name[CRegistry::kPathWidth];
  DWORD size = 512, values = 0, subkeys = 0, max_name = 0;
  // A buffer under the path width is refused before the key is asked.
  EXPECT_EQ(r.QueryKey(key_name, &size, &values, &subkeys, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr),
            4);
  EXPECT_EQ(size, at("Q").size());
  EXPECT_EQ(values, 0u);
  size = sizeof key_name;
  EXPECT_EQ(r.QueryKey(key_name, &size, &values, &subkeys, nullptr, nullptr, nullptr, nullptr,
                       &max_name, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(key_name, at("Q"));
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(subkeys, 1u);
  EXPECT_EQ(max_name, 6u);
  DWORD zero = 0;
  EXPECT_EQ(r.QueryKey(key_name, &zero, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr),
            13);
}

TEST_F(RegistryTest, DeleteKeyRemovesThreeLevelsOrKeepsKeysWithValues) {
  make_key("D\\L1\\L2\\L3");
  make_key("D\\L1\\L2b");
  make_key("D\\X");
  CRegistry r;
  ASSERT_EQ(r.Attributes(KEY_ALL_ACCESS, 0, nullptr, nullptr), 0);
  ASSERT_EQ(r.Open(nullptr, HKEY_LOCAL_MACHINE, base_.c_str(), 0), 0);
  EXPECT_EQ(r.DeleteKey("D", 0), 0);
  EXPECT_EQ(r.KeyExists(at("D").c_str()), 0);
  EXPECT_EQ(r.DeleteKey("D", 0), 6);

  make_key("D\\L1\\L2\\L3");
  put("D\\L1\\L2\\L3", "keep", "me");
  make_key("D\\L1\\L2b");
  make_key("D\\X");
  EXPECT_EQ(r.DeleteKey(("\\" + at("D")).c_str(), 1), 17);
  EXPECT_EQ(r.KeyExists(at("D\\L1\\L2\\L3").c_str()), 1);
  EXPECT_EQ(r.KeyExists(at("D\\L1\\L2b").c_str()), 0);
  EXPECT_EQ(r.KeyExists(at("D\\X").c_str()), 0);
  EXPECT_EQ(path_of(r), base_);

  // Refused outright: a missing, empty or root path never deletes anything.
  EXPECT_EQ(r.DeleteKey(nullptr, 0), 5);
  EXPECT_EQ(r.DeleteKey("", 0), 5);
  EXPECT_EQ(r.DeleteKey("\\", 0), 5);
  EXPECT_EQ(r.DeleteKey("\\\\", 0), 5);  // empty elements only: the root as well
  EXPECT_EQ(r.KeyExists(at("D\\L1\\L2\\L3").c_str()), 1);
}

TEST_F(RegistryTest, DeletingTheCurrentKeyMovesToItsParent) {
  make_key("D\\L1\\L2");
  CRegistry r;
  ASSERT_EQ(r.Attributes(KEY_ALL_ACCESS, 0, nullptr, nullptr), 0);
  ASSERT_EQ(r.Open(nullptr, HKEY_LOCAL_MACHINE, at("D\\L1\\L2").c_str(), 0), 0);
  EXPECT_EQ(r.DeleteKey(("\\" + at("D\\L1")).c_str(), 0), 18);
  EXPECT_EQ(path_of(r), at("D"));
  EXPECT_EQ(r.KeyExists(at("D\\L1").c_str()), 0);
  // The object works on from the parent.
  EXPECT_EQ(r.PutValue("v", "x"), 0);

  // A key whose name only begins like the current path is no parent of it.
  make_key("D\\L1x");
  make_key("D\\L1");
  ASSERT_EQ(r.Position("L1x", 0), 0);
  EXPECT_EQ(r.DeleteKey(("\\" + at("D\\L1")).c_str(), 0), 0);
  EXPECT_EQ(path_of(r), at("D\\L1x"));
}

TEST_F(RegistryTest, CopiesShareHandlesAndNeverCloseThem) {
  put("C\\Sub", "v", "in-sub");
  put("C", "v", "in-c");
  CRegistry source(nullptr, HKEY_LOCAL_MACHINE, at("C").c_str(), 0);
  {
    CRegistry copy(source);
    EXPECT_EQ(path_of(copy), at("C"));
    EXPECT_EQ(copy.Position("Sub", 0), 0);
    char data[32];
    DWORD type, size = sizeof data;
    EXPECT_EQ(copy.GetValue("v", data, &type, &size), 0);
    EXPECT_STREQ(data, "in-sub");
    EXPECT_EQ(copy.Close(), 0);
    EXPECT_FALSE(copy.IsOpen());
    CRegistry assigned;
    assigned = source;
    assigned = assigned;
    EXPECT_EQ(path_of(assigned), at("C"));
  }
  // The source's key is still open and usable after its copies are gone.
  char data[32];
  DWORD type, size = sizeof data;
  EXPECT_EQ(source.GetValue("v", data, &type, &size), 0);
  EXPECT_STREQ(data, "in-c");
}

TEST_F(RegistryTest, NotifyChangeReturnsWhenAValueChanges) {
  make_key("N\\Deep");
  auto done = std::make_shared<std::promise<int>>();
  std::future<int> result = done->get_future();
  std::string key = at("N");
  std::thread([done, key] {
    CRegistry watcher(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), 0);
    done->set_value(watcher.NotifyChange(1, nullptr, REG_NOTIFY_CHANGE_LAST_SET));
  }).detach();
  // Keep changing until the watcher has seen one: it may not be waiting yet at the first.
  for (int i = 0; i < 100; ++i) {
    put("N\\Deep", "v", std::to_string(i));
    if (result.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) break;
  }
  ASSERT_EQ(result.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);

  CRegistry closed;
  EXPECT_EQ(closed.NotifyChange(1, nullptr, REG_NOTIFY_CHANGE_LAST_SET), 16);
}

TEST_F(RegistryTest, OpenFailsAndStaysClosedWhenTheRootCannotBeOpened) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A store below a plain file cannot be opened, so neither can any root key.
  const std::string blocker = jmb_test::scratch_dir() + "/blocker";
  jmb_test::write_file(blocker, "x");
  EXPECT_EXIT(
      {
        setenv("JMB_REGISTRY_ROOT", (blocker + "/registry").c_str(), 1);
        CRegistry r;
        int rc = r.Open(nullptr, HKEY_LOCAL_MACHINE, "SOFTWARE", 0);
        char call[CRegistry::kNameWidth] = "";
        r.QueryError(call);
        _exit(rc == 8 && !r.IsOpen() && strcmp(call, "RegOpenKeyEx") == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
