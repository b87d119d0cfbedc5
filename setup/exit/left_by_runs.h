// What earlier runs of the installation exit left in etc, as their configuration log tells: the
// instance files of names that a run made but did not list, or began to remove, and that no
// later run made and listed again.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace jsvsetx {

// The names (each once, as written) whose files a run of the type made without listing them
// in an include file put in place (it was stopped before, or could not write it), or whose
// removal a run of the type began and did not finish, and that no later run of the type made
// and listed, read from the log's start to its end. Runs of other types, and runs whose type
// the log does not say (an earlier build's), leave nothing of this type's.
std::vector<std::string> names_left_by_runs(FILE* log, int type);

// The names (each once, as written) that a run of the type listed in an include file put in
// place and whose keys no installer tool made after it (the run was stopped in between). An
// instance listed before that and found without key later was removed by the tool since.
std::vector<std::string> names_listed_unmade(FILE* log, int type);

}  // namespace jsvsetx
