// Decode rules, their "and" parts and the iterate_where condition. The operators, and the
// messages that differ between a rule and an "and" part, are tables.
#include "coll_decode.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "coll_chain.h"
#include "coll_clauses.h"
#include "ctl_scan.h"
#include "jmbutil.h"

namespace {

struct DecodeOperator {
  const char* spelling;
  const char* other_spelling;  // null: one spelling
  int16_t code;
  bool in_part;  // also an operator of an "and" part
};
constexpr DecodeOperator kOperators[] = {
    {"=", nullptr, DO_EQUAL, true},         {">", nullptr, DO_GREATER, true},
    {"<", nullptr, DO_LESS, true},          {"&", nullptr, DO_AND_MASK, true},
    {">=", nullptr, DO_GREATER_EQUAL, true}, {"<=", nullptr, DO_LESS_EQUAL, true},
    {"~=", nullptr, DO_NOT_EQUAL, true},    {"in", "IN", DO_IN, false},
    {"NULL", "null", DO_NULL, false},       {"search", "SEARCH", DO_SEARCH, true},
    {"DEFAULT", "default", DO_DEFAULT, false},
};

// A refused operator is judged by its length: the id of that length.
struct OperatorRefusal {
  int length;
  const char* rule_id;
  const char* part_id;  // null: the part's id for any other length
};
constexpr OperatorRefusal kRefusals[] = {
    {1, "pde3760", "pde3915"}, {2, "pde3765", "pde3920"}, {4, "pde3755", nullptr},
    {6, "pde3770`", "pde3925"}, {7, "pde3750", nullptr},
};

// The messages of a name too long for its field.
struct NameRefusal {
  const char* id;
  const char* text;
};
constexpr NameRefusal kRuleName = {"pde3790", "Column name length excessive in %s\n"};
constexpr NameRefusal kPartName = {"pde3950", "Column name length excessive in %s\n"};
constexpr NameRefusal kReplacementName = {"pde3805",
                                          "Replacement Column name length excessive in %s\n"};

// What differs between the operand of a rule and that of an "and" part.
struct OperandRules {
  const char* operator_other_id;  // refused operator of another length, or none
  const char* missing_id;
  const char* mask_id;
  const NameRefusal& name;
  int number_max;
  bool part;
};

constexpr OperandRules kRuleOperand = {"pde3775", "pde3780", "pde3785", kRuleName,
                                       DECODE_NUMBER_MAX, false};
constexpr OperandRules kPartOperand = {"pde3930", "pde3940", "pde3945", kPartName,
                                       PART_NUMBER_MAX, true};

bool same(const std::string& word, const char* spelling) {
  return spelling != nullptr && word == spelling;
}

// The operator's code, or 0 after the message of its length.
int16_t decode_operator_of(int n, const std::string& word, const OperandRules& rules,
                           const char* text) {
  for (const DecodeOperator& op : kOperators)
    if ((op.in_part || !rules.part) && (same(word, op.spelling) || same(word, op.other_spelling)))
      return op.code;
  const char* id = rules.operator_other_id;
  for (const OperatorRefusal& r : kRefusals)
    if (n > 0 && r.length == n && (rules.part ? r.part_id : r.rule_id) != nullptr)
      id = rules.part ? r.part_id : r.rule_id;
  write_log('E', id, "Invalid decode operator in %s\n", text);
  return 0;
}

bool quoted(const std::string& word) {
  return word.size() >= 2 && (word.front() == '\'' || word.front() == '"') &&
         word.back() == word.front();
}

// An operand or a replacement word as scanned.
struct Value {
  int16_t type = DV_NONE;
  double num = 0;
  int64_t mask = 0;
  int16_t ll = 0;
  std::string text;    // a number's digits or a text without its quotes
  std::string column;  // a name
};

// A number, a quoted text or a name, each within the room it is written to.
bool classify(const curs* cursor, const std::string& word, int number_max, int16_t name_type,
              const NameRefusal& refusal, const char* text, Value* v) {
  if ((parse_word.num_flags & PN_NUMBER) != 0) {
    if (!word_fits(cursor, word, number_max + 1)) return false;
    v->type = DV_NUMBER;
    v->num = std::strtod(word.c_str(), nullptr);
    v->text = word;
    v->ll = static_cast<int16_t>(word.size());
    return true;
  }
  if (quoted(word)) {
    std::string inside = word.substr(1, word.size() - 2);
    if (!word_fits(cursor, inside, OPERANDLL + 1)) return false;
    v->type = DV_TEXT;
    v->text = inside;
    v->ll = static_cast<int16_t>(inside.size());
    return true;
  }
  if (word.size() > COL_NAME_MAX) {
    write_log('E', refusal.id, refusal.text, text);
    return false;
  }
  v->type = name_type;
  v->column = word;
  return true;
}

// The next word of [*at, end), *at past it.
int scan_next(char** at, char* end) {
  int n = next_word(*at, end);
  if (n > 0) *at = parse_word.text + parse_word.len;
  return n;
}

// The operand after the operator op.
bool parse_operand(char** at, char* end, int16_t op, const OperandRules& rules,
                   const curs* cursor, const char* text, Value* v) {
  if (scan_next(at, end) <= 0) {
    write_log('E', rules.missing_id, "Invalid text after operator in %s\n", text);
    return false;
  }
  std::string word = ClauseText::Word();
  if (op == DO_AND_MASK) {
    if ((parse_word.num_flags & PN_NUMBER) == 0) {
      write_log('E', rules.mask_id, "And operator (&) requires numeric constant\n");
      return false;
    }
    if (!word_fits(cursor, word, rules.number_max + 1)) return false;
    const char* digits = word.c_str();
    while (*digits == ' ') ++digits;
    v->type = DV_NUMBER;
    v->mask = std::strtoll(digits, nullptr, 10);
    v->ll = rules.part ? 0 : static_cast<int16_t>(word.size());
    return true;
  }
  return classify(cursor, word, rules.number_max, op == DO_IN ? DV_IN_LIST : DV_COLUMN,
                  rules.name, text, v);
}

// A number right-aligned in the half, a text left-aligned.
void place(char* half, const Value& v) {
  if (v.text.empty()) return;
  if (v.type == DV_NUMBER)
    std::memcpy(half + OPERANDLL - v.text.size(), v.text.data(), v.text.size());
  else
    std::memcpy(half, v.text.data(), v.text.size());
}

void put_name(char* field, const std::string& name) {
  std::memcpy(field, name.data(), name.size());
}

void free_parts(part* first) {
  while (first != nullptr) {
    part* next = first->next;
    MEM_FREE(first->operand);
    MEM_FREE(first);
    first = next;
  }
}

void trace_rule(const decode_op& op) {
  write_log('T', "pde3810", "Decode_op->operatr = %d\n", op.operatr);
  write_log('T', "pde3815", "Decode_op->operand_type = %d\n", op.operand_type);
  write_log('T', "pde3820", "Decode_op->op_num = %f\n", op.op_num);
  write_log('T', "pde3825", "Decode_op->operand_ll = %d\n", op.operand_ll);
  // Printed from the area itself: no copy that a long operand could overrun.
  if (op.operand_ll == 0)
    write_log('T', "pde3835", "No operand\n");
  else
    write_log('T', "pde3830", "Decode_op->operator = %.*s\n", op.operand_ll,
              op.operand != nullptr ? op.operand : op.area);
  write_log('T', "pde3835", "Decode_op->operand_column = %s\n", op.operand_column);
  write_log('T', "pde3840", "Decode_op->replacement_type = %d\n", op.replacement_type);
  write_log('T', "pde3845", "Decode_op->replacement_ll = %d\n", op.replacement_ll);
  if (op.replacement_ll == 0)
    write_log('T', "pde3855", "No replacement\n");
  else
    write_log('T', "pde3850", "Decode_op->replacement = %.*s\n", op.replacement_ll,
              op.replacement);
  write_log('T', "pde3860", "Decode_op->replacement_column = %s\n", op.replacement_column);
  if (op.and_parts != nullptr)
    write_log('T', "pde3865", "Has and text\n");
  else
    write_log('T', "pde3870", "Has no and text\n");
  write_log('T', "pde3875", "Decode_op->curslist = %d\n", op.curslist != nullptr ? 1 : 0);
}

// The rule joins the decode of its column, or starts one at the end of the list.
void attach_rule(curs* cursor, const std::string& column, decode_op* op) {
  char name[DECODE_NAME_SIZE] = {};
  put_name(name, column);
  for (decode* d = cursor->decodes; d != nullptr; d = d->next) {
    if (std::memcmp(d->column, name, DECODE_NAME_SIZE) == 0) {
      append_record(&d->ops, op);
      return;
    }
  }
  auto* d = new_record<decode>("sizeof(*decode)");
  std::memcpy(d->column, name, DECODE_NAME_SIZE);
  d->ops = op;
  append_record(&cursor->decodes, d);
}

}  // namespace

