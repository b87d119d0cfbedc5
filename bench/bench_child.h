// Whole processes in benchmarks: a program run with its output thrown away.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Runs the program (looked up in PATH) with standard input from the file (none: /dev/null) and
// its output thrown away; its exit status, or -1.
int run_child(std::vector<std::string> args, const std::string& input);

}  // namespace bench
