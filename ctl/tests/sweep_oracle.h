// The sweep's judgement of one faulted run against the clean run of the same program: a
// failure must be said by an E or W line of its own (one the clean run did not write); a
// success may differ from the clean answer only in no-data values (-1, blank, "nodata"), and
// may leave rows out only with such a line.
#pragma once

#include <string>
#include <vector>

namespace sweep {

struct Outcome {
  int status = -1;
  std::string out;  // standard output: rows and message lines
  std::string err;  // standard error: message lines
};

// A program's own no-data value in one field (from 1), beside those of every program.
struct NoData {
  size_t field;
  std::string value;
};

// Stands for every value: a field that moves from run to run (a time) is never compared.
inline const char* const kAnyValue = "\x01any";

// The fields in which two clean runs differ, each standing for every value.
std::vector<NoData> moving_fields(const Outcome& clean, const Outcome& again);

// What the faulted run answered that the rule forbids, one text per fault. `struck`: a refusal
// reached the program; one that left the answer as it was, with success and no line, is a
// finding too: the figure the statement gives was taken as read (the clean answer's 0 or
// "none" given again), or the statement was not needed.
std::vector<std::string> judge(const Outcome& clean, const Outcome& faulted,
                               const std::vector<NoData>& own = {}, bool struck = false);

// A row's fields: between TABs when it has one, else between blanks outside double quotes.
std::vector<std::string> fields_of(const std::string& row);

}  // namespace sweep
