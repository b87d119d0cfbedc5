// The table-driven lexer of the expression language: a classifier gives every character one of
// 13 classes; the outer machine reads parentheses, operators and operands, the inner machine
// one operand (name, qualified column, function call, number or string).
#include "jmblex.h"

#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "jmbutil.h"

// State of one machine run. A nested run gets a LexRun of its own, with its own base, lexemes and
// parenthesis depth; only its lexemes and its stopping place come back to the outer run.
struct LexRun {
  LexClassifier classify;
  const char* base;
  long at;  // may stand one before base: the next step advances first
  Lexeme* lexemes;
  int count;
  int depth;
  // Class of the current character, or kAfterUnary, which take_unary puts here in its place.
  int cls;
  // Name read by inner_name when a period or parenthesis follows; inner_column or inner_function
  // takes it up in the next step.
  char pending[TERM_TEXT_LENGTH + 1];

  const char* Here() const { return base + at; }
  int ClassAt(long i) const { return classify(base + i); }
};

namespace {

constexpr int kEnd = 9;
constexpr int kBlank = 7;
constexpr int kComma = 10;
// No character has this class: it only steers the matrix from state 6 to state 5 after a unary
// operator.
constexpr int kAfterUnary = 11;

int fail(const char* id, const char* text) {
  write_log('E', id, "%s", text);
  return -1;
}

int emit(LexRun& run, Lexeme lexeme, const char* too_long_id) {
  // The end marker counts too, so an expression has at most 1999 lexemes before its null.
  if (run.count + 1 > MAX_LEXEMES) return fail(too_long_id, "Expression is too long\n");
  run.lexemes[run.count++] = lexeme;
  return 0;
}

int append(LexRun& run, const Lexeme* lexemes, int count, const char* too_long_id) {
  if (run.count + count > MAX_LEXEMES) return fail(too_long_id, "Expression is too long\n");
  for (int i = 0; i < count; ++i) run.lexemes[run.count++] = lexemes[i];
  return 0;
}

// The end of the run of characters from `from` whose class is one of `classes`.
long run_end(const LexRun& run, long from, std::initializer_list<int> classes) {
  // The scan has no bound of its own: it stops at the terminating zero because no caller lists the
  // end class.
  long i = from;
  for (;;) {
    int c = run.ClassAt(i);
    bool in = false;
    for (int k : classes) in = in || c == k;
    if (!in) return i;
    ++i;
  }
}

// The entry named by the word (ignoring case) that the filter accepts.
template <typename Filter>
const OperatorEntry* find_operator(const char* word, size_t length, Filter accept) {
  // Comparing the length as well keeps a word from matching a longer name that begins with it. The
  // filter lets one spelling stand for different operators, unary or binary, depending on where it
  // is read.
  for (const OperatorEntry* e = operator_table; e->lexeme_code != LEXEME_TABLE_END; ++e)
    if (accept(*e) && std::strlen(e->name) == length && strncasecmp(e->name, word, length) == 0)
      return e;
  return nullptr;
}
// Callers use the result untested, so the operator table must hold both "(" and ")".
const OperatorEntry* entry_named(const char* name) {
  return find_operator(name, std::strlen(name), [](const OperatorEntry&) { return true; });
}

// A term text longer than a term holds is refused whole: a cut name could name another column.
bool term_text(const LexRun& run, long from, long to, char* out) {
  // Exactly 50 characters still fit; the out buffer needs 51 bytes for the zero.
  if (to - from > TERM_TEXT_LENGTH) {
    write_log('E', "LEX0065", "Term longer than %d characters: %.50s\n", TERM_TEXT_LENGTH,
              run.base + from);
    return false;
  }
  std::memcpy(out, run.base + from, static_cast<size_t>(to - from));
  out[to - from] = '\0';
  return true;
}

// ---- outer machine ----

int outer_start(LexRun& run, int cls) {
  if (cls == kBlank || cls == kComma) return 0;
  // An end as the very first character gives a run without lexemes; the zeroed array then serves
  // as its end marker.
  if (cls == kEnd) return 1;
  // Steps back so that the same character is read again, now in the state that row 1 of the matrix
  // picks for it. At the start of a text this makes at -1 for a moment.
  --run.at;
  return 0;
}

int outer_open(LexRun& run, int cls) {
  if (cls == 1) {
    ++run.depth;
    return emit(run, as_lexeme(entry_named("(")), "LEX0040");
  }
  return cls == kBlank ? 0 : -1;
}

int close_paren(LexRun& run, int cls, const char* below_id, const char* too_long_id) {
  if (cls == kBlank) return 0;
  if (cls != 2) return -1;
  // Checked at each closing parenthesis, since a total that balances at the end would not show a
  // wrong order.
  if (--run.depth < 0) return fail(below_id, "Unbalanced parentheses in expression\n");
  return emit(run, as_lexeme(entry_named(")")), too_long_id);
}

int outer_close(LexRun& run, int cls) { return close_paren(run, cls, "LEX0045", "LEX0050"); }

// The argument list of a function ends at the parenthesis that closes it.
int argument_close(LexRun& run, int cls) {
  // The run starts on the function's own opening parenthesis, so for (a+(b)) the depth goes 1, 2,
  // 1, 0, and the last step answers 1 to end the run.
  int answer = close_paren(run, cls, "LEX0320", "LEX0330");
  return answer == 0 && cls == 2 && run.depth == 0 ? 1 : answer;
}

// Runs a nested machine from the current character and appends its lexemes; reading goes on
// `back` characters before where the nested run stopped.
int run_nested(LexRun& run, const LexAction actions[8], LexMatrix matrix, const char* fail_id,
               const char* fail_text, const char* too_long_id, long back) {
  const char* pos = run.Here();
  int count = 0;
  Lexeme* lexemes = run_lexer(run.classify, actions, matrix, &pos, &count);
  if (lexemes == nullptr) return fail(fail_id, fail_text);
  int answer = append(run, lexemes, count, too_long_id);
  // Frees the array only: the lexemes in it point to terms and operator entries that live on.
  free_lexemes(lexemes);
  // pos is relative to the nested base, so it is turned back into an offset here; run_lexer then
  // adds one. For a+b the operand run stops at offset 2, back 2 gives 0, and the next step stands
  // on the plus sign.
  run.at = (pos - run.base) - back;
  return answer;
}

int outer_operand(LexRun& run, int cls) {
  if (cls == kBlank) return 0;
  if (cls != 3 && cls != 4 && cls != 5 && cls != 6 && cls != 12 && cls != 13) return -1;
  // The inner run stops past the character that ended the operand; reading goes on from it.
  return run_nested(run, inner_actions, inner_matrix, "LEX0060", "Term syntax error\n", "LEX0070",
                    2);
}

int outer_binary(LexRun& run, int cls) {
  if (cls == kBlank) return 0;
  // The character after a unary operator has not been classified yet. Stepping back lets the next
  // step classify it and choose from row 5, where an operand or an opening parenthesis may follow.
  if (cls == kAfterUnary) {
    --run.at;
    return 0;
  }
  if (cls != 3 && cls != 8 && cls != 13 && cls != kComma) return -1;
  // Characters of one class are taken as one operator and looked up whole: ">=" is a single name,
  // and "=-" is not split in two. A comma stands alone.
  long end = cls == kComma ? run.at + 1 : run_end(run, run.at, {cls});
  const OperatorEntry* entry =
      find_operator(run.Here(), static_cast<size_t>(end - run.at), [](const OperatorEntry& e) {
        return (e.op_class == OP_OPERATION && e.arity == 2) || e.op_class == OP_SEPARATOR;
      });
  if (entry == nullptr) {
    write_log('E', "LEX0090", "Unknown operation %.10s in expression\n", run.Here());
    return -1;
  }
  run.at = end - 1;
  return emit(run, as_lexeme(entry), "LEX0100");
}

const OperatorEntry* unary_named(const LexRun& run, long end) {
  return find_operator(run.Here(), static_cast<size_t>(end - run.at), [](const OperatorEntry& e) {
    return e.op_class == OP_OPERATION && e.arity == 1;
  });
}

// Answer 2 makes run_lexer advance without classifying, so that class 11 survives to the matrix.
// With answer 0, row 6 would refuse an opening parenthesis after the operator.
int take_unary(LexRun& run, const OperatorEntry* entry, long end) {
  run.at = end - 1;
  if (emit(run, as_lexeme(entry), "LEX0100") != 0) return -1;
  run.cls = kAfterUnary;
  return 2;
}

// The matrix leads here only from state 2, after an opening parenthesis; elsewhere a word is read
// as an operand or a binary operator.
int outer_unary(LexRun& run, int cls) {
  long start = run.at;
  if (cls == 3 || cls == 13) {
    long end = run_end(run, start, {3, 13});
    char next = run.base[end];
    // A word directly before "(" or "." is left to the operand reader, even if it also names a
    // unary operator.
    const OperatorEntry* entry = next == '(' || next == '.' ? nullptr : unary_named(run, end);
    if (entry != nullptr) return take_unary(run, entry, end);
    // A function call, a qualified name or a plain operand.
    run.at = start - 1;
    // The word is read again from its first character, and row 6 sends it to outer_operand.
    return 0;
  }
  if (cls == 8) {
    long end = run_end(run, start, {8});
    const OperatorEntry* entry = unary_named(run, end);
    if (entry == nullptr) return fail("LEX0090", "Unknown operation in expression\n");
    return take_unary(run, entry, end);
  }
  return -1;
}

int outer_end(LexRun& run, int cls) {
  if (cls != kEnd) return -1;
  if (run.depth != 0) return fail("LEX0110", "Unbalanced parentheses in expression\n");
  // The null marker at which to_postfix stops. Nested runs end without one, so none lands in the
  // middle of the caller's array.
  if (emit(run, nullptr, "LEX0120") != 0) return -1;
  return 1;
}

int lex_error(LexRun&, int) {
  return fail("LEX0130", "Syntax error: invalid character sequence in expression\n");
}

// ---- inner machine ----

int inner_name(LexRun& run, int) {
  long start = run.at;
  // Starts one further on because the first character may be "!" or "%", which are not allowed
  // later in a name.
  long end = run_end(run, start + 1, {3, 4, 13});
  char name[TERM_TEXT_LENGTH + 1];
  if (!term_text(run, start, end, name)) return -1;
  // Blanks are skipped before the decision, so "f (x)" is a function call just like "f(x)".
  long next = run_end(run, end, {kBlank});
  int next_class = run.ClassAt(next);
  if (next_class == 0) return fail("LEX0150", "Unknown character type in expression\n");
  if (next_class == 1 || next_class == 12) {
    std::memcpy(run.pending, name, sizeof name);
    run.at = next - 1;
    return 0;
  }
  run.at = end - 1;
  return emit(run, as_lexeme(share_name(name)), "LEX0160");
}

int inner_column(LexRun& run, int) {
  if (std::strlen(run.pending) > MAX_CURSOR_LEN) {
    write_log('E', "LEX0180", "Cursor name %s is longer than MAX_CURSOR_LEN\n", run.pending);
    return -1;
  }
  long start = run_end(run, run.at + 1, {kBlank});
  // Periods belong to the column part: c.a.b gives cursor c and column a.b.
  long end = run_end(run, start, {3, 4, 12, 13});
  if (end == start || run.ClassAt(end) == 0)
    return fail("LEX0190", "Unknown character type in expression\n");
  char column[TERM_TEXT_LENGTH + 1];
  if (!term_text(run, start, end, column)) return -1;
  run.at = end - 1;
  return emit(run, as_lexeme(share_column(run.pending, column)), "LEX0200");
}

int inner_function(LexRun& run, int) {
  const OperatorEntry* entry = find_operator(
      run.pending, std::strlen(run.pending),
      [](const OperatorEntry& e) { return e.op_class == OP_FUNCTION; });
  if (entry == nullptr) {
    write_log('E', "LEX0260", "Unknown function %s in expression\n", run.pending);
    return -1;
  }
  // The function goes in before its arguments, whose run also emits the parentheses around them.
  if (emit(run, as_lexeme(entry), "LEX0270") != 0) return -1;
  // The argument run stops past the closing parenthesis; reading goes on after it.
  return run_nested(run, argument_actions, outer_matrix, "LEX0300",
                    "function argument expression syntax error\n", "LEX0310", 1);
}

int inner_number(LexRun& run, int) {
  long start = run.at;
  long end = start;
  bool period = false;
  for (;; ++end) {
    int c = run.ClassAt(end);
    // One period may stand anywhere among the digits: "5." and ".5" are floats, "12" is an
    // integer, "1.2.3" fails at its second period.
    if (c == 12) {
      if (period) return fail("LEX0345", "Extra period in decimal number\n");
      period = true;
    } else if (c != 4) {
      break;
    }
  }
  if (end - start == 1 && period) return fail("LEX0350", "Syntax error, a number expected\n");
  if (run.ClassAt(end) == 0) return fail("LEX0340", "Unknown character type in expression\n");
  char digits[TERM_TEXT_LENGTH + 1];
  if (!term_text(run, start, end, digits)) return -1;
  run.at = end - 1;
  return emit(run, as_lexeme(share_number(digits, period ? DATA_FLOAT : DATA_INTEGER)), "LEX0360");
}

int inner_string(LexRun& run, int) {
  const char quote = *run.Here();
  long start = run.at + 1;
  long end = start;
  // Only the quote that opened the string closes it, so the other kind may appear inside. A
  // semicolon has the end class here too and makes the string fail.
  for (; run.base[end] != quote; ++end) {
    int c = run.ClassAt(end);
    if (c == kEnd) return fail("LEX0410", "Expression end encountered before string end\n");
    if (c == 0) return fail("LEX0380", "Unknown character type in expression\n");
  }
  char text[TERM_TEXT_LENGTH + 1];
  if (!term_text(run, start, end, text)) return -1;
  if (text[0] == '\0') {
    write_log('W', "LEX0390", "Empty string, a blank assumed\n");
    std::strcpy(text, " ");
  }
  // Leaves at on the closing quote, which the next step passes over.
  run.at = end;
  return emit(run, as_lexeme(share_string(text)), "LEX0400");
}

int inner_end(LexRun&, int) { return 1; }

}  // namespace

