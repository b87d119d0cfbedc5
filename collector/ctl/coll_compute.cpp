// Column exits and math clauses. The routine table, the math options and the rules of which
// word may stand beside which in an expression are tables.
#include "coll_compute.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coll_chain.h"
#include "coll_clauses.h"
#include "ctl_scan.h"
#include "jmbutil.h"

const column_exit_routine column_exit_routines[COLUMN_EXIT_ROUTINE_COUNT] = {
    {"R_JUSTIFY", "r_justify", CXF_NONE}, {"L_JUSTIFY", "l_justify", CXF_NONE},
    {"MINUTES", "minutes", CXF_NONE},     {"SUBSTR", "substr", CXF_SUBSTR},
    {"CONCAT", "concat", CXF_CONCAT},     {"MINUTES2", "minutes2", CXF_NONE},
    {"TIMESTAMP", "timestamp", CXF_NONE},
};

namespace {

void put_name(char* field, const std::string& name) {
  std::memcpy(field, name.data(), name.size());
}

bool is_number() { return (parse_word.num_flags & PN_NUMBER) != 0; }

// The messages of one SUBSTR number.
struct SubstrNumber {
  const char* missing_id;
  const char* missing_text;
  const char* not_numeric_id;
  const char* excessive_id;
  const char* below_one_id;
};
constexpr SubstrNumber kSubstrNumbers[] = {
    {"pcl4125", "Missing numeric operand\n", "pcl4130", "pcl4135", "pcl4137"},
    {"pcl4150", "Missing second numeric operand\n", "pcl4155", "pcl4160", "pcl4165"},
};

bool substr_number(ClauseText& scan, char** at, const SubstrNumber& rules, const curs* cursor,
                   int16_t* out) {
  if (scan.Next(at) <= 0) {
    write_log('E', rules.missing_id, "%s", rules.missing_text);
    return false;
  }
  if (!is_number()) {
    write_log('E', rules.not_numeric_id, "Found non-numeric where number required\n");
    return false;
  }
  std::string word = ClauseText::Word();
  if (!word_fits(cursor, word, SUBSTR_NUMBER_MAX + 1)) return false;
  long n = std::strtol(word.c_str(), nullptr, 10);
  if (n > SUBSTR_MAX) {
    write_log('E', rules.excessive_id, "Numeric is excessive %d > %d\n", static_cast<int>(n),
              SUBSTR_MAX);
    return false;
  }
  if (n < 1) {
    write_log('E', rules.below_one_id, "Numeric is less than 1 %d\n", static_cast<int>(n));
    return false;
  }
  *out = static_cast<int16_t>(n);
  return true;
}

// "(" first "," second ")".
bool substr_parameters(ClauseText& scan, char** at, const curs* cursor, column_exit* exit) {
  if (scan.Next(at) <= 0 || ClauseText::Word() != "(") {
    write_log('E', "pcl4120", "Missing parenthesis\n");
    return false;
  }
  if (!substr_number(scan, at, kSubstrNumbers[0], cursor, &exit->first)) return false;
  int n = scan.Next(at);
  if (n <= 0 || (parse_word.flags & PW_COMMA) == 0) {
    write_log('E', n <= 0 ? "pcl4140" : "pcl4145", "Missing required comma\n");
    return false;
  }
  if (!substr_number(scan, at, kSubstrNumbers[1], cursor, &exit->second)) return false;
  if (exit->first + exit->second > SUBSTR_MAX)
    write_log('W', "pcl4170", "Numeric sum excessive %d\n", exit->first + exit->second);
  if (scan.Next(at) <= 0 || ClauseText::Word() != ")") {
    write_log('E', "pcl4175", "Missing ending parenthesis\n");
    return false;
  }
  return true;
}

// The exit joins the chain of its column, or starts a chain at the end of the list.
void attach_exit(curs* cursor, column_exit* exit) {
  for (column_exit* chain = cursor->column_exits; chain != nullptr; chain = chain->next) {
    if (std::memcmp(chain->column, exit->column, COMPUTE_NAME_SIZE) == 0) {
      column_exit** last = &chain->next_exit;
      while (*last != nullptr) last = &(*last)->next_exit;
      *last = exit;
      return;
    }
  }
  append_record(&cursor->column_exits, exit);
}

}  // namespace

