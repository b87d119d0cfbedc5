// A client's request taken apart: the text of a SQL batch, or a procedure call with its name
// (or the number of a system procedure) and its parameters read back as text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wire.h"

namespace tds_recorded {

struct Parameter {
  std::string name;
  std::string type;                  // as the journal names it
  bool output = false;
  std::optional<std::string> value;  // none for NULL
};

struct Request {
  enum class Kind { sql, rpc };
  Kind kind = Kind::sql;
  std::string text;       // the batch, or the statement an sp_executesql or sp_prepexec runs
  std::string procedure;  // by name, or the system procedure's name for its number
  int procedure_id = 0;   // the number of a call by number
  std::vector<Parameter> parameters;
  bool complete = true;   // false when a parameter could not be read (the rest are left out)
};

// Numbers of the system procedures this server knows by number.
constexpr int kSpExecuteSql = 10;
constexpr int kSpPrepExec = 13;
constexpr int kSpUnprepare = 15;

bool read_sql_batch(const Bytes& message, Request* out);
bool read_rpc(const Bytes& message, Request* out);

}  // namespace tds_recorded
