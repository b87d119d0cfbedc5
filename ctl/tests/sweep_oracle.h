// The sweep's parts that any sweep test calls: the faults planted at each statement, the
// statements a run sent (from the recorded server's journal), and the judgement of one faulted
// run against the clean run of the same program: a failure must be said by an E or W line of
// its own (one the clean run did not write); a success may differ from the clean answer only
// in no-data values (-1, blank, "nodata"), may leave a row out only with a line naming it, and
// may not leave out every row.
#pragma once

#include <string>
#include <vector>

#include "sweep_answers.h"

namespace sweep {

struct Outcome {
  int status = -1;
  std::string out;  // standard output: rows and message lines
  std::string err;  // standard error: message lines
};

// A program's own no-data value in one field (from 1), beside those of every program. Field 0
// with kAnyValue: an answer of no rows at all is a true one (a caller's own statement).
struct NoData {
  size_t field;
  std::string value;
};

// Stands for every value: a field that moves from run to run (a time) is never compared.
inline const char* const kAnyValue = "\x01any";

// A fault the recorded server plants, in its --fail form, and how findings name it.
struct Fault {
  std::string form;
  std::string name;
};

// The faults planted at the K-th statement: a refusal (its number turning with K), the link cut
// at 0 and after 1 row, an error that ends the statement after 1 row (a class 13 and a class 16
// error in turn every other K) after the end of its first result set at odd K (the client
// meets it as it asks for more results) and inside that set at even K (as it fetches), and
// informational messages alone. An error at 0 rows is a refusal.
std::vector<Fault> faults_for(long k);

// Those of them that meet the statement's recorded answer: a cut after 1 row and an error
// after 1 row only where it holds a row (otherwise the one is a clean run and the other a
// refusal), informational messages alone only where a server may answer so. A statement
// swept before in another target of the run (`again`) gets the faults that take what it read
// on a sound link alone: the refusal and the error after its row.
std::vector<Fault> faults_for(long k, const Recorded& recorded, bool again);

// The statements a run sent, from its part of the journal: one entry per request answered from
// the answer file, its answer's line (and file), so that the same statement has the same entry.
std::vector<std::string> statements(const std::vector<std::string>& journal);

// What a planted fault took from the program, read from the run's journal. A refusal or an
// error in place of an answer that held rows took figures that were read in the clean run
// (`data`); in place of an answer without rows, what the clean run read as nothing
// (`nothing`); a cut link, an error after every row the answer held, or a fault on an answer
// that was itself an error take no figure of their own (`none`: the program may well read the
// same); informational messages alone are a true answer of no rows (`answered_nothing`: a
// count or a size may read 0).
enum class Struck { none, nothing, data, answered_nothing };
Struck struck_by(const std::vector<std::string>& journal);

// True when the faulted run answered as the clean run did: success, the same rows (fields
// that move from run to run aside). A statement whose answer without rows leaves the clean
// answer feeds no figure of it: refused, it takes nothing that was read.
bool same_answer(const Outcome& clean, const Outcome& faulted, const std::vector<NoData>& own = {});

// The fields in which two clean runs differ, each standing for every value.
std::vector<NoData> moving_fields(const Outcome& clean, const Outcome& again);

// What the faulted run answered that the rule forbids, one text per fault. `struck`: what the
// fault took. A success that answers exactly the clean answer is a finding where the fault
// took data (the figure not read given as read), and, where it took what the clean run read as
// nothing, unless a line of its own says it (the statement was not needed otherwise).
// `whole`: a name that a line of the run names when every row of the answer went (the table
// that a collector's cursor fills): such a line names each row left out.
std::vector<std::string> judge(const Outcome& clean, const Outcome& faulted,
                               const std::vector<NoData>& own = {},
                               Struck struck = Struck::none, const std::string& whole = "");

// What a no-data row of the run carries that is not a no-data value: a row whose name is
// "nodata" (or "No Data") stands for no row at all, so a figure in it (0 % free, a count) is one nobody read.
// The program's own values (`own`, those its layout fixes for that row) pass.
std::vector<std::string> figures_in_no_data_rows(const Outcome& run,
                                                 const std::vector<NoData>& own = {});

// A row's fields: between TABs when it has one, else between blanks outside double quotes.
std::vector<std::string> fields_of(const std::string& row);

}  // namespace sweep
