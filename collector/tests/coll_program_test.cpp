// The collector whole with a collection file: the shipped one is parsed and the collector
// starts collecting; an instance's file with two cursors named alike stops it at start-up.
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

TEST(CollectorCollectionFile, ShippedFileIsParsedAndCollectingStarts) {
  Instance instance;
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << read_text_file(instance.message_file()) << collector->Stderr();
  std::string log = read_text_file(instance.message_file());
  for (const std::string& line :
       {"File " + instance.ctl_dir() + "/jsvcoll.ctl opened",
        std::string("-- Starting parse of COLLECT.CTL -- Time = "),
        std::string("--  Collector Parsing ended at "), std::string("Load parsing ended ok.")})
    EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
  EXPECT_FALSE(contains(log, "Parsing ended with errors")) << log;
  collector->Signal(SIGINT);
  ASSERT_TRUE(collector->WaitExit(kEndBound));
  EXPECT_EQ(collector->exit_status(), 0);
}

TEST(CollectorCollectionFile, DuplicateCursorNameStopsTheCollector) {
  Instance instance;
  const std::string cursor =
      "cursor C1;\nINSERT INTO T (A) VALUES (:A);\ninterval 60;\nlimit 5;\n";
  Instance::WriteFile(instance.home() + "/INST1_jsvcoll.ctl", cursor + cursor + "end;\n");
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitExit(kStartBound)) << read_text_file(instance.message_file());
  EXPECT_EQ(collector->exit_status(), 1);
  std::string log = read_text_file(instance.message_file());
  EXPECT_TRUE(contains(log, "Duplicate cursor name C1")) << log;
  EXPECT_TRUE(contains(log, "Collector ended")) << log;
  EXPECT_FALSE(contains(log, "Collector Parsing ended at")) << log;
  EXPECT_FALSE(contains(log, "Start collecting.")) << log;
}

}  // namespace
