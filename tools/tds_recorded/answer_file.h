// An answer file in memory: the login the server grants or refuses, and blocks of recorded
// answers, each keyed by a batch text, a LIKE pattern or a procedure name. The file is read
// whole at start; rows are encoded then, so that serving them is copying bytes.
//
// The file, a line each (blank lines and other # lines are comments):
//   # source: hand-written from ... | captured from ...   (required; names the version too)
//   server version 16.0.4135
//   login user sa  |  login refuse 18456 1 14 'Login failed for user ''sa''.'
//   answer sql 'TEXT' | answer like 'PATTERN' | answer rpc NAME
//     columns NAME TYPE [not null], ...      a result set (TYPE as SQL Server names it)
//     row v, v, ...                          values: 12, -1.5, 'text' ('' a quote), 0x00FF, NULL,
//     repeat N row v, ...                      '2024-02-29 23:59:58.997'; {i} counts from 1; {i:W}
//                                              in W digits, zeros in front
//     next                                   ends a result set before a further one, or
//                                              before the error of a further statement
//     info N STATE CLASS 'text' | repeat N info ... | error N STATE CLASS 'text'
//                                            an error (class 11 and up) right after a set's
//                                              rows ends that statement: rows, the error,
//                                              then its DONE with the error and no count
//     output ORDINAL TYPE v | return N       a procedure's output value (ORDINAL counts its
//                                              parameters from 0) and return status
//     fault drop after N rows                the link closes after N rows; rows still waiting
//                                              for their packet to fill are lost with it
//     fault delay SECONDS                    before answering (a client's attention ends it)
//     fault packet BYTES                     packets of this size instead of the negotiated one
//   end
//   include FILE                             another answer file's login, version and blocks
// A quoted text may go on over several lines. Texts and keys compare with white-space runs
// folded and both ends trimmed; several blocks of one key answer in turn, the last repeating.
// An included file (its path, bare or quoted, taken from the including file's directory) is a
// whole answer file of its own and may include further files, eight deep at most. Its blocks
// stand where the include line stands, except those whose key (kind and text, pattern or
// name) the including file answers itself: the including file's blocks of that key replace
// them all. The including file's own server version and login lines win over the included
// ones; it still needs a "# source:" line of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tokens.h"
#include "wire.h"

namespace tds_recorded {

// One thing an answer sends, in the order of the file.
struct Step {
  enum class Kind { result_set, message, return_status, return_value };
  Kind kind = Kind::result_set;
  int line = 0;
  std::vector<Column> columns;     // a result set's columns; the output value's type
  std::vector<Bytes> rows;         // ROW and NBCROW tokens, whole
  bool closed = false;             // a result set ended by "next": its statement ended well
  Message message;                 // info or error
  int32_t status = 0;              // return status
  uint16_t ordinal = 0;            // output parameter
  std::optional<Bytes> value;      // its bytes; none for NULL
};

struct Faults {
  long drop_after_rows = -1;  // close the connection once this many rows went
  // At the drop, the rows collected go out first (in a packet that does not end the answer),
  // so that the client has read exactly drop_after_rows rows when its link fails; otherwise
  // what waited for a packet to fill is lost with the link.
  bool rows_before_drop_sent = false;
  double delay_seconds = 0;   // wait before answering (an attention ends the wait)
  size_t packet_bytes = 0;    // packets of this size instead of the negotiated one
};

struct Block {
  enum class Kind { sql, like, rpc };
  Kind kind = Kind::sql;
  std::string key;  // the folded text, the pattern, or the procedure name
  int line = 0;
  std::string file;  // the included file the block comes from; empty: the file read
  std::vector<Step> steps;
  Faults faults;
  bool has_error = false;
};

struct Login {
  bool refuse = false;
  std::string user;
  Message refusal;
  int line = 0;
};

struct Script {
  std::string path;
  std::string source;  // the "# source:" line's text
  ServerVersion version;
  Login login;
  std::vector<Block> blocks;
};

// Reads a whole answer file. On a fault returns false with *error as "FILE:LINE: what "word"".
bool read_answer_file(const std::string& path, Script* script, std::string* error);

// White-space runs made one blank, both ends trimmed: how texts and keys are compared.
std::string fold_space(std::string_view text);

}  // namespace tds_recorded
