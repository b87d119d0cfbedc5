// Faults planted at run time.
#include "planted_fault.h"

#include <cstdlib>

namespace tds_recorded {

namespace {

// The permission errors of the database engine (number, state, class, text), as the server
// writes them for a login without the right; the names in them are the usual ones.
struct Refusal {
  int32_t number;
  uint8_t state;
  uint8_t severity;
  const char* text;  // %s: the login (the server principal)
};

const Refusal kRefusals[] = {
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

bool whole_number(const std::string& text, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = strtol(text.c_str(), &end, 10);
  return *end == '\0' && *out >= 0;
}

}  // namespace

bool parse_planted_fault(const std::string& text, const std::string& login, PlantedFault* out,
                         std::string* error) {
  *error = "bad fault \"" + text + "\" (K:refuse:NUMBER, K:drop:ROWS or none)";
  if (text == "none") {
    *out = PlantedFault();
    return true;
  }
  size_t first = text.find(':');
  size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return false;
  std::string kind = text.substr(first + 1, second - first - 1);
  long value = 0;
  if (!whole_number(text.substr(0, first), &out->statement) || out->statement < 1 ||
      !whole_number(text.substr(second + 1), &value)) {
    return false;
  }
  if (kind == "drop") {
    out->kind = PlantedFault::Kind::drop;
    out->rows = value;
    return true;
  }
  if (kind != "refuse") return false;
  for (const Refusal& r : kRefusals) {
    if (r.number != value) continue;
    std::string words = r.text;
    size_t at = words.find("%s");
    if (at != std::string::npos) words.replace(at, 2, login);
    out->kind = PlantedFault::Kind::refuse;
    out->refusal = {r.number, r.state, r.severity, words};
    return true;
  }
  *error = "no text for the error " + std::to_string(value) + " in \"" + text + "\"";
  return false;
}

Block faulted_block(const Block& recorded, const PlantedFault& fault) {
  Block block;
  block.kind = recorded.kind;
  block.key = recorded.key;
  block.line = recorded.line;
  block.file = recorded.file;
  if (fault.kind == PlantedFault::Kind::drop) {
    block.steps = recorded.steps;
    block.faults = recorded.faults;
    block.faults.drop_after_rows = fault.rows;
    // "After R rows": the client has them all before its link fails, however few bytes they
    // fill.
    block.faults.rows_before_drop_sent = true;
    block.has_error = recorded.has_error;
    return block;
  }
  Step step;
  step.kind = Step::Kind::message;
  step.message = fault.refusal;
  block.steps.push_back(step);
  block.has_error = true;
  return block;
}

}  // namespace tds_recorded