char* parse_decode_part(part** parts, char* text, char* end, const curs* cursor) {
  auto* p = new_record<part>("sizeof(*part)");
  std::string from(text, static_cast<size_t>(end - text));
  from.resize(from.find_last_not_of(' ') + 1);
  char* at = text;
  int n = scan_next(&at, end);
  int16_t op = decode_operator_of(n, n > 0 ? ClauseText::Word() : std::string(), kPartOperand,
                                  from.c_str());
  Value v;
  if (op == 0 || !parse_operand(&at, end, op, kPartOperand, cursor, from.c_str(), &v)) {
    MEM_FREE(p);
    return nullptr;
  }
  p->operatr = op;
  p->operand_type = v.type;
  p->op_num = v.num;
  p->operand_ll = v.ll;
  p->and_mask = v.mask;
  put_name(p->operand_column, v.column);
  p->operand = static_cast<char*>(new_block(OPERANDLL, "OPERANDLL"));
  std::memset(p->operand, ' ', OPERANDLL);
  place(p->operand, v);
  append_record(parts, p);
  return at;
}

int parse_decode(curs* cursor, const char* text) {
  ClauseText scan(text);
  char* at = scan.begin();
  if (scan.Next(&at) <= 0) {
    write_log('E', "pde3740", "Bad decode syntax : %s\n", text);
    return 1;
  }
  std::string column = ClauseText::Word();
  if (column.size() > COL_NAME_MAX) {
    write_log('E', "pde3745", "Column name too long (%d) in %s\n", static_cast<int>(column.size()),
              text);
    return 1;
  }
  int n = scan.Next(&at);
  int16_t op = decode_operator_of(n, n > 0 ? ClauseText::Word() : std::string(), kRuleOperand,
                                  text);
  if (op == 0) return 1;
  Value operand;
  Value replacement;
  part* parts = nullptr;
  bool run = false;
  if (op == DO_NULL || op == DO_DEFAULT) {
    // The word after the operator is the replacement; the rule has no operand.
    if (!parse_operand(&at, scan.end(), op, kRuleOperand, cursor, text, &replacement)) return 1;
  } else {
    if (!parse_operand(&at, scan.end(), op, kRuleOperand, cursor, text, &operand)) return 1;
    int w;
    for (;;) {
      w = scan.Next(&at);
      std::string word = w > 0 ? ClauseText::Word() : std::string();
      if (word != "and" && word != "AND") break;
      at = parse_decode_part(&parts, at, scan.end(), cursor);
      if (at == nullptr) {
        free_parts(parts);
        return 1;
      }
    }
    std::string separator = w > 0 ? ClauseText::Word() : std::string();
    run = separator == "run" || separator == "RUN";
    if (w <= 0 || (!run && (parse_word.flags & PW_COMMA) == 0)) {
      write_log('E', w <= 0 ? "pde3795" : "pde3800", "Bad decode syntax : %s\n", text);
      free_parts(parts);
      return 1;
    }
    if (scan.Next(&at) > 0) {
      if (!classify(cursor, ClauseText::Word(), DECODE_NUMBER_MAX, run ? DV_CURSOR : DV_COLUMN,
                    kReplacementName, text, &replacement)) {
        free_parts(parts);
        return 1;
      }
    } else {
      replacement.type = run ? DV_CURSOR : DV_COLUMN;
    }
  }

  char* area = static_cast<char*>(new_block(OPERANDLL * 2, "OPERANDLL * 2"));
  std::memset(area, ' ', OPERANDLL * 2);
  place(area, operand);
  place(area + OPERANDLL, replacement);
  auto* decode_op_ptr = new_record<decode_op>("sizeof(*decode_op)");
  decode_op& r = *decode_op_ptr;
  r.area = area;
  r.operatr = op;
  r.operand_type = operand.type;
  r.op_num = operand.num;
  r.operand_ll = operand.ll;
  bool has_operand = op != DO_AND_MASK && op != DO_NULL && op != DO_DEFAULT;
  r.operand = has_operand ? area : nullptr;
  put_name(r.operand_column, operand.column);
  r.replacement_type = replacement.type;
  r.replacement_ll = replacement.ll;
  r.replacement = area + OPERANDLL;
  put_name(r.replacement_column, replacement.column);
  r.and_parts = parts;
  r.and_mask = operand.mask;
  if (cursor->traced != 0) trace_rule(r);
  attach_rule(cursor, column, decode_op_ptr);
  return 0;
}

