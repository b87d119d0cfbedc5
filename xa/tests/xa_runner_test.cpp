// The installer tool runner with a recording tool in place of jstconfg: the tool's exact
// arguments, a home holding a blank, a type outside the table, a tool that writes more than a
// pipe holds, a missing tool, and the tool's input closed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "scratch.h"
#include "xa_fixture.h"
#include "xa_runner.h"

namespace {

// Writes its argument count and arguments, then its input, beside itself; with XA_TOOL_BIG
// it writes 1 MiB of "o" to standard output and then 1 MiB of "e" to standard error, bounded
// so that a tool held up on a full pipe fails the test rather than hanging it. It ends with
// XA_TOOL_EXIT, else 0.
constexpr char kRecordingTool[] = R"(#!/bin/sh
d=$(dirname "$0")
echo "$#" > "$d/args"
for a in "$@"; do echo "[$a]" >> "$d/args"; done
timeout 30 cat > "$d/input"; echo "$?" > "$d/input.rc"
if [ -n "$XA_TOOL_BIG" ]; then
  timeout 30 sh -c 'head -c 1048576 /dev/zero | tr "\0" o'
  timeout 30 sh -c 'head -c 1048576 /dev/zero | tr "\0" e >&2'
else
  echo "tool output"; echo "tool error" >&2
fi
exit "${XA_TOOL_EXIT:-0}"
)";

class Runner : public ::testing::Test {
 protected:
  // A product home (its name given) with the recording tool in InstallPMX; OSTREL_HOME names it.
  void make_home(const std::string& name) {
    home = jmb_test::make_dir(name);
    tool_dir = home + "/InstallPMX";
    ASSERT_EQ(mkdir(tool_dir.c_str(), 0700), 0);
    jmb_test::write_file(tool_dir + "/jstconfg", kRecordingTool);
    ASSERT_EQ(chmod((tool_dir + "/jstconfg").c_str(), 0700), 0);
    setenv("OSTREL_HOME", home.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XA_TOOL_BIG");
    unsetenv("XA_TOOL_EXIT");
  }
  std::string recorded(const char* file) { return jmb_test::read_file(tool_dir + "/" + file); }

  std::string home, tool_dir;
};

TEST_F(Runner, CreateAndRemoveGiveTheToolItsExactArgument) {
  make_home("home1");
  xa_test::CapturedStreams streams;
  EXPECT_EQ(xa::runJstConfg(xa::JSTCONFG_CREATE, "INST1"), 0);
  EXPECT_EQ(recorded("args"),
            "1\n[-ciJSV~" + home + "/RUNHUB6_x64/JSVRZA_INST1.ini~INST1]\n");
  EXPECT_EQ(recorded("input"), "");
  EXPECT_EQ(recorded("input.rc"), "0\n") << "the tool's input was not closed";
  EXPECT_EQ(xa::runJstConfg(xa::JSTCONFG_REMOVE, "INST1"), 0);
  EXPECT_EQ(recorded("args"), "1\n[-uiJSVINST1]\n");
  EXPECT_EQ(streams.out(), "tool output\ntool output\n");
  EXPECT_EQ(streams.err(), "tool error\ntool error\n");
}

TEST_F(Runner, HomeHoldingABlankStaysOneWord) {
  make_home("my home");
  xa_test::CapturedStreams streams;
  EXPECT_EQ(xa::runJstConfg(xa::JSTCONFG_CREATE, "INST1"), 0);
  EXPECT_EQ(recorded("args"),
            "1\n[-ciJSV~" + home + "/RUNHUB6_x64/JSVRZA_INST1.ini~INST1]\n");
}

TEST_F(Runner, AToolThatFailsIsReportedWithSix) {
  make_home("home6");
  setenv("XA_TOOL_EXIT", "3", 1);
  xa_test::CapturedStreams streams;
  EXPECT_EQ(xa::runJstConfg(xa::JSTCONFG_CREATE, "INST1"), 6);
  EXPECT_EQ(streams.err_lines(), (std::vector<std::string>{
                                     "tool error", " Error line(N): jstconfg ended with exit code 3"}));
}

TEST_F(Runner, TypeOutsideTheTableRunsNothing) {
  make_home("home2");
  xa_test::CapturedStreams streams;
  EXPECT_EQ(xa::runJstConfg(5, "INST1"), 1);
  EXPECT_EQ(recorded("args"), "");
  EXPECT_EQ(streams.err_lines(),
            std::vector<std::string>{
                "Error line(N): Invalid jstconfg command type '5' passed to runJstConfg"});
}

TEST_F(Runner, ToolWritingMoreThanAPipeHoldsEndsWithBothStreamsWholeOutputFirst) {
  make_home("home3");
  setenv("XA_TOOL_BIG", "1", 1);
  xa_test::CapturedStreams streams(/*one_file=*/true);
  EXPECT_EQ(xa::runJstConfg(xa::JSTCONFG_CREATE, "INST1"), 0);
  std::string both = streams.out();
  EXPECT_EQ(both.size(), 2u << 20);
  EXPECT_EQ(both, std::string(1 << 20, 'o') + std::string(1 << 20, 'e'));
}

TEST_F(Runner, MissingToolIsReportedWithSix) {
  make_home("home4");
  unlink((tool_dir + "/jstconfg").c_str());
  xa_test::CapturedStreams streams;
  EXPECT_EQ(xa::runJstConfg(xa::JSTCONFG_REMOVE, "INST1"), 6);
  EXPECT_EQ(streams.err_lines(),
            (std::vector<std::string>{
                "Error line(N): Error running command: " + tool_dir + "/jstconfg -uiJSVINST1",
                " Error line(N): Unabled to run jstconfg to add instance"}));
}

TEST_F(Runner, CommandInputReachesTheChildAndOutputCanBeKept) {
  make_home("home5");
  setenv("XA_TOOL_EXIT", "3", 1);
  xa_test::CapturedStreams streams;
  JCF::String out, err;
  int code = -1;
  JCF::String input;
  input.assign("line one\nline two", 17);
  ASSERT_TRUE(xa::runCommand((tool_dir + "/jstconfg -x").c_str(), input, code, &out, &err));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(recorded("input"), "line one\nline two");
  EXPECT_TRUE(out == "tool output\n");
  EXPECT_TRUE(err == "tool error\n");
  EXPECT_EQ(streams.out(), "");
  EXPECT_EQ(streams.err(), "");
}

}  // namespace
