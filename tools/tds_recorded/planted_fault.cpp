// Faults planted at run time.
#include "planted_fault.h"

#include <cstdlib>
#include <vector>

namespace tds_recorded {

namespace {

// Errors of the database engine (number, state, class, text) as the server writes them; the
// names in them are the usual ones.
struct ServerError {
  int32_t number;
  uint8_t state;
  uint8_t severity;
  const char* text;  // %s: the login (the server principal)
};

// The permission errors a login without the right meets.
const ServerError kRefusals[] = {
    {229, 5, 14,
     "The SELECT permission was denied on the object 'sysjobhistory', database 'msdb', schema "
     "'dbo'."},
    {297, 1, 16, "The user does not have permission to perform this action."},
    {300, 1, 14, "VIEW SERVER STATE permission was denied on object 'server', database 'master'."},
    {916, 1, 14,
     "The server principal \"%s\" is not able to access the database \"model\" under the current "
     "security context."},
    {2571, 3, 14, "User 'guest' does not have permission to run DBCC OPENTRAN."},
    {8189, 6, 14, "You do not have permission to run 'SP_REPLCOUNTERS'."},
    {15247, 1, 16, "User does not have permission to perform this action."},
};

// The errors that end a statement inside its answer, the link and the login sound.
const ServerError kStatementErrors[] = {
    {1205, 51, 13,
     "Transaction (Process ID 52) was deadlocked on lock resources with another process and has "
     "been chosen as the deadlock victim. Rerun the transaction."},
    {1222, 51, 16, "Lock request time out period exceeded."},
    {8115, 8, 16, "Arithmetic overflow error converting expression to data type int."},
};

// What DBCC says where it has no rows to show.
const Message kInformation[] = {
    {7969, 1, 10, "No active open transactions."},
    {2528, 1, 10,
     "DBCC execution completed. If DBCC printed error messages, contact your system "
     "administrator."},
};

bool whole_number(const std::string& text, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = strtol(text.c_str(), &end, 10);
  return *end == '\0' && *out >= 0;
}

template <size_t N>
bool find_error(const ServerError (&table)[N], long number, const std::string& login,
                Message* out) {
  for (const ServerError& e : table) {
    if (e.number != number) continue;
    std::string words = e.text;
    size_t at = words.find("%s");
    if (at != std::string::npos) words.replace(at, 2, login);
    *out = {e.number, e.state, e.severity, words};
    return true;
  }
  return false;
}

std::vector<std::string> parts_of(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(':', from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

Step message_step(const Message& m) {
  Step step;
  step.kind = Step::Kind::message;
  step.message = m;
  return step;
}

}  // namespace

const char* planted_fault_word(PlantedFault::Kind kind) {
  switch (kind) {
    case PlantedFault::Kind::refuse: return "refuse";
    case PlantedFault::Kind::drop: return "drop";
    case PlantedFault::Kind::error: return "error";
    case PlantedFault::Kind::error_after: return "error-after";
    case PlantedFault::Kind::info: return "info";
    case PlantedFault::Kind::none: break;
  }
  return "none";
}

bool parse_planted_fault(const std::string& text, const std::string& login, PlantedFault* out,
                         std::string* error) {
  *error = "bad fault \"" + text +
           "\" (K:refuse:NUMBER, K:drop:ROWS, K:error:NUMBER:ROWS, K:error-after:NUMBER:ROWS, "
           "K:info or none)";
  *out = PlantedFault();
  if (text == "none") return true;
  std::vector<std::string> parts = parts_of(text);
  if (parts.size() < 2 || !whole_number(parts[0], &out->statement) || out->statement < 1)
    return false;
  const std::string& kind = parts[1];
  std::vector<long> values;
  for (size_t i = 2; i < parts.size(); ++i) {
    long v = 0;
    if (!whole_number(parts[i], &v)) return false;
    values.push_back(v);
  }
  if (kind == "info" && values.empty()) {
    out->kind = PlantedFault::Kind::info;
    return true;
  }
  if (kind == "drop" && values.size() == 1) {
    out->kind = PlantedFault::Kind::drop;
    out->rows = values[0];
    return true;
  }
  bool refuse = kind == "refuse" && values.size() == 1;
  bool cut = (kind == "error" || kind == "error-after") && values.size() == 2;
  if (!refuse && !cut) return false;
  bool known = refuse ? find_error(kRefusals, values[0], login, &out->message)
                      : find_error(kStatementErrors, values[0], login, &out->message);
  if (!known) {
    *error = "no text for the error " + std::to_string(values[0]) + " in \"" + text + "\"";
    return false;
  }
  out->kind = refuse             ? PlantedFault::Kind::refuse
              : kind == "error" ? PlantedFault::Kind::error
                                : PlantedFault::Kind::error_after;
  if (cut) out->rows = values[1];
  return true;
}

long recorded_rows(const Block& block) {
  long rows = 0;
  for (const Step& s : block.steps)
    if (s.kind == Step::Kind::result_set) rows += static_cast<long>(s.rows.size());
  return rows;
}

Block faulted_block(const Block& recorded, const PlantedFault& fault) {
  Block block;
  block.kind = recorded.kind;
  block.key = recorded.key;
  block.line = recorded.line;
  block.file = recorded.file;
  switch (fault.kind) {
    case PlantedFault::Kind::drop:
      block.steps = recorded.steps;
      block.faults = recorded.faults;
      block.faults.drop_after_rows = fault.rows;
      // "After R rows": the client has them all before its link fails, however few bytes they
      // fill.
      block.faults.rows_before_drop_sent = true;
      block.has_error = recorded.has_error;
      return block;
    case PlantedFault::Kind::error:
    case PlantedFault::Kind::error_after:
      // What came before the first result set, that set's first R rows, then the error: inside
      // the set, or after its end.
      for (const Step& s : recorded.steps) {
        if (s.kind == Step::Kind::return_status || s.kind == Step::Kind::return_value) continue;
        block.steps.push_back(s);
        if (s.kind != Step::Kind::result_set) continue;
        Step& cut = block.steps.back();
        if (static_cast<long>(cut.rows.size()) > fault.rows) cut.rows.resize(static_cast<size_t>(fault.rows));
        cut.closed = fault.kind == PlantedFault::Kind::error_after;
        break;
      }
      block.steps.push_back(message_step(fault.message));
      block.has_error = true;
      return block;
    case PlantedFault::Kind::info:
      for (const Message& m : kInformation) block.steps.push_back(message_step(m));
      return block;
    case PlantedFault::Kind::refuse:
    case PlantedFault::Kind::none:
      break;
  }
  block.steps.push_back(message_step(fault.message));
  block.has_error = true;
  return block;
}

}  // namespace tds_recorded
