// The configuration list: configurations by type, the path forms, routing of lines by level,
// directories on the way to a file, dumps, and the default instance's home directory.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config_log_file.h"
#include "jmbstr.h"
#include "setup_fixture.h"

namespace {

using setup_test::count_of;
using setup_test::ListFixture;

class ConfigList : public ListFixture {};

// Sets the variables and the list's directories and port from them, as the entry does.
void set_paths(DbConfigList& list, const char* etc, const char* log, const char* bin,
               const char* dll, const char* port) {
  setenv("ETCPATH", etc, 1);
  setenv("LOGPATH", log, 1);
  setenv("BINPATH", bin, 1);
  setenv("DLLPATH", dll, 1);
  setenv("PORTNUMBER", port, 1);
  list.SetConsoleEcho(0);
  list.SetEtcPath("ETCPATH");
  list.SetLogPath("LOGPATH");
  list.SetBinPath("BINPATH");
  list.SetDllPath("DLLPATH");
  list.SetPortNumber("PORTNUMBER");
}

std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

TEST(PathForms, WithoutStoredValuesTheFallBacksAndPlaceholders) {
  DbConfigList list;
  list.SetConsoleEcho(0);
  const struct {
    std::string (DbConfigList::*get)(int) const;
    const char* name;
    std::string forms[5];  // forms 0, 1, 2, 3 and 7
  } cases[] = {
      {&DbConfigList::GetEtcPath, "etc", {"", cwd(), "@ETCPATH@", "%ETCPATH%", ""}},
      {&DbConfigList::GetLogPath, "log", {"", "/logs", "@LOGPATH@", "%LOGPATH%", ""}},
      {&DbConfigList::GetBinPath, "bin", {"", cwd(), "@BINPATH@", "%BINPATH%", ""}},
      {&DbConfigList::GetDllPath, "dll", {"", "", "@DLLPATH@", "%DLLPATH%", ""}},
      {&DbConfigList::GetPortNumber, "port", {"", "1999", "@PORTNUMBER@", "%PORTNUMBER%", ""}},
  };
  const int forms[] = {0, 1, 2, 3, 7};
  for (const auto& c : cases)
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ((list.*c.get)(forms[i]), c.forms[i]) << c.name << forms[i];
}

TEST(PathForms, StoredValuesFromTheVariablesAndFormSeven) {
  DbConfigList list;
  set_paths(list, "/opt/etc", "/var/log/jsv", "/opt/bin", "/opt/lib", "1918");
  const struct {
    std::string (DbConfigList::*get)(int) const;
    std::string stored;
    std::string form7;
  } cases[] = {
      {&DbConfigList::GetEtcPath, "/opt/etc", "/opt/etc"},
      {&DbConfigList::GetLogPath, "/var/log/jsv", "/var/log/jsv"},
      {&DbConfigList::GetBinPath, "/opt/bin", ""},
      {&DbConfigList::GetDllPath, "/opt/lib", ""},
      {&DbConfigList::GetPortNumber, "1918", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((list.*c.get)(PATH_STORED), c.stored);
    EXPECT_EQ((list.*c.get)(PATH_EFFECTIVE), c.stored);
    EXPECT_EQ((list.*c.get)(7), c.form7) << c.stored;
  }

  // The etc directory alone: the log falls back to its "logs", bin to it, dll to it.
  DbConfigList etc_only;
  etc_only.SetConsoleEcho(0);
  etc_only.SetEtcPath("ETCPATH");
  unsetenv("LOGPATH");
  etc_only.SetLogPath("LOGPATH");
  EXPECT_EQ(etc_only.GetLogPath(PATH_EFFECTIVE), "/opt/etc/logs");
  EXPECT_EQ(etc_only.GetBinPath(PATH_EFFECTIVE), "/opt/etc");
  EXPECT_EQ(etc_only.GetDllPath(PATH_EFFECTIVE), "/opt/etc");
}

TEST(PathForms, InstallationDirectoriesWinOverTheVariables) {
  install_paths() = {"/inst/etc", "/inst/bin", "", "/inst/log"};
  DbConfigList list;
  set_paths(list, "/env/etc", "/env/log", "/env/bin", "/env/dll", "");
  EXPECT_EQ(list.GetEtcPath(PATH_STORED), "/inst/etc");
  EXPECT_EQ(list.GetLogPath(PATH_STORED), "/inst/log");
  EXPECT_EQ(list.GetBinPath(PATH_STORED), "/inst/bin");
  EXPECT_EQ(list.GetDllPath(PATH_STORED), "/env/dll") << "no installation directory: the variable";
  install_paths() = {};
}

TEST(PathForms, ComputerNameFollowsTheHostRule) {
  DbConfigList list;
  list.SetConsoleEcho(0);
  setenv("COMPUTERNAME", "WINHOST", 1);
  list.SetComputerName("COMPUTERNAME");
  EXPECT_EQ(list.GetComputerName(), "WINHOST");
  unsetenv("COMPUTERNAME");
  list.SetComputerName("COMPUTERNAME");
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(list.GetComputerName(), std::string(host, strcspn(host, ".")));
  EXPECT_FALSE(list.GetComputerName().empty());
  unsetenv("CELLNAME");
  list.SetCellName("CELLNAME");
  EXPECT_EQ(list.GetCellName(), "");
}

TEST_F(ConfigList, ConfigurationsByTypeAndTheirLookUps) {
  DbConfig* a = add(3, "Alpha");
  DbConfig* b = add(3, "BETA");
  add(1, "ORCL");
  EXPECT_EQ(list->GetConfigCount(3), 2);
  EXPECT_EQ(list->GetConfigAt(1, 3), b);
  EXPECT_EQ(list->GetConfigAt(2, 3), nullptr) << "index equal to the count";
  EXPECT_EQ(list->GetConfigAt(-1, 3), nullptr);
  EXPECT_EQ(list->GetConfigAt(0, 77), nullptr);
  EXPECT_EQ(list->FindConfigByName("ALPHA", 3), a);
  EXPECT_EQ(list->FindConfigByName("Alpha", 3), nullptr) << "case counts";
  EXPECT_EQ(list->IsConfigured("beta", 3), 1);
  EXPECT_EQ(list->IsConfigured("ORCL", 3), 0);
  EXPECT_EQ(list->AddConfig(std::make_unique<DbConfig>(), 60), -1);

  DbServerSql server;
  server.SetServerName("BETA");
  server.SetTcpPort("1433");
  EXPECT_EQ(list->FindConfigForServer(&server, 3), nullptr) << "the port differs";
  b->SetTcpPort("1433");
  b->SetDbType(3);
  EXPECT_EQ(list->FindConfigForServer(&server, 3), b);
  server.SetHomeDir("x");
  EXPECT_EQ(list->FindConfigForServer(&server, 3), nullptr);
}

TEST_F(ConfigList, DeleteConfigOfTheOnlyConfigurationWritesItsLines) {
  DbConfig* only = add(3, "ONLY");
  DbConfig stranger;
  list->Delete_Config(&stranger, 3);
  EXPECT_EQ(list->GetConfigCount(3), 1);
  list->Delete_Config(only, 3);
  EXPECT_EQ(list->GetConfigCount(3), 0);
  EXPECT_EQ(log(),
            "Delete_Config: enter, num dbconfigs 1\n"
            "Delete_Config: exit, num dbconfigs 1\n"
            "Delete_Config: enter, num dbconfigs 1\n"
            "Delete_Config: deleting 'ONLY'\n"
            "Delete_Config: exit, num dbconfigs 0\n");
}

TEST_F(ConfigList, DestructorDeletesFromTheLastAndClosesTheLogBeforeItsExitLine) {
  add(3, "FIRST");
  add(3, "SECOND");
  list->SetConsoleEcho(1);
  testing::internal::CaptureStdout();
  list.reset();
  std::string out = testing::internal::GetCapturedStdout();
  std::string text = log();
  EXPECT_EQ(text.find("~DbConfigList: Enter\n~DbConfigList: deleting DbConfig 'SECOND'\n"
                      "~DbConfigList: deleting DbConfig addr 0x"),
            0u);
  EXPECT_LT(text.find("'SECOND'"), text.find("'FIRST'"));
  EXPECT_EQ(text.find("Exit"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 20), "~DbConfigList: Exit\n");
}

TEST_F(ConfigList, WriteConfigLogRoutesByLevelAndReadsPercentOnce) {
  list->SetConsoleEcho(1);
  testing::internal::CaptureStdout();
  list->WriteConfigLog(1, "one %s\n", "100%d");
  list->WriteConfigLog(2, "dropped: no ini file open\n");
  list->WriteConfigLog(22, "dropped: no batch file open\n");
  list->WriteConfigLog(3, "dropped: no include file open\n");
  list->WriteConfigLog(9, "log only\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "one 100%d\n");
  EXPECT_EQ(log(), "one 100%d\nlog only\n");
}

TEST(WriteConfigLog, EchoOffWithoutALogGoesNowhere) {
  DbConfigList list;
  list.SetConsoleEcho(0);
  testing::internal::CaptureStdout();
  list.WriteConfigLog(1, "nowhere\n");
  list.LogTimestamped("nothing either\n");
  list.SetConsoleEcho(1);
  list.WriteConfigLog(1, "somewhere\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "somewhere\n");
  EXPECT_EQ(list.OpenConfigLog("/no/such/dir/log"), 0);
}

TEST_F(ConfigList, ALongLineIsCutButKeepsItsLineEndWithAWarning) {
  std::string long_text(800, 'v');
  list->WriteConfigLog(1, "%s\n", long_text.c_str());
  list->WriteConfigLog(1, "%s\n", std::string(767, 'w').c_str());
  list->WriteConfigLog(1, "next\n");
  EXPECT_EQ(log(), std::string(767, 'v') + "\n" +
                       "WARNING: a line longer than 767 characters was cut in '" + log_path +
                       "'\n" + std::string(767, 'w') + "\nnext\n");
}

// A cut never splits a UTF-8 character: one that would cross the width goes whole.
TEST_F(ConfigList, ALongLineIsCutAtACharacterBoundary) {
  const struct {
    size_t before;      // bytes of 'v' in front of the character
    const char* glyph;  // a character of 2, 3 or 4 bytes
    size_t kept;        // bytes the cut line keeps
  } cases[] = {
      {766, "\u00e9", 766},       // 2 bytes over the width by one: it goes
      {765, "\u00e9", 767},       // ends at the width: it stays
      {765, "\u20ac", 765},       // 3 bytes
      {764, "\U0001F600", 764},   // 4 bytes
      {766, "\U0001F600", 766},
      // Bytes that are no UTF-8 count one each: a character that ends at the width stays
      // though stray continuation bytes follow it, and so does a byte that leads nothing.
      {765, "\u00e9\x80\x80", 767},
      {766, "\xff\x80", 767},
      {765, "\x80\x80\x80\x80", 767},
  };
  std::string expected;
  for (const auto& c : cases) {
    const std::string line = std::string(c.before, 'v') + c.glyph + std::string(40, 'w');
    list->WriteConfigLog(1, "%s\n", line.c_str());
    expected += line.substr(0, c.kept) + "\nWARNING: a line longer than 767 characters was cut in '" +
                log_path + "'\n";
  }
  EXPECT_EQ(log(), expected);
}

// The warning after a cut line names the output by its path while the warning fits the width,
// else by what the output is; it is never cut itself, so no path is too long for it.
TEST_F(ConfigList, TheWarningOfACutLineFitsTheWidthWhateverThePath) {
  const std::string head = "WARNING: a line longer than 767 characters was cut in ";
  const size_t named_room = 767 - head.size() - 2;  // the longest path the line holds quoted
  const struct {
    const char* what;
    int level;
    size_t path_length;
    std::string where;  // "" for the path in quotes
  } cases[] = {
      {"the longest log path that fits", 1, named_room, ""},
      {"a log path one longer", 1, named_room + 1, "the configuration log"},
      {"a log path of 3000 characters", 1, 3000, "the configuration log"},
      {"a log level other than 1", 9, named_room + 1, "the configuration log"},
      {"an ini file path one longer", 2, named_room + 1, "the instance ini file"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = setup_test::dir_of_length(
        jmb_test::make_dir("cut" + std::to_string(++n)), c.path_length - 4);
    const std::string path = dir + "/l.x";
    ASSERT_EQ(path.size(), c.path_length);
    DbConfigList cut;
    cut.SetConsoleEcho(0);
    if (c.level == 2) {
      const std::string own_log = dir + "/../own.log";
      ASSERT_EQ(cut.OpenConfigLog(own_log.c_str()), 1);
      ASSERT_EQ(cut.open_init(path.c_str()), 1);
    } else {
      ASSERT_EQ(cut.OpenConfigLog(path.c_str()), 1);
    }
    cut.WriteConfigLog(c.level, "%s\n", std::string(800, 'v').c_str());
    cut.WriteConfigLog(1, "next\n");
    const std::string log_text =
        jmb_test::read_file(c.level == 2 ? dir + "/../own.log" : path);
    const std::string warning =
        head + (c.where.empty() ? "'" + path + "'" : c.where) + "\n";
    EXPECT_EQ(log_text, (c.level == 2 ? "" : std::string(767, 'v') + "\n") + warning + "next\n");
    for (size_t at = 0, end; at < log_text.size(); at = end + 1) {
      end = log_text.find('\n', at);
      EXPECT_LE(end - at, 767u);
    }
  }
}

TEST_F(ConfigList, LogTimestampedWritesTheAsctimeForm) {
  list->LogTimestamped("Starting\n");
  std::string text = log();
  ASSERT_EQ(text.size(), 1u + 25u + 9u) << text;
  EXPECT_EQ(text[0], '\n');
  EXPECT_EQ(text[25], '\n');
  EXPECT_EQ(text.substr(26), "Starting\n");
  list->CloseConfigLog();
  list->LogTimestamped("after close\n");
  EXPECT_EQ(log(), text);
}

TEST_F(ConfigList, CreateDirMakesEveryPrefixWithItsClosingSeparator) {
  std::string base = jmb_test::make_dir("mk");
  std::string path = base + "/a/b/file.ini";
  EXPECT_EQ(list->create_dir(path.c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_directory(base + "/a/b"));
  std::string text = log();
  EXPECT_EQ(
      text.find("create_dir(): _mkdir('/')\ncreate_dir(): _mkdir return code -1, errno =17 \n"),
      0u);
  EXPECT_NE(text.find("create_dir(): _mkdir('" + base +
                      "/')\n"
                      "create_dir(): _mkdir return code -1, errno =17 \n"
                      "create_dir(): _mkdir('" +
                      base +
                      "/a/')\n"
                      "create_dir(): _mkdir('" +
                      base +
                      "/a/b/')\n"
                      "create_dir(): exiting\n"),
            std::string::npos)
      << text;
}

TEST_F(ConfigList, CreateDirStopsWhereADirectoryCannotBeMade) {
  std::string base = jmb_test::make_dir("mk_fail");
  ASSERT_EQ(symlink("/no/such/target", (base + "/dangling").c_str()), 0);
  EXPECT_EQ(list->create_dir((base + "/dangling/sub/f").c_str()), 0);
  EXPECT_NE(log().find("\nERROR: create_dir(): can't create '" + base + "/dangling/sub/'\n"),
            std::string::npos);
  EXPECT_EQ(log().find("exiting"), std::string::npos);

  // A path longer than the system takes is refused with the same line.
  std::string deep = base;
  for (int i = 0; i < 16; ++i) deep += "/" + std::string(300, 'd');
  EXPECT_EQ(list->create_dir((deep + "/f").c_str()), 0);
  EXPECT_EQ(count_of(log(), "\nERROR: create_dir(): can't create '"), 2);
}

// The configuration log copies stored settings: the running account's alone, or readable by
// the shared group when one is set; a log left open to all by an older run is closed again.
TEST_F(ConfigList, TheConfigurationLogIsKeptFromOtherUsers) {
  auto mode_and_group = [&](gid_t* group) {
    struct stat st {};
    EXPECT_EQ(stat(log_path.c_str(), &st), 0);
    *group = st.st_gid;
    return st.st_mode & 07777;
  };
  gid_t group = 0;
  EXPECT_EQ(mode_and_group(&group), 0600u);
  list->CloseConfigLog();
  ASSERT_EQ(chmod(log_path.c_str(), 0644), 0);
  ASSERT_EQ(list->OpenConfigLog(log_path.c_str()), 1);
  EXPECT_EQ(mode_and_group(&group), 0600u);

  const struct group* own = getgrgid(getegid());
  ASSERT_NE(own, nullptr);
  setenv("COLL_SHARED_GROUP", own->gr_name, 1);
  ASSERT_EQ(list->OpenConfigLog(log_path.c_str()), 1);
  EXPECT_EQ(mode_and_group(&group), 0640u);
  EXPECT_EQ(group, getegid());
  setenv("COLL_SHARED_GROUP", "no_such_group_x", 1);
  ASSERT_EQ(list->OpenConfigLog(log_path.c_str()), 1);
  EXPECT_EQ(mode_and_group(&group), 0600u);
  unsetenv("COLL_SHARED_GROUP");
}

// A log named as a device (a null device, to keep nothing) is written as it is, its mode left
// alone; one named as a FIFO that nobody reads is no log, said at once instead of waiting for
// a reader.
TEST_F(ConfigList, ALogThatIsADeviceOrAFifoKeepsItsModeAndNeverWaits) {
  const std::string device = jmb_test::scratch_dir() + "/null.log";
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  ASSERT_EQ(chmod(device.c_str(), 0666), 0);
  FILE* log = open_config_log_file(device.c_str());
  EXPECT_NE(log, nullptr);
  if (log != nullptr) fclose(log);
  struct stat st {};
  ASSERT_EQ(stat(device.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u) << "the device's mode was changed";
  unlink(device.c_str());

  const std::string fifo = jmb_test::scratch_dir() + "/fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t opener = fork();
  if (opener == 0) {
    alarm(60);  // a writer's open of a FIFO waits for a reader that never comes
    _exit(open_config_log_file(fifo.c_str()) == nullptr ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(opener, &status, 0), opener);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the open of the log's FIFO " << (WIFSIGNALED(status) ? "waited" : "gave a log");
  unlink(fifo.c_str());
}

// An older log of another account, open to all, that this account may write but not close
// to others: nothing is written into it.
TEST_F(ConfigList, ALogThatCannotBeClosedToOthersIsNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs two accounts other than this one";
  char dir[] = "/tmp/cfglog.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chmod(dir, 0755), 0);
  const std::string path = std::string(dir) + "/dbcfg_OTHER.log";
  jmb_test::write_file(path, "an older run\n");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  pid_t writer = fork();
  if (writer == 0) {
    if (setresgid(65533, 65533, 65533) != 0 || setresuid(65533, 65533, 65533) != 0) _exit(9);
    FILE* log = open_config_log_file(path.c_str());
    if (log != nullptr) {
      fputs("COLL_LOGON=sa\n", log);
      fclose(log);
    }
    _exit(log == nullptr ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the log open to all was written";
  EXPECT_EQ(jmb_test::read_file(path), "an older run\n");
  std::filesystem::remove_all(dir);
}

TEST_F(ConfigList, DumpInstanceNeverShowsThePassword) {
  DbConfig* c = add(2, "SYB1", CONFIG_EXISTING, 4);
  c->SetPassword("Secret!42");
  c->SetLogin("sa");
  c->SetOcsDir("C:\\sybase\\OCS-12_5");
  c->SetIncludeDbnames(",a");
  list->dump_instance(c);
  EXPECT_EQ(log(),
            "\n\tDatabase Server name: 'SYB1'\n\tDatabase Server Version: ''\n"
            "\tDatabase Login name: 'sa'\n\tDatabase Errorlog: ''\n\tDatabase Home directory: ''\n"
            "\tSybase OCS directory: 'C:\\sybase\\OCS-12_5'\n\tServer Type '2'\n\tService Key ''\n"
            "\tConfig File ''\n\tClust Server ''\n\tTNS_ADMIN ''\n\tExtended Parameters ''\n"
            "\tServiceNumber '4'\n\tDatabase names to include ',a'\n");
  EXPECT_EQ(log().find("Secret"), std::string::npos);
}

TEST_F(ConfigList, PrintConfigListHeadingsPerType) {
  list->PrintConfigList(3);
  EXPECT_EQ(log(), "\n\n\t\tNo Servers were found in the Configuration List\n\n");
  add(3, "INST1", CONFIG_EXISTING, 0)->SetDbType(3);
  add(3, "INST2", CONFIG_EXISTING, 1)->SetDbType(3);
  list->PrintConfigList(3);
  std::string text = log();
  EXPECT_NE(text.find("\n\t\t\tList of MSSQL Servers \n\n\t\t" + std::string(56, '=') +
                      "\n\n\tDatabase Server name: 'INST1'\n"),
            std::string::npos);
  EXPECT_EQ(count_of(text, "\tDatabase names to include ''\n\n"), 2);
  EXPECT_EQ(text.find("Sybase OCS"), std::string::npos);
  add(9, "ODD");
  size_t before = log().size();
  list->PrintConfigList(9);
  EXPECT_EQ(log().size(), before) << "a type without a heading writes nothing";
}

TEST_F(ConfigList, NamedInstanceHomeAgainstSqlServersSetupKey) {
  EXPECT_EQ(list->IsNamedInstanceHome("C:\\MSSQL"), 1);
  EXPECT_EQ(list->IsNamedInstanceHome(""), 0) << "no setup key: only an empty home matches";
  EXPECT_NE(log().find("Unable to open key : Software\\Microsoft\\MSSQLServer\\Setup\n"),
            std::string::npos);
  setup_test::set_default_home("c:\\program files\\microsoft sql server\\mssql");
  EXPECT_EQ(list->IsNamedInstanceHome("C:\\Program Files\\Microsoft SQL Server\\MSSQL"), 0);
  EXPECT_EQ(list->IsNamedInstanceHome("C:\\Program Files\\Microsoft SQL Server\\MSSQL$I1"), 1);
  EXPECT_NE(log().find("Default home directory : c:\\program files\\microsoft sql server\\mssql\n"),
            std::string::npos);
  const std::string long_home = "/opt/" + std::string(300, 'h');
  setup_test::set_default_home(long_home.c_str());
  EXPECT_EQ(list->IsNamedInstanceHome(long_home.c_str()), 0) << "a home of any length";
}

}  // namespace
