// The statement reader that every control file shares: physical lines gathered into
// statements ending with ";", what differs between the files given as data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// What differs between the control files.
struct ctl_file_rules {
  const char* type;          // the file-type word: "proc", "dict", ...; names the file in messages
  int line_limit;            // the echo shows a line in pieces of at most this many characters
  bool (*echo)();            // whether the lines are echoed now (asked at every line)
  const char* echo_id;       // message id of an echoed line
  // Statements whose first word is one of these (null-terminated list, or null) hold a secret:
  // the echo shows "********" for their value.
  const char* const* secret_keywords;
};

enum class StatementRead {
  statement,  // a statement in stmt_buffer, followed by four blanks and a zero (stmt_end)
  refused,    // a statement too long for the buffer: logged, its text dropped
  end,        // the end of the file; a statement not yet ended is dropped (said, W)
};

// Reads statements from an open control file. A line whose first two characters are ";;" is
// dropped unseen; other lines are echoed (when the switch is on); a line whose first character
// is ";" is a comment. Leading blanks are skipped; a line's characters up to ";" join the
// statement, a line that ends without one adds a blank; ";" ends the statement and drops the
// rest of its line. A CR before a line end is no character of the line (text mode), nor is a
// UTF-8 byte-order mark at the start of the file (editors write one unseen).
class StatementReader {
 public:
  StatementReader(FILE* file, const ctl_file_rules& rules);
  StatementReader(const StatementReader&) = delete;
  StatementReader& operator=(const StatementReader&) = delete;

  StatementRead NextStatement();
  // The next statement, begun for scanning (begin_statement); a statement refused as too long
  // sets *error and is passed over. False at the end of the file.
  bool NextToParse(bool* error);
  // The line on which the last statement began (from 1).
  int line() const { return statement_line_; }
  // The line of the statement's character at `at` (in the statement buffer); the statement's
  // first line for a place outside it.
  int LineOf(const char* at) const;

 private:
  // The next character of the file, a CR before a line end left out; a zero byte as a blank.
  int Get();
  void Push(int c);
  int Raw();
  // Reads one physical line into the statement; false at the end of the file.
  bool ReadLine(bool* ended);
  void Echo(char c, bool secret);
  void FlushEcho();
  bool SecretStatement();

  FILE* file_;
  const ctl_file_rules& rules_;
  int pushed_[3] = {};  // characters read ahead, the next one last
  int pushed_count_ = 0;
  int line_no_ = 0;
  int statement_line_ = 0;
  int length_ = 0;
  bool overflow_ = false;
  bool started_ = false;  // a character other than a blank joined the statement
  int secret_ = -1;       // the statement holds a secret: -1 not known yet, 0 no, 1 yes
  // The echo of the current line: a piece of the line, and which of its characters hide a
  // secret.
  char piece_[1024];
  bool piece_secret_[1024];
  int piece_len_ = 0;
  bool echo_on_ = false;
  bool begun_ = false;  // the file's first bytes were read (a byte-order mark passed over)
  // Where each line's characters begin in the statement: offset and line.
  std::vector<std::pair<int, int>> line_starts_;
};

// Refuses a statement's value as an error of the file, naming the file of the type (product
// code, type, ".ctl"), the line, the keyword and the value, and saying what the value must be:
// "Value <value> of <keyword> on line <n> of <file> is refused: <rule>".
void refuse_ctl_value(const char* id, const char* type, int line, const std::string& keyword,
                      const std::string& value, const char* rule);
// Says where a statement of a control file was refused, after the message that says why:
// "The statement on line <n> of <file> is refused at the word <word>[ on line <m>]". A word
// of other than printable characters shows them as \xNN; a secret shows as "********".
void say_refused_at(const char* id, const char* type, int statement_line, int word_line,
                    const std::string& word);
// Whether the text is nothing but decimal digits (and not empty).
bool all_digits(const std::string& text);