int parse_column_exit(const char* value, curs* cursor) {
  ClauseText scan(value);
  char* at = scan.begin();
  if (scan.Next(&at) <= 0) {
    write_log('E', "pde4085", "Bad decode syntax : %s\n", value);
    return 1;
  }
  std::string column = ClauseText::Word();
  if (column.size() > COL_NAME_MAX) {
    write_log('E', "pcc4090", "Column name too long (%d) in %s\n",
              static_cast<int>(column.size()), value);
    return 1;
  }
  if (scan.Next(&at) <= 0) {
    write_log('E', "pde4095", "Bad decode syntax : %s\n", value);
    return 1;
  }
  std::string name = ClauseText::Word();
  if (name.size() > COLUMN_EXIT_ROUTINE_MAX) {
    write_log('E', "pcf4100", "Function name too long (%d) in %s\n",
              static_cast<int>(name.size()), value);
    return 1;
  }
  const column_exit_routine* routine = nullptr;
  for (const column_exit_routine& r : column_exit_routines)
    if (routine == nullptr && (name == r.upper || name == r.lower)) routine = &r;
  if (routine == nullptr) {
    write_log('E', "pcf4105", "Column exit routine name not known\n");
    return 1;
  }
  auto* cxl_ptr = new_record<column_exit>("sizeof(*cxl_ptr)");
  put_name(cxl_ptr->column, column);
  cxl_ptr->routine = routine;
  bool ok = true;
  if (routine->form == CXF_SUBSTR) {
    ok = substr_parameters(scan, &at, cursor, cxl_ptr);
  } else if (routine->form == CXF_CONCAT) {
    if (scan.Next(&at) <= 0) {
      write_log('E', "pcl4110", "Missing column name in concat\n");
      ok = false;
    } else if (parse_word.len > COL_NAME_MAX) {
      std::string from(parse_word.text, static_cast<size_t>(scan.end() - parse_word.text));
      from.resize(from.find_last_not_of(' ') + 1);
      write_log('E', "ccl4115", "Excessive length on %s\n", from.c_str());
      ok = false;
    } else {
      put_name(cxl_ptr->concat_column, ClauseText::Word());
    }
  }
  if (!ok) {
    MEM_FREE(cxl_ptr);
    return 1;
  }
  attach_exit(cursor, cxl_ptr);
  return 0;
}

