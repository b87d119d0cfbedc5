// The collector whole: a collection file whose edit pass fails stops the collector at
// start-up, with the step's messages and the operator's line.
#include <gtest/gtest.h>

#include <string>

#include "instance_fixture.h"

namespace {

using coll_test::contains;
using coll_test::Instance;
using coll_test::kStartBound;
using coll_test::read_text_file;

TEST(CollectorEditPass, UnknownDecodeColumnStopsTheCollector) {
  Instance instance;
  Instance::WriteFile(instance.home() + "/" + instance.options().server_id + "_jsvcoll.ctl",
                      "cursor C1;\nINSERT INTO T (A) VALUES (:A);\ninterval 60;\nlimit 5;\n"
                      "decode NOPE = 1 , 'a';\nend;\n");
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitExit(kStartBound)) << read_text_file(instance.message_file());
  EXPECT_EQ(collector->exit_status(), 1);
  std::string log = read_text_file(instance.message_file());
  for (const char* line : {"Decode Column (NOPE) not found in cursor C1", "Decode edits failed",
                           "Collector ended"})
    EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
  EXPECT_FALSE(contains(log, "Start collecting.")) << log;
  EXPECT_TRUE(contains(collector->Stderr(), "QDR Collector: An error occured during parsing scripts"))
      << collector->Stderr();
}

}  // namespace
