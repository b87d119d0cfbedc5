// The collector whole on the delivered control files: it reads them at start-up, says "Start
// collecting." and logs no error line on the way, its first cycle's version choice included;
// so too beside an instance's own copy of the dictionary or the collection file of an earlier
// state (those of every landed state, landed/).
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "instance_fixture.h"
#include "landed_files.h"

namespace {

using coll_test::CollectorProcess;
using coll_test::Instance;
using coll_test::kEndBound;
using coll_test::kStartBound;
using coll_test::read_text_file;

// No line of the message file is an error line; the collector then ends cleanly on SIGINT.
void ExpectNoErrorLineAndStop(const std::string& log, CollectorProcess& collector) {
  static const std::regex kErrorHeader("^[A-Za-z]{3}[0-9]{4}E ");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    EXPECT_FALSE(std::regex_search(line, kErrorHeader)) << line;
  collector.Signal(SIGINT);
  ASSERT_TRUE(collector.WaitExit(kEndBound));
  EXPECT_EQ(collector.exit_status(), 0);
}

TEST(ProductionCtlStartup, StartsCollectingWithoutAnErrorLine) {
  Instance instance;
  instance.SetSetting("COLL_DBVERSION", "16.0");
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << read_text_file(instance.message_file()) << collector->Stderr();
  // The first cycle's choice of the server detail's version, which waits for the version
  // cursor's first row, is part of the start.
  ASSERT_TRUE(collector->WaitForText(instance.message_file(),
                                     "Can not determine cursor JSVSRVD version", kStartBound))
      << read_text_file(instance.message_file());
  std::string log = read_text_file(instance.message_file());
  ExpectNoErrorLineAndStop(log, *collector);
}

// An instance may keep its own copy of a shipped control file in COLL_HOME/<serverid>/, and
// keeps it across an upgrade: the delivered collection file must still load beside the
// dictionary that the previous release shipped, which lacks any element added since (such as
// LCKWTSALL, a name the lock counters' base once had in this release: the shipped file named
// it and stopped the start).
TEST(ProductionCtlStartup, StartsBesideAnInstanceDictionaryFromBefore) {
  Instance instance;
  instance.SetSetting("COLL_DBVERSION", "16.0");
  std::string dictionary = read_text_file(instance.ctl_dir() + "/jsvdict.ctl");
  for (std::string added : {"name LCKWTSALL;\ntype INTEGER;\n"}) {
    size_t at = dictionary.find(added);
    if (at != std::string::npos) dictionary.erase(at, added.size());
  }
  Instance::WriteFile(instance.home() + "/" + instance.options().server_id + "/jsvdict.ctl",
                      dictionary);
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << read_text_file(instance.message_file()) << collector->Stderr();
  std::string log = read_text_file(instance.message_file());
  EXPECT_NE(log.find(instance.options().server_id + "/jsvdict.ctl"), std::string::npos) << log;
  ExpectNoErrorLineAndStop(log, *collector);
}

// The files of every landed state (landed/, a folder added for each state that changed
// them): its dictionary or its collection file as the instance's own copy beside the other one
// delivered, and both. An element of the dictionary renamed or dropped while one of the two
// files still names it stops the start here.
class LandedFilesStartup : public ::testing::TestWithParam<prod_test::OwnFiles> {};

TEST_P(LandedFilesStartup, StartsBesideAnInstanceFileOfTheLandedState) {
  Instance instance;
  instance.SetSetting("COLL_DBVERSION", "16.0");
  std::vector<std::string> own;
  for (const auto& [file, text] : GetParam().Texts()) {
    own.push_back(instance.options().server_id + "/" + file);
    Instance::WriteFile(instance.home() + "/" + own.back(), text);
  }
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << read_text_file(instance.message_file()) << collector->Stderr();
  std::string log = read_text_file(instance.message_file());
  for (const std::string& file : own) EXPECT_NE(log.find(file), std::string::npos) << file << log;
  ExpectNoErrorLineAndStop(log, *collector);
}

INSTANTIATE_TEST_SUITE_P(ProductionCtlStartup, LandedFilesStartup,
                         ::testing::ValuesIn(prod_test::landed_own_files()),
                         [](const auto& info) { return info.param.Name(); });

}  // namespace
