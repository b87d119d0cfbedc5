// The evaluation file: "eval" statements open entries, the other keywords fill them, and an
// entry that is complete at the next "eval" or "end" joins its cursor's evaluations.
#include <cstdlib>
#include <cstring>
#include <string>

#include "coll_chain.h"
#include "coll_eval.h"
#include "coll_seams.h"
#include "ctl_read.h"
#include "ctl_scan.h"
#include "jmbcoll.h"
#include "jmblex.h"
#include "jmbutil.h"

namespace {

bool echo_switch() { return option_echo != 0; }
constexpr ctl_file_rules kEvalFile = {"eval", 255, echo_switch, "pev1250", nullptr};

constexpr int EVAL_NAME_MAX = EVAL_NAME_SIZE - 1;
constexpr int EVAL_COLUMN_MAX = 32;

struct Keyword {
  const char* lower;
  const char* upper;
  int code;
};
constexpr Keyword kKeywords[] = {
    {"eval", "EVAL", EK_EVAL},         {"value", "VALUE", EK_VALUE},
    {"cursor", "CURSOR", EK_CURSOR},   {"column", "COLUMN", EK_COLUMN},
    {"operator", "OPERATOR", EK_OPERATOR}, {"name", "NAME", EK_NAME},
    {"end", "END", EK_END},
};

struct FunctionPrefix {
  const char* upper;
  const char* lower;
  int32_t function;
};
constexpr FunctionPrefix kPrefixes[] = {
    {"MIN!", "min!", EF_MIN},   {"MAX!", "max!", EF_MAX},       {"AVG!", "avg!", EF_AVG},
    {"WAVG!", "wavg!", EF_WAVG}, {"TREND!", "trend!", EF_TREND}, {"SUM!", "sum!", EF_SUM},
    {"HW!", "hw!", EF_HW},      {"LW!", "lw!", EF_LW},         {"COUNT!", "count!", EF_COUNT},
};

struct EvalParse {
  eval_entry* open = nullptr;  // the entry being filled
  bool error = false;
  bool first = true;
  int32_t sequence = 0;
};

void free_entry(eval_entry* e) {
  if (e == nullptr) return;
  MEM_FREE(e->value_text);
  MEM_FREE(e);
}

// The checks of a completed entry: 0, 1 (an error marked) or -1 (the parse ends).
int check_entry(const eval_entry& e) {
  int result = 0;
  if (e.name[0] == '\0') {
    write_log('E', "pev1275", "No Evaluation name\n");
    result = 1;
  }
  if (e.cursor_name[0] == '\0') {
    write_log('E', "pev1280", "No Cursor name\n");
    result = 1;
  }
  if (e.less == 0 && e.equal == 0 && e.greater == 0) {
    write_log('E', "pev1285", "No Operator\n");
    result = 1;
  }
  if (e.value_form == EV_NONE) {
    write_log('E', "pev1290", "No Value specified\n");
    result = 1;
  }
  if (e.column_name[0] == '\0') {
    write_log('E', "pev1295", "No Column name\n");
    return -1;
  }
  return result;
}

// The open entry joins its cursor's list (newest first): 0, or -1 when the parse ends.
int complete_entry(EvalParse& p) {
  eval_entry* e = p.open;
  p.open = nullptr;
  if (e == nullptr) return 0;
  int checked = check_entry(*e);
  if (checked != 0) {
    free_entry(e);
    p.error = true;
    return checked < 0 ? -1 : 0;
  }
  e->sequence = ++p.sequence;
  curs* c = find_cursor(e->cursor_name);
  if (c == nullptr) {
    write_log('E', "pev1230", "Cursor named %s not found\n", e->cursor_name);
    p.error = true;
    free_entry(e);
    return 0;
  }
  e->next = c->evals;
  c->evals = e;
  return 0;
}

std::string current_word() { return std::string(parse_word.text, static_cast<size_t>(parse_word.len)); }

// The value word: a number when the scanner read one; the text without its quotes.
void value_word(eval_entry& e) {
  std::string word = current_word();
  if ((parse_word.num_flags & PN_NUMBER) != 0) {
    e.value_form = EV_NUMBER;
    e.value_number = std::strtod(word.c_str(), nullptr);
  } else {
    e.value_form = EV_TEXT;
  }
  if (!word.empty() && (word[0] == '\'' || word[0] == '"')) {
    char quote = word[0];
    word.erase(0, 1);
    if (!word.empty() && word.back() == quote) word.pop_back();
  }
  MEM_FREE(e.value_text);
  e.value_text = static_cast<char*>(new_block(word.size() + 1, "len + 1"));
  std::memcpy(e.value_text, word.c_str(), word.size());
  e.value_length = static_cast<int16_t>(word.size());
}

// false: the statement ends after the word's error.
bool cursor_word(eval_entry& e) {
  if (e.cursor_name[0] != '\0') {
    write_log('E', "pev1355", "Duplicate Cursor Name\n");
    return false;
  }
  if (parse_word.len > CURSOR_NAME_MAX) {
    write_log('E', "pev1360", "Excessive length on Cursor Name\n");
    return false;
  }
  copy_text(e.cursor_name, sizeof e.cursor_name, current_word().c_str());
  return true;
}

bool column_word(eval_entry& e) {
  if (e.column_name[0] != '\0') {
    write_log('E', "pev1365", "Duplicate Column Name %s\n", e.column_name);
    return false;
  }
  std::string word = current_word();
  for (const FunctionPrefix& f : kPrefixes) {
    size_t n = std::strlen(f.upper);
    if (word.compare(0, n, f.upper) == 0 || word.compare(0, n, f.lower) == 0) {
      // The function belongs to this evaluation only: no cursor's flags change with it.
      e.function = f.function;
      word.erase(0, n);
      break;
    }
  }
  if (static_cast<int>(word.size()) > EVAL_COLUMN_MAX) {
    write_log('E', "pev1370", "Column Name too long\n");
    return false;
  }
  copy_text(e.column_name, sizeof e.column_name, word.c_str());
  e.column_length = static_cast<int16_t>(word.size());
  return true;
}

bool set_operator_flag(eval_entry& e, char c) {
  switch (c) {
    case '<':
      e.less = 1;
      return true;
    case '=':
      e.equal = 1;
      return true;
    case '>':
      e.greater = 1;
      return true;
    default:
      return false;
  }
}

bool operator_word(eval_entry& e) {
  const char* w = parse_word.text;
  const char* id = nullptr;
  if (parse_word.len == 1) {
    if (!set_operator_flag(e, w[0])) id = "pev1320";
  } else if (parse_word.len == 2) {
    if (!set_operator_flag(e, w[0]))
      id = "pev1325";
    else if (!set_operator_flag(e, w[1]))
      id = "pev1330";
  } else {
    id = "pev1335";
  }
  if (id == nullptr) return true;
  write_log('E', id, "Invalid operator\n");
  return false;
}

bool name_word(eval_entry& e) {
  if (e.name[0] != '\0') {
    write_log('E', "pev1310", "Duplicate evaluation name\n");
    return false;
  }
  if (parse_word.len > EVAL_NAME_MAX) {
    write_log('E', "pev1315", "Excessive length on evaluation name\n");
    return false;
  }
  copy_text(e.name, sizeof e.name, current_word().c_str());
  return true;
}

// The words of a value, cursor, column, operator or name statement.
void argument_words(EvalParse& p, int code) {
  eval_entry& e = *p.open;
  for (;;) {
    int n = next_word(stmt_cursor, stmt_end);
    if (n < 0) {
      write_log('E', "pev1305", "Parsing failed : %s\n", syntax_message);
      p.error = true;
      return;
    }
    if (n == 0) return;
    bool ok = true;
    switch (code) {
      case EK_VALUE:
        value_word(e);
        break;
      case EK_CURSOR:
        ok = cursor_word(e);
        break;
      case EK_COLUMN:
        ok = column_word(e);
        break;
      case EK_OPERATOR:
        ok = operator_word(e);
        break;
      case EK_NAME:
        ok = name_word(e);
        break;
      default:
        break;
    }
    skip_word();
    if (!ok) {
      p.error = true;
      return;
    }
  }
}

enum class Step { go_on, end, fail };

// "eval" and "end": the open entry completed, a new one opened with the statement's name.
Step open_entry(EvalParse& p) {
  if (complete_entry(p) != 0) return Step::fail;
  p.open = new_record<eval_entry>("sizeof(*e_ptr)");
  int n = next_word(stmt_cursor, stmt_end);
  if (n <= 0) return Step::end;
  if (n > EVAL_NAME_MAX) {
    write_log('E', "pev1300", "Evaluation name %s exceeds 35 characters\n", current_word().c_str());
    return Step::fail;
  }
  copy_text(p.open->name, sizeof p.open->name, current_word().c_str());
  skip_word();
  return Step::go_on;
}

Step statement(EvalParse& p) {
  paren_depth = 0;
  int n = next_word(stmt_cursor, stmt_end);
  if (n < 0) {
    write_log('E', "pev1255", "Parsing failed : %s\n", syntax_message);
    return Step::fail;
  }
  if (n == 0) return Step::go_on;
  std::string word = current_word();
  skip_word();
  int code = eval_keyword(word.c_str(), n);
  if (code == 0) {
    write_log('E', "pev1260", "Unknown keyword (%s)\n", word.c_str());
    return Step::fail;
  }
  if (p.first && code != EK_EVAL) {
    write_log('E', code == EK_NAME ? "pev1270" : "pev1265", "First word must be 'eval'\n");
    return Step::fail;
  }
  p.first = false;
  if (code == EK_EVAL || code == EK_END) return open_entry(p);
  if (p.error || p.open == nullptr) return Step::go_on;
  argument_words(p, code);
  if (paren_depth != 0) {
    write_log('E', "pev1375", "Parentheses do not balance\n");
    return Step::fail;
  }
  return Step::go_on;
}

// Versions chosen later must go on being evaluated: each takes the slot's list.
void share_with_versions() {
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    curs* start = c->vers_list;
    if (start == nullptr || start == c) continue;
    curs* v = start;
    do {
      v->evals = c->evals;
      v = v->vers_list;
    } while (v != nullptr && v != start);
  }
}

}  // namespace

int eval_keyword(const char* word, int length) {
  if (word == nullptr || length <= 0) return 0;
  for (const Keyword& k : kKeywords) {
    if (static_cast<size_t>(length) != std::strlen(k.lower)) continue;
    if (std::strncmp(word, k.lower, static_cast<size_t>(length)) == 0 ||
        std::strncmp(word, k.upper, static_cast<size_t>(length)) == 0)
      return k.code;
  }
  return 0;
}

int parse_eval_ctl() {
  FILE* file = find_ctl_file("eval");
  if (file == nullptr) return 1;
  EvalParse p;
  StatementReader reader(file, kEvalFile);
  Step step = Step::go_on;
  while (step == Step::go_on && reader.NextToParse(&p.error)) step = statement(p);
  std::fclose(file);
  // An entry no "eval" or "end" statement completed joins no cursor.
  free_entry(p.open);
  share_with_versions();
  return step == Step::fail || p.error ? 1 : 0;
}
