#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "earegcls.h"
#include "earegenv.h"
#include "jut.h"
#include "scratch.h"

namespace {

const char* const kVariables[] = {
    "COLL_SERVERID", "COLL_HOME",  "COLL_BIN",   "JT_SHARED",     "JT_COUNT",
    "JT_BIG",        "JT_AFTER",   "JT_VERSION", "JT_PRODUCT",    "JT_ROOT",
    "JT_LONG",       "JT_TOOLONG", "JT_NEXT",    "COLL_PASSWORD", "DB_Password",
    "JT_CONN"};

const char kPassword[] = "Sekr3t!Pw";
const char kDbPassword[] = "Other9Pw";

// An installed instance: product JSV, version 610, instance INST1, with settings at every
// level and a few values the walk must pass over.
class SettingsFromRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVariables) jut::unset_env(v);
    const std::string root = "SOFTWARE\\Ostrel";
    const std::string inst = root + "\\JSV\\610\\INST1\\Environment";
    const std::string version = root + "\\JSV\\610\\Environment";
    put(inst, "COLL_SERVERID", "INST1");
    put(inst, "COLL_HOME", "/opt/ostrel");
    put_dword(inst, "JT_COUNT", 7);
    put(inst, "JT_SHARED", "instance");
    put(inst, "JT_BIG", std::string(3000, 'b'));
    put(inst, "JT_AFTER", "after");
    put(inst, "COLL_PASSWORD", kPassword);
    put(inst, "DB_Password", kDbPassword);
    put(version, "JT_SHARED", "version");
    put(version, "COLL_BIN", "%COLL_HOME%\\bin", REG_EXPAND_SZ);
    put(version, "JT_TOOLONG", "%JT_LONG%%JT_LONG%", REG_EXPAND_SZ);
    put(version, "JT_NEXT", "next");
    put(version, "JT_VERSION", "610");
    put(version, "JT_CONN", "user=sa;pwd=%DB_Password%", REG_EXPAND_SZ);
    put(root + "\\JSV\\Environment", "JT_PRODUCT", "jsv");
    put(root + "\\Environment", "JT_ROOT", "root");
    jut::set_env("JT_LONG", std::string(1500, 'L'));
  }

  void TearDown() override {
    for (const char* v : kVariables) jut::unset_env(v);
  }

  static void put(const std::string& key, const char* name, const std::string& text,
                  DWORD type = REG_SZ) {
    CRegistry w;
    ASSERT_EQ(w.Attributes(KEY_ALL_ACCESS, 0, nullptr, nullptr), 0);
    ASSERT_EQ(w.Open(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), 1), 0) << key;
    ASSERT_EQ(w.PutValue(name, text.c_str(), type, static_cast<DWORD>(text.size() + 1)), 0);
  }

  static void put_dword(const std::string& key, const char* name, DWORD value) {
    CRegistry w;
    ASSERT_EQ(w.Attributes(KEY_ALL_ACCESS, 0, nullptr, nullptr), 0);
    ASSERT_EQ(w.Open(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), 1), 0) << key;
    ASSERT_EQ(w.PutValue(name, &value, REG_DWORD, sizeof value), 0);
  }

  static std::string env(const char* name) {
    const char* v = UTL1_GetEnv(name, 0);
    return v ? v : "(unset)";
  }
};

