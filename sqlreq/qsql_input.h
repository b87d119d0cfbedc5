// Input mode: the library as a statement server for a peer on standard input and output,
// reading groups of "!" records and answering each with result, status and end records.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace sqlreq {

// A group of records holds at most this many; the next record read fails the group.
constexpr int INPUT_GROUP_MAX = 19;
// The longest line the reader takes whole; a longer record is refused, never run cut.
constexpr size_t INPUT_LINE_MAX = 3001;
// Request ids fill four digits of the status record.
constexpr long REQUEST_ID_MAX = 9999;
// Row texts stay below this many characters.
constexpr int INPUT_ROW_MAX = 50000;
// Procedure names of more characters are refused: cut, they would name another procedure.
constexpr size_t PROCEDURE_NAME_MAX = 51;
// Parameters a procedure call takes from its record.
constexpr int PROCEDURE_PARAMETERS_MAX = 20;

// What one group asks and what it came to.
struct InputGroup {
  std::vector<std::string> records;
  int result = 0;
  int request_id = 0;
  std::string request_name;
  bool describe = false;
  long row_limit = -1;
  std::string data_file;
};

// The outcome of read_input_group: a complete group (0), an empty line (-1) or the record
// past the group's room (-2); *ended is set when the input ended or could not be read.
int read_input_group(std::vector<std::string>* records, bool* ended);
// One line without its line end; false at the end of the input or when it cannot be read.
// *cut tells that the line was longer than INPUT_LINE_MAX: line holds its first part.
bool read_input_line(std::string* line, bool* cut);
// Handles one record of a group.
void handle_input_record(InputGroup& group, const std::string& record);
void send_input_status(int result, int request_id, const std::string& name, char letter);
void send_input_results(bool describe, long row_limit);
int input_sql_statement(const std::string& database, const std::string& statement,
                        bool describe, long row_limit);
int input_stored_procedure(const std::string& database, const std::string& text,
                           bool describe, long row_limit);
int commit_collect(bool release);
// Where records go: standard output unless a seam gave another stream.
FILE* input_record_stream();

namespace detail {
// Seams for tests and the fuzz target: the stream records are read from (through the family's
// line reader, as from standard input) and the one they go to; null gives standard input and
// output back.
void set_input_stream(FILE* stream);
void set_record_stream(FILE* stream);
// Forget the process-wide state of input mode (stop flag, letter, database name).
void reset_input_mode();
}  // namespace detail

}  // namespace sqlreq
