// The collector whole on the delivered control files: it reads them at start-up, says "Start
// collecting." and logs no error line on the way, its first cycle's version choice included.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <sstream>
#include <string>

#include "instance_fixture.h"

namespace {

using coll_test::Instance;
using coll_test::kEndBound;
using coll_test::kStartBound;
using coll_test::read_text_file;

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
  static const std::regex kErrorHeader("^[A-Za-z]{3}[0-9]{4}E ");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    EXPECT_FALSE(std::regex_search(line, kErrorHeader)) << line;

  collector->Signal(SIGINT);
  ASSERT_TRUE(collector->WaitExit(kEndBound));
  EXPECT_EQ(collector->exit_status(), 0);
}

}  // namespace
