// SSM: one block of another process's memory, printed as numbered statement chunks or as a
// hex dump.
#pragma once

namespace osssm {

// The words after the "-dbtype" pair: program name, "SSM", pid, address, options. 0 after a
// successful print, else the exit code (12 or 20).
int ssm_main(int argc, char** argv);

}  // namespace osssm