namespace {

// A math option and what it does to the anchor; some take a number after them.
struct MathOption {
  const char* lower;
  const char* upper;
  const char* missing_id;  // null: no number follows
  const char* missing_text;
  bool decimals;  // the number is a count of decimals
  void (*apply)(math_anchor&, double);
};
constexpr MathOption kMathOptions[] = {
    {"decimal", "DECIMAL", "pma3370", "Decimal specified without value in %s\n", true,
     [](math_anchor& m, double v) { m.decimals = static_cast<int16_t>(v); }},
    {"noround", "NOROUND", nullptr, nullptr, false, [](math_anchor& m, double) { m.round = 0; }},
    {"round", "ROUND", nullptr, nullptr, false, [](math_anchor&, double) {}},
    {"initial", "INITIAL", "pma3375", "Initial specified without value in %s\n", false,
     [](math_anchor& m, double v) { m.initial = v; }},
    {"high", "HIGH", nullptr, nullptr, false, [](math_anchor& m, double) { m.high_low = 1; }},
    {"low", "LOW", nullptr, nullptr, false, [](math_anchor& m, double) { m.high_low = 2; }},
};
// The decimals of a rounding: at most this many are meaningful for a double.
constexpr int MATH_DECIMALS_MAX = 32767;

struct OneCharacterWord {
  char c;
  int16_t type;
  const char* label;
};
constexpr OneCharacterWord kOperatorWords[] = {
    {'(', MW_OPEN, ": Left Parenthesis"}, {')', MW_CLOSE, ": Right parenthesis"},
    {'+', MW_ADD, ": Addition"},          {'-', MW_SUBTRACT, ": Subtraction"},
    {'*', MW_MULTIPLY, ": Multiplicaton"}, {'/', MW_DIVIDE, ": Division"},
};

// Which word may stand before and after a word of each kind: bits of the word types, and
// bit 0 for none (the start or the end of the expression).
constexpr unsigned bit(int type) { return 1u << type; }
constexpr unsigned kNone = 1u;
constexpr unsigned kOperators = bit(MW_ADD) | bit(MW_SUBTRACT) | bit(MW_MULTIPLY) | bit(MW_DIVIDE);
constexpr unsigned kOperands = bit(MW_NAME) | bit(MW_CONSTANT);

struct SyntaxRule {
  unsigned kinds;  // the word types the rule is for
  unsigned before;
  const char* before_id;
  unsigned after;
  const char* after_id;
  const char* after_missing_id;  // null: the end may follow
};
constexpr SyntaxRule kSyntax[] = {
    {kOperands, kNone | kOperators | bit(MW_OPEN), "pma3460", kNone | kOperators | bit(MW_CLOSE),
     "pma3465", nullptr},
    {bit(MW_OPEN), kNone | bit(MW_OPEN) | bit(MW_CLOSE) | kOperators, "pma3420",
     bit(MW_OPEN) | kOperands, "pma3425", "pma3430"},
    {bit(MW_CLOSE), kNone | bit(MW_CLOSE) | kOperands, "pma3435",
     kNone | bit(MW_OPEN) | bit(MW_CLOSE) | kOperators, "pma3440", nullptr},
    {kOperators, kNone | bit(MW_CLOSE) | kOperands, "pma3445", bit(MW_OPEN) | kOperands,
     "pma3450", "pma3455"},
};

// The id of the first word that stands beside a word it may not; null when none does.
const char* syntax_fault(const math_anchor& m, int* word_no) {
  int before = 0;  // none
  int n = 0;
  for (const math_word* w = m.words; w != nullptr; w = w->next) {
    ++n;
    int after = w->next != nullptr ? w->next->type : 0;
    for (const SyntaxRule& rule : kSyntax) {
      if ((rule.kinds & bit(w->type)) == 0) continue;
      const char* id = nullptr;
      if ((rule.before & bit(before)) == 0)
        id = rule.before_id;
      else if (after == 0 && rule.after_missing_id != nullptr)
        id = rule.after_missing_id;
      else if ((rule.after & bit(after)) == 0)
        id = rule.after_id;
      if (id != nullptr) {
        *word_no = n;
        return id;
      }
    }
    before = w->type;
  }
  return nullptr;
}

void trace_math(const math_anchor& m) {
  write_log('T', "pma3395", "Math name = %s, Word count = %d\n", m.name, m.word_count);
  for (const math_word* w = m.words; w != nullptr; w = w->next) {
    if (w->type == MW_NAME) {
      write_log('T', "pma3405", "%s %s\n", w->text, ": name");
    } else if (w->type == MW_CONSTANT) {
      char label[64];
      std::snprintf(label, sizeof label, ": constant : %f", w->value);
      write_log('T', "pma3405", "%s %s\n", w->text, label);
    } else {
      for (const OneCharacterWord& o : kOperatorWords)
        if (o.type == w->type) write_log('T', "pma3405", "%s %s\n", w->text, o.label);
    }
  }
}

bool math_word_of(const curs* cursor, const std::string& word, char* text_end, math_word* w) {
  if (is_number()) {
    if (!word_fits(cursor, word, MATH_NUMBER_MAX + 1)) return false;
    w->type = MW_CONSTANT;
    w->value = std::strtod(word.c_str(), nullptr);
  } else if (word.size() == 1 && std::strchr("()+-*/", word[0]) != nullptr) {
    for (const OneCharacterWord& o : kOperatorWords)
      if (o.c == word[0]) w->type = o.type;
  } else if (word.size() > COL_NAME_MAX) {
    std::string from(parse_word.text, static_cast<size_t>(text_end - parse_word.text));
    from.resize(from.find_last_not_of(' ') + 1);
    write_log('E', "pma3390", "Word in math expression is too long : %s\n", from.c_str());
    return false;
  } else {
    w->type = MW_NAME;
  }
  put_name(w->text, word);
  return true;
}

}  // namespace

