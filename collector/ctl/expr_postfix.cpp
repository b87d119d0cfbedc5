// The conversion of a lexeme sequence into postfix order by operator precedence, and the
// parse of a condition text into a postfix array.
#include <cstring>

#include "jmblex.h"
#include "jmbutil.h"

namespace {

Lexeme* new_lexeme_array(const char* id) {
  auto* lexemes = static_cast<Lexeme*>(
      mem_alloc(sizeof(Lexeme) * MAX_LEXEMES, __FILE__, __LINE__, "text_size"));
  if (lexemes == nullptr) {
    write_log('E', id, "Can not acquire memory\n");
    return nullptr;
  }
  std::memset(lexemes, 0, sizeof(Lexeme) * MAX_LEXEMES);
  return lexemes;
}

}  // namespace

Lexeme* to_postfix(const Lexeme* lexemes) {
  Lexeme* out = new_lexeme_array("RPN0005");
  if (out == nullptr) return nullptr;
  const OperatorEntry* stack[MAX_LEXEMES];
  int depth = 0;
  int count = 0;
  for (int i = 0; i < MAX_LEXEMES && lexemes[i] != nullptr; ++i) {
    if (lexeme_code(lexemes[i]) != LEXEME_OPERATOR) {
      out[count++] = lexemes[i];
      continue;
    }
    const OperatorEntry* entry = lexeme_operator(lexemes[i]);
    if (entry->precedence == 0) {
      stack[depth++] = entry;
      continue;
    }
    if (entry->precedence == 1) {
      while (depth > 0 && stack[depth - 1]->precedence != 0) out[count++] = as_lexeme(stack[--depth]);
      if (depth == 0) {
        write_log('E', "RPN0010", "Unbalanced parentheses in expression\n");
        MEM_FREE(out);
        return nullptr;
      }
      --depth;
      continue;
    }
    while (depth > 0 && stack[depth - 1]->precedence >= entry->precedence)
      out[count++] = as_lexeme(stack[--depth]);
    if (entry->op_class != OP_SEPARATOR) stack[depth++] = entry;
  }
  while (depth > 0) out[count++] = as_lexeme(stack[--depth]);
  // Fewer lexemes come out than went in (parentheses and separators are dropped), so the end
  // marker always has its place.
  out[count] = nullptr;
  return out;
}

Lexeme* parse_condition(const char** pos) {
  int count = 0;
  Lexeme* lexemes = run_lexer(char_class, outer_actions, outer_matrix, pos, &count);
  if (lexemes == nullptr) {
    write_log('E', "LEX0005", "If-condition parsing ended with error\n");
    return nullptr;
  }
  Lexeme* postfix = to_postfix(lexemes);
  free_lexemes(lexemes);
  if (postfix == nullptr) write_log('E', "LEX0007", "If-condition parsing ended with error\n");
  return postfix;
}
