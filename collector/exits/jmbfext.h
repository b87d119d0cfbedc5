// Fetch exits: a cursor's rows from an external command (run, run with a time limit, or only
// started), from the SQL request library in process, or from the script exit's computations;
// the reading of an exit's output lines into result rows in its four formats, and their merge
// into the cursor. run_fetch_exit (coll_fetch.h) is the entry.
#pragma once

#include <cstdint>
#include <string>

#include "curs.h"

struct r_exec_chain;
struct xda;
struct columns;

namespace cdiu {
struct dbx;
struct db_data;
}  // namespace cdiu

// The parameters of an external exit after substitution (the script exit: one less).
constexpr int32_t FEG_PARMS_MAX = 16000;
constexpr int32_t SCRIPT_PARMS_MAX = 15999;
// The command word of an external exit, and of the script exit.
constexpr int32_t FEG_COMMAND_MAX = 1023;
constexpr int32_t SCRIPT_COMMAND_MAX = 99;

// Result formats, by exit type.
enum class exit_format { columnar, simple, tabbed, formatted };
exit_format format_of_exit(int32_t exit_type);

// One run of a fetch exit.
struct feg {
  char parameters[FEG_PARMS_MAX + 1];
  char command[FEG_COMMAND_MAX + 1];
  r_exec_chain* output;
  int32_t lines_to_skip;
  int32_t rows_left;  // 0: no bound
  const char* context;
  cdiu::dbx* handles;
  curs* cursor;
  int32_t exit_type;
  int32_t option;
};

// Prepares the run: context, type, option, cursor, result handles, the counts, the status
// text "0". 0, or 1 when the result handles cannot be allocated.
int call_fetch_exit(const fetch_ex* exit, curs* cursor, feg* run);
// Builds the command and the parameters from the cursor's script: 0, or 1 (logged) when a
// host variable cannot be substituted or the parameters do not fit.
int substitute_script_vars(feg* run);
// The script exit (always with exit type 9): 0 or 1, as run_fetch_exit.
int call_script_exit(curs* cursor, const char* context, int32_t exit_type);

// Reads the output lines into result rows (each line released once handled): the rows read.
int read_exit_results(feg* run);
// Describes the result columns from the cursor's descriptor or columns: their number.
int describe_exit_columns(curs* cursor, cdiu::db_data* data);
int sqlda_2_column_data(const xda* descriptor, cdiu::db_data* data);
int curs_columns_2_column_data(const columns* list, cdiu::db_data* data);
// Each parser adds a row and fills it from the line: the columns filled.
int parse_columnar(const curs* cursor, cdiu::db_data* data, const char* line);
int parse_simple(const curs* cursor, cdiu::db_data* data, const char* line);
int parse_tabbed(cdiu::db_data* data, const char* line);
int parse_formatted(cdiu::db_data* data, const char* line);

// The walk over the words of a simple line.
struct simple_word_state {
  const char* line;
  const char* end;
  const char* word;   // start of the current word
  const char* next;   // where the next call begins (null before the first)
  int32_t length;
  int32_t offset;     // of the word in the line
  char ender;         // the character that ended the word (0 at the end of the line)
  bool quoted;
};
void start_simple_words(simple_word_state* state, const char* line);
// The length of the next word, 0 for an empty one, -1 when the line is used up.
int next_simple_word(simple_word_state* state);

// A row that failed to merge, after the rows fetched: the time and the count logged with the
// area's ids (4035, 4040), the cursor held with status -1.
void hold_after_merge_failure(curs* cursor, const char* area);
// Merges every row of the run's results into the cursor, then releases the rows and the run's
// handles. 0.
int merge_DB_DATA2curs(feg* run, curs* cursor);

namespace coll_detail {
// The command word's placeholders filled for the product code and COLL_DBVERSION.
std::string command_word(std::string word, const std::string& code);
// Tests: the children's trace environment is set up again by the next external exit.
void reset_child_trace_env();
}  // namespace coll_detail