int parse_math(curs* cursor, const char* value) {
  auto* m_anch = new_record<math_anchor>("sizeof(*m_anch)");
  m_anch->decimals = 2;
  m_anch->round = 1;
  append_record(&cursor->maths, m_anch);
  math_anchor& m = *m_anch;

  ClauseText scan(value);
  char* at = scan.begin();
  int n = scan.Next(&at);
  std::string word = n > 0 ? ClauseText::Word() : std::string();
  for (; n > 0; n = scan.Next(&at), word = n > 0 ? ClauseText::Word() : std::string()) {
    const MathOption* option = nullptr;
    for (const MathOption& o : kMathOptions)
      if (word == o.lower || word == o.upper) option = &o;
    if (option == nullptr) break;
    double number = 0;
    if (option->missing_id != nullptr) {
      if (scan.Next(&at) <= 0 || !is_number()) {
        write_log('E', option->missing_id, option->missing_text, value);
        return 1;
      }
      std::string digits = ClauseText::Word();
      if (!word_fits(cursor, digits, MATH_NUMBER_MAX + 1)) return 1;
      number = std::strtod(digits.c_str(), nullptr);
      if (option->decimals && (number < 0 || number > MATH_DECIMALS_MAX)) {
        write_log('E', "pma3372", "Cursor (%s). Decimal %s is not within 0 and %d\n",
                  cursor->cur_name, digits.c_str(), MATH_DECIMALS_MAX);
        return 1;
      }
    }
    option->apply(m, number);
  }
  m.addend = m.round != 0 ? 0.5 * std::pow(0.1, m.decimals) : 0;

  if (n > 0) {
    if (word.size() > COL_NAME_MAX) {
      write_log('E', "pma3380", "Math name too long : %s\n", value);
      return 1;
    }
    for (const math_anchor* other = cursor->maths; other != nullptr; other = other->next) {
      if (other != m_anch && std::strcmp(other->name, word.c_str()) == 0) {
        write_log('E', "pma3385", "Duplicate use of math name %s\n", word.c_str());
        return 1;
      }
    }
    put_name(m.name, word);
  }
  int depth = 0;
  bool out_of_order = false;
  for (n = n > 0 ? scan.Next(&at) : 0; n != 0; n = scan.Next(&at)) {
    // The scanner refuses a ")" without its "(" (n < 0): the expression's own check says so.
    bool stray_close = n < 0 && parse_word.len == 1 && parse_word.text[0] == ')';
    if (n < 0 && !stray_close) {
      write_log('E', "pma3390", "Word in math expression is too long : %s\n", syntax_message);
      return 1;
    }
    auto* math_in = new_record<math_word>("sizeof(*math_in)");
    append_record(&m.words, math_in);
    ++m.word_count;
    if (!math_word_of(cursor, ClauseText::Word(), scan.end(), math_in)) return 1;
    if (math_in->type == MW_OPEN) {
      ++m.open_count;
      ++depth;
    } else if (math_in->type == MW_CLOSE && --depth < 0) {
      out_of_order = true;
    }
    if (stray_close) at = parse_word.text + 1;
  }
  if (cursor->tracem != 0) trace_math(m);
  if (out_of_order) {
    write_log('E', "pma3410", "Right paren out of order\n");
    return 1;
  }
  if (depth != 0) {
    write_log('E', "pma3415", "Parens don't balance in %s\n", value);
    return 1;
  }
  int word_no = 0;
  if (const char* id = syntax_fault(m, &word_no)) {
    write_log('E', id, "Bad math syntax starting at word %d in %s\n", word_no, value);
    return 1;
  }
  if (m.word_count > 0)
    m.math = static_cast<unsigned char*>(
        new_block(static_cast<size_t>(16 * m.word_count), "sizeof(*m_anch->math) * m_anch->word_count"));
  return 0;
}

void release_compute_records(const curs& c, RecordRelease& release) {
  release.AddList(c.column_exits, [&](column_exit* chain) {
    for (column_exit* e = chain->next_exit; e != nullptr && release.Add(e); e = e->next_exit) {
    }
  });
  release.AddList(c.maths, [&](math_anchor* m) {
    release.AddList(m->words);
    release.Add(m->math);
  });
}