int char_class(const char* pos) {
  const auto c = static_cast<unsigned char>(*pos);
  if (c == '(') return 1;
  if (c == ')') return 2;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return 3;
  if (c >= '0' && c <= '9') return 4;
  if (c == '!' || c == '%') return 5;
  if (c == '\'' || c == '"') return 6;
  if (c >= 1 && c <= 32) return 7;
  // The test for zero is needed because strchr also finds the terminating zero of its list.
  if (c != 0 && std::strchr("+-*/><=:^", c) != nullptr) return 8;
  if (c == ';' || c == 0) {
    if (c == 0 && debug_on(8))
      write_log('W', "LEX0035", "Null-terminator assumed the expression end\n");
    return 9;
  }
  if (c == ',') return 10;
  if (c == '.') return 12;
  if (c == '_') return 13;
  return 0;
}

const LexAction outer_actions[8] = {outer_start, outer_open,  outer_close, outer_operand,
                                    outer_binary, outer_unary, outer_end,   lex_error};
// Differs from outer_actions only in state 3, where the closing parenthesis can end the run.
const LexAction argument_actions[8] = {outer_start,  outer_open,  argument_close, outer_operand,
                                       outer_binary, outer_unary, outer_end,      lex_error};
const LexAction inner_actions[8] = {outer_start,  inner_name,   inner_column, inner_function,
                                    inner_number, inner_string, inner_end,    lex_error};

