// The expression language's lexemes and terms: the term record, the term memories in which
// terms of equal text are shared, the operator table, and the table-driven lexer that turns an
// expression text into lexemes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t LEXEME_OPERATOR = 1;
constexpr int32_t LEXEME_TERM = 2;
constexpr int32_t LEXEME_TABLE_END = 3;
// At most this many lexemes in an array, its null end marker included.
constexpr int MAX_LEXEMES = 2000;
// The characters a term's own text holds (and a NUL).
constexpr int TERM_TEXT_LENGTH = 50;
constexpr int MAX_CURSOR_LEN = 8;

// Term types.
constexpr int32_t TERM_STRING = 1;
constexpr int32_t TERM_NUMBER = 2;
constexpr int32_t TERM_COLUMN = 3;
constexpr int32_t TERM_NAME = 4;
constexpr int32_t TERM_ROW_LIST = 5;
// Data types and numeric forms.
constexpr int32_t DATA_UNDEFINED = 0;
constexpr int32_t DATA_CHARACTER = 1;
constexpr int32_t DATA_INTEGER = 2;
constexpr int32_t DATA_FLOAT = 3;

struct columns;
struct curs;

struct TERM_TABLE {
  int32_t lexeme_code;
  int32_t term_type;
  int16_t edited;
  char text[TERM_TEXT_LENGTH + 1];
  char* value;
  int16_t owns_value;
  // The longest text an owned value buffer holds (its size less the terminating zero).
  int32_t value_capacity;
  int32_t data_type;
  union {
    double f;
    int32_t i;
  } number;
  int32_t numeric_form;
  char cursor_name[MAX_CURSOR_LEN + 1];
  char** binding;
  int16_t length;
  TERM_TABLE* accumulator;
  TERM_TABLE* saved_copy;
  TERM_TABLE* row_link;
  TERM_TABLE* next;
  // Lexed as a bare name: its column binding holds only for the cursor it was made under.
  int16_t bare;
  // The accumulator was made for this term (a SUM result only shows its argument's).
  int16_t owns_accumulator;
  // The column (and the cursor whose current row it reads) or percent variable it is bound to.
  columns* bound_column;
  curs* bound_cursor;
  // A row list's members may be copies kept by the results of the operations inside it: those
  // results are held (chained here) until the row list itself is released.
  TERM_TABLE* held;
  // A working variable filled from a column: the column and the cursor (or version) whose
  // current row it is read from.
  columns* value_column;
  curs* value_cursor;
};

struct OperatorEntry;
using OperatorHandler = int (*)(TERM_TABLE** args, TERM_TABLE* result);

struct OperatorEntry {
  int32_t lexeme_code;
  const char* name;
  int32_t op_class;  // 1 operation, 2 function, 3 separator
  int16_t arity;     // -1: any number
  int16_t precedence;
  OperatorHandler handler;
  int32_t arg_rule;
};
constexpr int32_t OP_OPERATION = 1;
constexpr int32_t OP_FUNCTION = 2;
constexpr int32_t OP_SEPARATOR = 3;

// The operator table, closed by an entry of lexeme code LEXEME_TABLE_END.
extern const OperatorEntry operator_table[];

// A lexeme points to an operator entry or a term; its first 32-bit field is the lexeme code.
using Lexeme = const int32_t*;
inline int32_t lexeme_code(Lexeme lexeme) { return *lexeme; }
inline TERM_TABLE* lexeme_term(Lexeme lexeme) {
  return reinterpret_cast<TERM_TABLE*>(const_cast<int32_t*>(lexeme));
}
inline const OperatorEntry* lexeme_operator(Lexeme lexeme) {
  return reinterpret_cast<const OperatorEntry*>(lexeme);
}
// Copies at most size - 1 characters of the text and a NUL.
inline void copy_text(char* out, size_t size, const char* text) {
  size_t length = 0;
  while (length + 1 < size && text[length] != '\0') ++length;
  for (size_t i = 0; i < length; ++i) out[i] = text[i];
  out[length] = '\0';
}

inline Lexeme as_lexeme(const TERM_TABLE* term) { return &term->lexeme_code; }
inline Lexeme as_lexeme(const OperatorEntry* entry) { return &entry->lexeme_code; }

// ---------------------------------------------------------------------------------------------
// Term memories

// Makes the list the active memory; all ones is refused (TRM0150) and stops the collector.
void activate_term_memory(TERM_TABLE* head);
// Hands the active list back and leaves no memory active.
TERM_TABLE* put_aside_term_memory();
TERM_TABLE* active_term_memory();
// Unlinks the term from the active memory and frees it; 1 for null or an unknown term.
int drop_term(TERM_TABLE* term);
// Frees every term of the list (with what they own); the list becomes empty.
void free_term_memory(TERM_TABLE** head);
// The shared terms of the active memory, created when missing.
TERM_TABLE* share_name(const char* text);
TERM_TABLE* share_number(const char* text, int32_t data_type);
TERM_TABLE* share_string(const char* text);
TERM_TABLE* share_column(const char* cursor, const char* column);
// Releases what a term owns and the term itself (not its memory's links).
void release_term(TERM_TABLE* term);

// ---------------------------------------------------------------------------------------------
// Lexer

// The class 1 to 13 of the character at the position, 0 for unknown.
int char_class(const char* pos);

struct LexRun;
using LexAction = int (*)(LexRun& run, int cls);
using LexClassifier = int (*)(const char* pos);
using LexMatrix = const int8_t (*)[13];

// The tables of the outer (expression) machine and of the inner (term) machine, and the
// outer action table for a function's argument list.
extern const LexAction outer_actions[8];
extern const LexAction argument_actions[8];
extern const LexAction inner_actions[8];
extern const int8_t outer_matrix[8][13];
extern const int8_t inner_matrix[8][13];

// Runs a machine from *pos: a new lexeme array (free with free_lexemes) and its count, or null
// after an error. *pos is moved past the character that ended the run.
Lexeme* run_lexer(LexClassifier classify, const LexAction actions[8], LexMatrix matrix,
                  const char** pos, int* count);
void free_lexemes(Lexeme* lexemes);

// ---------------------------------------------------------------------------------------------
// Postfix conversion

// A new null-terminated postfix array of the lexemes (free with free_lexemes), or null.
Lexeme* to_postfix(const Lexeme* lexemes);
// The lexer and the postfix conversion over the text from *pos: the caller's postfix array, or
// null after an error (logged).
Lexeme* parse_condition(const char** pos);
