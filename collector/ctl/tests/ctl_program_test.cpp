// The collector whole, with the project's control files in its control directory: an
// instance's own process file overrides the shipped one, the process file's logon id serves
// when the settings have none, and errors in the process file or an over-long setting stop
// the collector with the operator's message.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "instance_fixture.h"

namespace {

using namespace std::chrono_literals;
using coll_test::Instance;
using coll_test::read_text_file;

using coll_test::contains;
using coll_test::kEndBound;
using coll_test::kStartBound;

TEST(CollectorControlFiles, InstanceOverrideIsReadAndItsLogonIdServes) {
  Instance instance;
  instance.RemoveSetting("COLL_LOGON");
  std::string own = instance.home() + "/" + instance.options().server_id + "/jsvproc.ctl";
  Instance::WriteFile(own,
                      "; this instance's processes\n"
                      "process collector;\ntype local;\ninterval 60;\n"
                      "logon_id fromfile;\npassword filesecret;\n"
                      "end;\n");
  auto collector = instance.Start({"-console", "-d", "-hkey", instance.key_path()});
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << read_text_file(instance.message_file()) << collector->Stderr();
  std::string log = read_text_file(instance.message_file());
  for (const std::string& line :
       {"File " + own + " opened", std::string("-- Starting parse of PROCESS.CTL -- Time = "),
        std::string("--  Process Parsing ended at "),
        "File " + instance.ctl_dir() + "/jsvdict.ctl opened",
        std::string("-- Starting parse of DICT.CTL -- Time: "),
        std::string("--  Dict Control Parsing ended at "), std::string("logonid=fromfile"),
        std::string("password ********"), std::string("PDC2055I"),
        std::string("Parm Name= password, Value= ********")}) {
    EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
  }
  EXPECT_FALSE(contains(log, "Parsing ended with errors")) << log;

  collector->Signal(SIGINT);
  ASSERT_TRUE(collector->WaitExit(kEndBound));
  EXPECT_EQ(collector->exit_status(), 0);
  log = read_text_file(instance.message_file());
  for (const std::string& text : {log, collector->Stdout(), collector->Stderr()})
    EXPECT_FALSE(contains(text, "filesecret")) << "the process file's password is never written";
}

TEST(CollectorControlFiles, ErrorInTheProcessFileStopsTheCollector) {
  Instance instance;
  std::string own = instance.home() + "/" + instance.options().server_id + "_jsvproc.ctl";
  Instance::WriteFile(own, "process collector;\ntype local;\ninterval 60;\nclass 51;\nend;\n");
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitExit(kStartBound)) << read_text_file(instance.message_file());
  EXPECT_EQ(collector->exit_status(), 1);
  std::string log = read_text_file(instance.message_file());
  for (const std::string& line : {"File " + own + " opened", std::string("Class exceeds range"),
                                  std::string("Parsing ended with errors"),
                                  std::string("Collector ended")}) {
    EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
  }
  EXPECT_FALSE(contains(log, "Start collecting.")) << log;
  EXPECT_TRUE(contains(collector->Stderr(),
                       "QDR Collector: An error occured during parsing scripts or not all keys are "
                       "set properly in NT registry. Service Stopped."))
      << collector->Stderr();
}

TEST(CollectorControlFiles, LogonIdLongerThanItsFieldStopsTheCollector) {
  Instance instance;
  instance.SetSetting("COLL_LOGON", std::string(300, 'u'));
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitExit(kStartBound)) << read_text_file(instance.message_file());
  EXPECT_EQ(collector->exit_status(), 1);
  std::string log = read_text_file(instance.message_file());
  EXPECT_TRUE(contains(log, "The setting COLL_LOGON is longer than 255 characters.")) << log;
  EXPECT_FALSE(contains(log, "Start collecting.")) << log;
  EXPECT_TRUE(contains(collector->Stderr(),
                       "QDR Collector: Not all keys are set properly in NT registry. Service "
                       "Stopped."))
      << collector->Stderr();
}

// A logs directory the collector cannot write: the collection is not read without its message
// file, and the operator's last line says which directory, not only the parse.
TEST(CollectorControlFiles, LogsDirectoryItCannotWriteIsNamedInTheLastLine) {
  Instance instance;
  std::string logs = instance.root() + "/no-such/logs";
  instance.SetSetting("COLL_OUT", logs);
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitExit(kStartBound)) << collector->Stdout();
  EXPECT_EQ(collector->exit_status(), 1);
  std::string err = collector->Stderr();
  size_t at = err.find("QDR Collector: An error occured during parsing scripts or not all keys "
                       "are set properly in NT registry. Service Stopped.");
  ASSERT_NE(at, std::string::npos) << err;
  std::string line = err.substr(at, err.find('\n', at) - at);
  EXPECT_TRUE(contains(line, "The message file cannot be opened in " + logs +
                                 ": No such file or directory"))
      << line;
}

}  // namespace
