// The trace-log environment that the agent hands to the programs it starts: JUT_TRC1,
// JUT_VARPREFIX and JUT_TRC1_LOG rewritten so that a child task traces into a file of its own
// beside the agent's trace files, COLL_BINPATH on the search path, and log file names for
// command scripts.
#pragma once

#include <string>

// The start-up entry (the text is not used): reads the three trace variables and sets the
// child-task description.
void setJutTrc1EnvironmentVariable(const char* unused);
// Appends COLL_BINPATH to PATH (joined with ":"); nothing when COLL_BINPATH is unset.
void addBinPathToPath();
// The directory of the trace files; also sets the base name for child tasks, the directory
// separator and the LIMIT, COUNT and MAXFILES of the description.
std::string getLogPath();
// Builds the child-task log description and sets JUT_TRC1, JUT_VARPREFIX and JUT_TRC1_LOG.
void setTaskLogEnvVariables();
// Sets one variable, tracing its old and new value.
void setVar(const std::string& name, const std::string& value);
// The log file of a command script: base name + suffix [+ "_" + time stamp] + ".log", in the
// log path when there is one.
std::string setTaskLogEnvVarsForBat(const std::string& suffix, const std::string& stamp);
// Puts name=setTaskLogEnvVarsForBat(suffix, stamp) into the environment, after taking
// JUT_TRC1_LOG as the current description when it is set.
void setEnvVarForBat(const std::string& name, const std::string& suffix, const std::string& stamp);

// |NAME| references replaced by the variable's value, left to right; a reference to an unset
// variable and a lone "|" stay.
std::string expandEnvVarReferences(const std::string& text);
std::string trimRight(const std::string& text, const std::string& set);
std::string trimLeft(const std::string& text, const std::string& set);
// The value behind the word `key` in the text (blanks and "=" after it skipped), up to the
// next blank; "" when the word is not there.
std::string getTokenValue(const std::string& text, const std::string& key);

namespace detail {
// Seam for tests: the module's values back to their initial state.
void reset_task_log_values();
}  // namespace detail
