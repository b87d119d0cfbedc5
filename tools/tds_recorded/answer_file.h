// An answer file in memory: the login the server grants or refuses, and blocks of recorded
// answers, each keyed by a batch text, a LIKE pattern or a procedure name. The file is read
// whole at start; rows are encoded then, so that serving them is copying bytes.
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
  Message message;                 // info or error
  int32_t status = 0;              // return status
  uint16_t ordinal = 0;            // output parameter
  std::optional<Bytes> value;      // its bytes; none for NULL
};

struct Faults {
  long drop_after_rows = -1;  // close the connection once this many rows went
  double delay_seconds = 0;   // wait before answering (an attention ends the wait)
  size_t packet_bytes = 0;    // packets of this size instead of the negotiated one
};

struct Block {
  enum class Kind { sql, like, rpc };
  Kind kind = Kind::sql;
  std::string key;  // the folded text, the pattern, or the procedure name
  int line = 0;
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
