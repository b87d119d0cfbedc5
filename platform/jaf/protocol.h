// The request lines that the agent's socket takes and the answer lines it gives: one JSON
// object per line, rows as {"row":{...}}, and every answer closed by an end object
// {"end":true,"rows":N,"status":"ok"} or {"end":true,"rows":N,"status":"error","message":...}.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "avix.h"

namespace jaf {

// Longest request line, its line end not counted.
constexpr size_t kMaxRequestLine = 4096;

struct Request {
  enum Verb { Tables, Describe, Sample, Watch, Info };
  Verb verb = Tables;
  std::string table;               // table id, upper case
  std::vector<std::string> where;  // the words after WHERE
};

// Splits a line into words at blanks; '...' or "..." quote a word (a backslash in quotes takes
// the next character as it is). False for an unterminated quote.
bool split_words(std::string_view line, std::vector<std::string>* words, std::string* error);

// TABLES | INFO | DESCRIBE id | SAMPLE id [WHERE ...] | WATCH id [WHERE ...], keywords in any
// case. False with a message for anything else.
bool parse_request(std::string_view line, Request* request, std::string* error);

// {"row":{name:value,...}}: characters and UTF-8 text without trailing blanks and zero bytes,
// integers as numbers.
std::string row_line(const TableShape& shape, const char* row);
std::string end_line(size_t rows);
std::string error_line(std::string_view message, size_t rows = 0);

// The name of an attribute type code ("characters", "integer", "utf8", "integer64").
const char* type_name(int type);

}  // namespace jaf