TEST_F(SettingsFromRegistryTest, InstanceAndParentSettingsLandInTheEnvironment) {
  // As an operator may type it, in any case and as an absolute path.
  for (const char* path : {"JSV\\610\\INST1", "jsv\\610\\inst1",
                           "\\SOFTWARE\\Ostrel\\JSV\\610\\INST1"}) {
    SCOPED_TRACE(path);
    for (const char* v : kVariables)
      if (std::string(v) != "JT_LONG") jut::unset_env(v);
    ASSERT_EQ(SetEnvFromReg(path), 0);
    EXPECT_EQ(env("COLL_SERVERID"), "INST1");
    EXPECT_EQ(env("COLL_HOME"), "/opt/ostrel");
    EXPECT_EQ(env("JT_VERSION"), "610");
    EXPECT_EQ(env("JT_PRODUCT"), "jsv");
    // The instance key is read first, so the version key's value comes last and stays.
    EXPECT_EQ(env("JT_SHARED"), "version");
    // Expanded against what the instance key set a moment before.
    EXPECT_EQ(env("COLL_BIN"), "/opt/ostrel\\bin");
    EXPECT_EQ(env("JT_COUNT"), "(unset)");  // numbers are no settings
    EXPECT_EQ(env("JT_BIG"), "(unset)");    // too large: passed over ...
    EXPECT_EQ(env("JT_AFTER"), "after");    // ... and the walk goes on
    EXPECT_EQ(env("JT_TOOLONG"), "(unset)");  // 3000 characters expanded: never cut short
    EXPECT_EQ(env("JT_NEXT"), "next");
    EXPECT_EQ(env("COLL_PASSWORD"), kPassword);
    EXPECT_EQ(env("JT_ROOT"), "(unset)");  // the product root's own settings are not read
  }
}

TEST_F(SettingsFromRegistryTest, BadPathsSetNothing) {
  struct Case {
    const char* name;
    const char* path;
    int result;
  } cases[] = {
      {"missing key", "JSV\\610\\NOSUCH", 8},
      {"empty path", "", 5},
      {"no path", nullptr, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetEnvFromReg(c.path), c.result) << c.name;
    EXPECT_EQ(env("COLL_SERVERID"), "(unset)") << c.name;
    EXPECT_EQ(env("JT_PRODUCT"), "(unset)") << c.name;
  }
  // 511 characters is still a path (it is simply not there); 512 is refused.
  EXPECT_EQ(SetEnvFromReg(std::string(511, 'k').c_str()), 8);
  EXPECT_EQ(SetEnvFromReg(std::string(512, 'k').c_str()), 5);
}

TEST_F(SettingsFromRegistryTest, PathOutsideTheProductRootEndsAfterAHundredKeys) {
  put("SOFTWARE\\Elsewhere\\X\\Environment", "JT_NEXT", "elsewhere");
  // It climbs to the root key, never meets the product root, and stops at the bound.
  EXPECT_EQ(SetEnvFromReg("\\SOFTWARE\\Elsewhere\\X"), 0);
  EXPECT_EQ(env("JT_NEXT"), "elsewhere");
  EXPECT_EQ(env("JT_ROOT"), "(unset)");
}

TEST_F(SettingsFromRegistryTest, TraceShowsTheWalkButNoPassword) {
  const std::string trace = jmb_test::scratch_dir() + "/trace.txt";
  jut::set_env("JUT_TRC1", "ALL > " + trace);
  jut::trace_reload();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  int rc = SetEnvFromReg("JSV\\610\\INST1");
  std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  jut::unset_env("JUT_TRC1");
  jut::trace_reload();
  ASSERT_EQ(rc, 0);

  std::string text = jmb_test::read_file(trace);
  for (const char* expected : {
           "SetEnvFromReg(", "Entry", "Exit",
           "Setting environment variable COLL_SERVERID=INST1",
           "Setting environment variable COLL_BIN=/opt/ostrel\\bin",
           "There is more data from registry entry but the buffer isn't big enough.",
           "rRegistry.EnumVals returned 4. dItemNameSize = ",
           "Environment variable JT_SHARED from key SOFTWARE\\Ostrel\\JSV\\610 replaces the value "
           "from key SOFTWARE\\Ostrel\\JSV\\610\\INST1",
           "Environment variable JT_TOOLONG",
       })
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_EQ(env("COLL_PASSWORD"), kPassword);
  EXPECT_EQ(env("DB_Password"), kDbPassword);
  // A setting that takes a password in through its expansion is traced by name only.
  EXPECT_EQ(env("JT_CONN"), std::string("user=sa;pwd=") + kDbPassword);
  EXPECT_NE(text.find("Setting environment variable JT_CONN\n"), std::string::npos);
  for (const std::string& where : {text, out}) {
    EXPECT_EQ(where.find(kPassword), std::string::npos) << where;
    EXPECT_EQ(where.find(kDbPassword), std::string::npos) << where;
  }
}

}  // namespace