int parse_iterate_where(const char* value, curs* cursor) {
  if (cursor->iterate_where != nullptr) {
    write_log('E', "pit4475", "Only one ITERATE_WHERE allowed per cursor\n");
    return 1;
  }
  std::string text = std::string(value) + LOAD_TEXT_TAIL;
  // The condition is no decode of the cursor: the cursor's own are set aside meanwhile.
  decode* own = cursor->decodes;
  cursor->decodes = nullptr;
  int result = parse_decode(cursor, text.c_str());
  decode* condition = cursor->decodes;
  cursor->decodes = own;
  if (result != 0) return 1;
  auto* i_ptr = new_record<iterate_where_rec>("sizeof(*i_ptr)");
  i_ptr->condition = condition;
  cursor->iterate_where = i_ptr;
  return 0;
}

namespace {

void release_decodes(decode* first, RecordRelease& release) {
  release.AddList(first, [&](decode* d) {
    release.AddList(d->ops, [&](decode_op* op) {
      release.Add(op->area);
      release.AddList(op->and_parts, [&](part* p) { release.Add(p->operand); });
    });
  });
}

}  // namespace

void release_decode_records(const curs& c, RecordRelease& release) {
  release_decodes(c.decodes, release);
  release.AddList(static_cast<scheduled_cursor*>(c.scheduled));
  release.AddList(c.iterate_where,
                  [&](iterate_where_rec* w) { release_decodes(w->condition, release); });
  release.AddList(c.loads, [&](load* l) {
    release.Add(l->source);
    release_decodes(l->where_decode, release);
  });
}
