// The collector whole: a collection file with conditional versions and, with an evaluator
// process, the evaluation file read at start-up; an error in it stops the collector.
#include <gtest/gtest.h>

#include <string>

#include "instance_fixture.h"

namespace {

using coll_test::contains;
using coll_test::Instance;
using coll_test::kStartBound;
using coll_test::read_text_file;

const char kProcesses[] =
    "process collector;\ntype local;\ninterval 60;\ncontinuous YES;\nclass 1;\n"
    "process evx;\ntype local;\ninterval 1;\n"
    "process evaluator;\ntype local;\ninterval 30;\nclass 1;\nsend_false YES;\nend;\n";
const char kCollection[] =
    "cursor C1;\nINSERT INTO T (V, W) VALUES (:V, :W);\nclass 1;\nlimit 5;\n"
    "if V > 1;\ninterval 60;\nelse;\ninterval 120;\nendif;\nend;\n";

struct Outcome {
  int exit_status;  // -2: still running at "Start collecting."
  std::string log;
};

Outcome start_with_eval_file(const std::string& eval) {
  Instance instance;
  std::string own = instance.home() + "/" + instance.options().server_id;
  Instance::WriteFile(own + "_jsvproc.ctl", kProcesses);
  Instance::WriteFile(own + "_jsvcoll.ctl", kCollection);
  Instance::WriteFile(own + "_jsveval.ctl", eval);
  auto collector = instance.StartConsole();
  if (collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
    return {-2, read_text_file(instance.message_file())};
  collector->WaitExit(kStartBound);
  return {collector->exit_status(), read_text_file(instance.message_file())};
}

TEST(CollectorVersionsProgram, EvaluationFileIsReadAfterTheVersionedCollection) {
  Outcome o = start_with_eval_file(
      "eval HIGH;\ncursor C1;\ncolumn V;\noperator >=;\nvalue 90;\nend;\n");
  EXPECT_EQ(o.exit_status, -2) << o.log;
  EXPECT_TRUE(contains(o.log, coll_test::process_server_id() + "_jsveval.ctl opened")) << o.log;
  EXPECT_FALSE(contains(o.log, "PEV")) << o.log;
}

TEST(CollectorVersionsProgram, AnErrorInTheEvaluationFileStopsTheStartUp) {
  Outcome o = start_with_eval_file("cursor C1;\nend;\n");
  EXPECT_EQ(o.exit_status, 1) << o.log;
  EXPECT_TRUE(contains(o.log, "First word must be 'eval'")) << o.log;
  EXPECT_FALSE(contains(o.log, "Start collecting.")) << o.log;
}

}  // namespace
