// The recorded answers as the sweep sees them.
#include "sweep_answers.h"

#include <cctype>

#include "answer_file.h"
#include "planted_fault.h"

namespace sweep {

namespace {

bool word_character(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// True when the text holds the word (no letter, digit or '_' either side), in any case.
bool has_word(const std::string& text, const std::string& word) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
    bool before = at > 0 && word_character(lower[at - 1]);
    bool after = at + word.size() < lower.size() && word_character(lower[at + word.size()]);
    if (!before && !after) return true;
  }
  return false;
}

// A batch that begins with a procedure's name calls it, as EXEC does.
bool begins_with_procedure(const std::string& text) {
  size_t at = text.find_first_not_of(' ');
  return at != std::string::npos &&
         (text.compare(at, 3, "sp_") == 0 || text.compare(at, 3, "xp_") == 0);
}

}  // namespace

bool recorded_answers(const std::string& answer_file, std::map<std::string, Recorded>* out,
                      std::string* error) {
  tds_recorded::Script script;
  if (!tds_recorded::read_answer_file(answer_file, &script, error)) return false;
  for (const tds_recorded::Block& b : script.blocks) {
    Recorded r;
    r.rows = tds_recorded::recorded_rows(b);
    r.messages_alone = b.kind == tds_recorded::Block::Kind::rpc || has_word(b.key, "dbcc") ||
                       has_word(b.key, "exec") || has_word(b.key, "execute") ||
                       begins_with_procedure(b.key);
    // As sweep::statements names it: the answer's line, and the included file it comes from.
    std::string entry = std::to_string(b.line);
    if (!b.file.empty()) entry += " \"file\":\"" + b.file + "\"";
    (*out)[entry] = r;
  }
  return true;
}

}  // namespace sweep
