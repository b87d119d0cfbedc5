// Scenarios of the exchange peer when it plays the collector for the agent's tables: what it
// answers for each request name, read from a scenario file, with rows packed from fixture
// files by the tables' layouts.
//
// Scenario file, one line per request name ("#" starts a comment line):
//   NAME rows=FIXTURE | count=N | empty | silent | text=WORDS   [delay=S] [lenrow=L]
// rows=     the rows of a fixture file (relative to the scenario file), packed as NAME's table
// count=    N rows of the peer's pattern, of the table's collector length
// empty     an answer without rows
// silent    the request is taken and never answered
// text=     one row holding the rest of the line (put delay= and lenrow= before it)
// delay=S   seconds (fractions allowed) to wait before answering
// lenrow=L  every row cut or zero-extended to L bytes
// A name without a line gets the peer's usual answer (parameter 1 rows of parameter 2 bytes).
//
// Fixture file: a paragraph per row, rows separated by blank lines; "#" starts a comment line.
//   name=value        a collector attribute of the table (any case): characters and UTF-8
//                     text blank-padded to the width, integers as 32-bit little-endian
//   hex:OFFSET:DIGITS exact bytes at a collector-row offset
// Unset character fields are blanks, everything else zero.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "table_layout.h"

namespace exchange_peer {

struct ScenarioAnswer {
  enum Kind { Rows, Silent };
  Kind kind = Rows;
  int32_t numrow = 0;
  int32_t lenrow = 0;
  std::vector<char> rows;  // numrow x lenrow bytes
  uint64_t digest = 0;     // of the rows, made once
  double delay = 0;        // seconds
};

using Scenario = std::map<std::string, ScenarioAnswer>;

// Reads a scenario file. False with "FILE:LINE: what is wrong" in *error.
bool read_scenario(const std::string& path, Scenario* scenario, std::string* error);

// Packs the rows of a fixture file as the collector rows of the table (each its collector
// length). False with "FILE:LINE: what is wrong" in *error.
bool pack_fixture(const std::string& path, const jsv::TableDef& table,
                  std::vector<std::string>* rows, std::string* error);

// The collector of a scenario: answers requests until "SHUTDOWN", count answers (0: no limit)
// or idle_exit seconds without a request, and writes one JSON line per request to the
// journal (when given): {"name":NAME,"parms":[every parameter received]}. Prints
// "answered NAME NUMROW LENROW DIGEST error=E" or "silent NAME" per request. Exit code 2 for
// a scenario that cannot be read (the reason on standard error).
int run_scenario_collector(const std::string& scenario_path, const std::string& journal_path,
                           int count, int idle_exit);

}  // namespace exchange_peer
