// The SQL Server version lookup on a private settings store: the release, the instance names
// of 2005 and 2008, the default and named forms of the version key, and its value.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "discovery_fixture.h"
#include "xa_version.h"

namespace {

using disc_test::key;

const std::string kRoot = "Software\\Microsoft\\Microsoft SQL Server\\";
const std::string kDefault = key("Software\\Microsoft\\MSSQLServer\\MSSQLServer\\CurrentVersion",
                                 {{"CurrentVersion", "default"}});

std::string named(const std::string& name, const std::string& version) {
  return key(kRoot + name + "\\MSSQLServer\\CurrentVersion",
             {{"CurrentVersion", version}, {"Other", "x"}});
}

std::string lower_host_name() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  std::string name = host;
  name = name.substr(0, name.find('.'));
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return name;
}

struct Case {
  const char* what;
  std::string keys;
  const char* computer;  // null: COMPUTERNAME unset
  std::string instance;
  std::string version;
};

TEST(SvXaVersion, ReleaseInstanceNamesAndVersionKey) {
  const std::string sql2008 =
      key(kRoot + "100") +
      key(kRoot + "100\\Tools\\Setup", {{"edition", "Enterprise Edition (64-bit)"}}) +
      key(kRoot + "Instance Names\\SQL", {{"  SQLEXPRESS ", "MSSQL10.SQLEXPRESS"}});
  const std::string sql2000 = key(kRoot + "80");
  const std::string host = lower_host_name();
  const Case cases[] = {
      {"2008, a listed instance in other case: named", sql2008 + kDefault + named("sqlexpress", "10.0"),
       "HOSTA", "sqlexpress", "10.0"},
      {"2008, an instance not listed: default", sql2008 + kDefault + named("OTHER", "10.1"),
       "HOSTA", "OTHER", "default"},
      {"2000, MSSQLSERVER: default", sql2000 + kDefault + named("MSSQLSERVER", "8.1"), "HOSTA",
       "MSSQLSERVER", "default"},
      {"2000, the computer's name: default", sql2000 + kDefault + named("hosta", "8.2"), "HOSTA",
       "hosta", "default"},
      {"2000, the host's own name without COMPUTERNAME: default",
       sql2000 + kDefault + named(host, "8.3"), nullptr, host, "default"},
      {"2000, any other name: named", sql2000 + kDefault + named("INST1", "8.4"), "HOSTA",
       "INST1", "8.4"},
      {"no SQL Server: the key is still tried", named("INST1", "9.9"), "HOSTA", "INST1", "9.9"},
      {"no SQL Server and no key: empty", "", "HOSTA", "INST1", ""},
      {"the value name in any case", key(kRoot + "INST1\\MSSQLServer\\CurrentVersion",
                                         {{"currentVERSION", "11.0"}, {"Last", "x"}}),
       "HOSTA", "INST1", "11.0"},
      {"a version of 300 characters ends the enumeration",
       key(kRoot + "INST1\\MSSQLServer\\CurrentVersion", {{"CurrentVersion", std::string(300, '1')}}),
       "HOSTA", "INST1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disc_test::fresh_store();
    if (!c.keys.empty()) disc_test::import_keys(c.keys);
    if (c.computer)
      setenv("COMPUTERNAME", c.computer, 1);
    else
      unsetenv("COMPUTERNAME");
    char version[xa::kVersionBufferSize];
    memset(version, 'x', sizeof version);
    xa::getMSSQLVersion(c.instance.c_str(), version);
    EXPECT_EQ(std::string(version), c.version);
  }
  unsetenv("COMPUTERNAME");
}

}  // namespace
