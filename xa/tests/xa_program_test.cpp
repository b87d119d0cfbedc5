// sv_xa as a whole program: argument checks, the switch table, the MSN rule and the name
// operation, with exit code, standard output and standard error of each call.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "process.h"
#include "scratch.h"
#include "xa_fixture.h"

namespace {

// Result of one run. The code stays -1 unless the child exits by itself, so a run killed by a
// signal matches no row of the table.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the program with its path as argv[0], so args[0] arrives as argv[1]; an empty args still
// gives an argument count of 1. The checks here are EXPECT because gtest's ASSERT macros need a
// function that returns void.
Outcome run_sv_xa(const std::vector<std::string>& args) {
  win::ChildSpec spec;
  spec.program = jmb_test::bin_path("sv_xa");
  spec.argv = {spec.program};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  int out[2], err[2];
  EXPECT_EQ(win::create_pipe(out), 0);
  EXPECT_EQ(win::create_pipe(err), 0);
  // The row for "-p" relies on this null input: it is what makes the config stream empty.
  spec.in = win::ChildStream::null;
  spec.out = spec.err = win::ChildStream::fd;
  spec.out_fd = out[1];
  spec.err_fd = err[1];
  win::ChildProcess child;
  Outcome r;
  int rc = win::spawn_child(spec, &child);
  // The parent must drop its own copies of the write ends, or the read ends would not reach end of
  // file once the child is gone.
  win::close_fd(&out[1]);
  win::close_fd(&err[1]);
  EXPECT_EQ(rc, 0);
  int error = 0;
  auto outcome = win::wait_child(
      &child, 60000, &out[0], [&](const char* d, size_t n) { r.out.append(d, n); }, &err[0],
      [&](const char* d, size_t n) { r.err.append(d, n); }, &error);
  EXPECT_EQ(outcome, win::WaitOutcome::ended);
  if (WIFEXITED(child.status)) r.code = WEXITSTATUS(child.status);
  return r;
}

// Expected for a wrong argument count or a switch word that is not two characters long. A
// two-character word with an unknown letter, such as "-z", gets a single line of its own instead.
const std::vector<std::string> kUsage = {
    "Usage (where MSN is the Managed System Name):",
    "  -p <MSN>  #Sets the config for the given instance. <MSN> can be left blank",
    "            #for a single instance agent, or when creating a new agent instance",
    "  -g <MSN>  #Gets the config for the given instance. <MSN> can be empty for",
    "            #single instance or default instance.",
    "  -r <MSN>  #Removes the configuration for the given agent instance",
    "  -i <MSN>  #Returns the agent's instance name from the given MSN. This can be",
    "            #used to start/stop agent instances. Agents that do not support",
    "            #multiple instances return nothing.",
};

// Both lines quote the MSN as given. Rows without an MSN expect just the second line, with nothing
// before its full stop, so they spell it out.
std::vector<std::string> bad_msn(const std::string& msn) {
  return {"Error line(N): Invalid MSN format: " + msn,
          "Error line(N): Invalid format for MSN: " + msn + "."};
}

// One call and its expected result. Standard output is compared as one exact string, final newline
// included, while standard error is compared line by line.
struct Case {
  const char* what;
  std::vector<std::string> args;
  int code;
  std::string out;
  std::vector<std::string> err;
};

// The row titled "four arguments" passes three, since the program's own path counts as the first.
// For "-i", "host:SV" has one ':' and gives an empty line with code 0, while "INST1:" also has one
// but nothing after it and gives code 2.
TEST(SvXaProgram, SwitchesAndManagedSystemNames) {
  const Case cases[] = {
      {"a full MSN names its instance", {"-i", "INST1:host:SV"}, 0, "INST1\n", {}},
      {"an MSN of host and suffix names no instance", {"-i", "host:SV"}, 0, "\n", {}},
      {"an MSN without ':' is refused", {"-i", "INST1"}, 2, "", bad_msn("INST1")},
      {"an MSN ending in its first ':' is refused", {"-i", "INST1:"}, 2, "", bad_msn("INST1:")},
      {"an empty instance part is an empty name", {"-i", ":host:SV"}, 0, "\n", {}},
      {"parts after the third are ignored", {"-i", "a:b:c:d"}, 0, "a\n", {}},
      {"no MSN", {"-i"}, 2, "", {"Error line(N): Invalid format for MSN: ."}},
      {"an empty MSN is no MSN", {"-i", ""}, 2, "", {"Error line(N): Invalid format for MSN: ."}},
      {"a switch word of one character", {"-"}, 1, "", kUsage},
      {"a switch word of three characters", {"-ix", "a:b:c"}, 1, "", kUsage},
      {"no switch", {}, 1, "", kUsage},
      {"four arguments", {"-i", "a:b:c", "more"}, 1, "", kUsage},
      {"only the second character selects", {"xi", "a:b:c"}, 0, "a\n", {}},
      {"xg is get, which without an MSN writes nothing", {"xg"}, 0, "", {}},
      {"put of an empty stream", {"-p"}, 4, "", {" Error line(N): Error parsing config stream"}},
      {"remove without an MSN", {"-r"}, 2, "", {"Error line(N): Invalid format for MSN: ."}},
      {"an unknown switch", {"-z"}, 1, "", {"Unknown switch: -z."}},
      {"an instance part with /", {"-i", "a/b:h:SV"}, 2, "", bad_msn("a/b:h:SV")},
      {"an instance part ..", {"-i", "..:h:SV"}, 2, "", bad_msn("..:h:SV")},
      {"an instance part .", {"-i", ".:h:SV"}, 2, "", bad_msn(".:h:SV")},
      {"an instance part with \\", {"-i", "a\\b:h:SV"}, 2, "", bad_msn("a\\b:h:SV")},
      {"an instance part with ~", {"-i", "a~b:h:SV"}, 2, "", bad_msn("a~b:h:SV")},
      {"an instance part with a double quote", {"-i", "a\"b:h:SV"}, 2, "", bad_msn("a\"b:h:SV")},
      {"an instance part with a tab", {"-i", "a\tb:h:SV"}, 2, "", bad_msn("a\tb:h:SV")},
  };
  for (const Case& c : cases) {
    // Adds the row's title to a failure message, as the loop goes on after a failed EXPECT.
    SCOPED_TRACE(c.what);
    Outcome r = run_sv_xa(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(xa_test::lines_of(r.err), c.err);
  }
}

}  // namespace
