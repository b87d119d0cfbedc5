// The installer tool runner: builds the command line of the tool jstconfg in the product's
// home and runs it, and the general command runner under it.
#pragma once

#include "jcf_string.h"

namespace xa {

// Command types of the installer tool.
constexpr int JSTCONFG_CREATE = 1;
constexpr int JSTCONFG_REMOVE = 2;
constexpr int JSTCONFG_GET = 3;
constexpr int JSTCONFG_PUT = 4;

// Runs "<home>InstallPMX/jstconfg" for the instance: 0 when it ran and ended with 0, 6 when
// it could not be run or ended with another code, 1 for a type outside the table.
int runJstConfg(int type, const JCF::String& instance_name);

// Runs the command without a shell, feeding it the input and closing its input in every
// case. Its output and error are appended to the texts when given, else copied to the
// program's own, output first. True when the child was started and waited for.
bool runCommand(const JCF::String& command, const JCF::String& input, int& exit_code,
                JCF::String* output = nullptr, JCF::String* error = nullptr);

}  // namespace xa