// Next states by state (rows 1 to 8) and class (columns 1 to 13).
constexpr int8_t outer_matrix[8][13] = {
    {2, 8, 4, 4, 4, 4, 1, 8, 8, 8, 8, 4, 4}, {2, 8, 6, 4, 4, 4, 2, 6, 8, 8, 8, 4, 6},
    {8, 3, 5, 8, 8, 8, 3, 5, 7, 5, 8, 8, 5}, {8, 3, 5, 8, 8, 8, 4, 5, 7, 5, 8, 8, 5},
    {2, 8, 4, 4, 4, 4, 5, 5, 8, 8, 8, 4, 4}, {8, 8, 4, 8, 8, 8, 8, 8, 8, 8, 5, 8, 4},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
};
// Rows 3 to 6 go to state 7 for every class, so an inner run ends after one term; only a name can
// lead on, to a column or a function.
constexpr int8_t inner_matrix[8][13] = {
    {7, 7, 2, 5, 2, 6, 7, 7, 7, 7, 7, 5, 2}, {4, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 3, 7},
    {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
    {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
};

// The pointer is passed by value, so the caller's own copy still holds the old address afterwards.
void free_lexemes(Lexeme* lexemes) { MEM_FREE(lexemes); }

Lexeme* run_lexer(LexClassifier classify, const LexAction actions[8], LexMatrix matrix,
                  const char** pos, int* count) {
  auto* lexemes = static_cast<Lexeme*>(
      mem_alloc(sizeof(Lexeme) * MAX_LEXEMES, __FILE__, __LINE__, "text_size"));
  if (lexemes == nullptr) {
    write_log('S', "LEX0010", "Can not acquire memory\n");
    return nullptr;
  }
  std::memset(lexemes, 0, sizeof(Lexeme) * MAX_LEXEMES);
  LexRun run{classify, *pos, 0, lexemes, 0, 0, 0, {}};
  int state = 1;
  run.cls = classify(run.Here());
  int answer = run.cls == 0 ? fail("LEX0015", "Syntax error in expression\n") : 0;
  while (answer == 0) {
    // The action answers 0 to advance and classify the next character, 2 to advance but keep the
    // class it set, 1 when the run is complete and -1 after a logged error.
    answer = actions[state - 1](run, run.cls);
    if (answer == 0) {
      ++run.at;
      run.cls = classify(run.Here());
      // Class 0 has no matrix column, so it must end the run before the lookup with cls - 1.
      if (run.cls == 0) answer = fail("LEX0020", "Unknown character type in expression\n");
      else state = matrix[state - 1][run.cls - 1];
    } else if (answer == 2) {
      ++run.at;
      state = matrix[state - 1][run.cls - 1];
      answer = 0;
    } else if (answer == 1) {
      // Moves past the ending character; run_nested counts on this when it steps back.
      ++run.at;
    } else if (answer != -1) {
      answer = fail("LEX0025", "Lexer error\n");
    }
  }
  *pos = run.Here();
  *count = run.count;
  if (answer == 1 && run.depth != 0)
    answer = fail("LEX0030", "Unbalanced parentheses in expression\n");
  // After an error the array is freed here and the caller gets null, but pos and count have been
  // set all the same.
  if (answer != 1) {
    free_lexemes(lexemes);
    return nullptr;
  }
  return lexemes;
}
