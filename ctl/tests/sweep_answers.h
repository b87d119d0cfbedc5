// What the recorded answer of each statement a sweep plants faults at holds, read from the
// answer file the recorded server serves: its rows, and whether a server may answer the
// statement by informational messages alone.
#pragma once

#include <map>
#include <string>

namespace sweep {

struct Recorded {
  long rows = 0;  // the rows of its result sets
  // A DBCC command or a procedure call, which a server may answer by its messages alone where
  // it has nothing to show; a query always answers with a result set.
  bool messages_alone = false;
};

// The answers of the file (its included files too), by the entry that sweep::statements
// gives for a statement answered from them. False (with *error) when the file cannot be read.
bool recorded_answers(const std::string& answer_file, std::map<std::string, Recorded>* out,
                      std::string* error);

}  // namespace sweep
