// The word scanner that every control file shares, and the process-wide state it works on:
// the statement buffer, the statement cursor, the current word, the parenthesis depth, the
// parse-error flag and the syntax message; beside it the list-item scanner of the script exit,
// pad_blanks and extract_parenthesized.
#pragma once

#include <cstdint>

// The statement being assembled. A finished statement is followed by four blanks and a zero,
// so its text holds at most STMT_MAX_TEXT characters.
constexpr int STMT_BUFFER_SIZE = 16000;
constexpr int STMT_MAX_TEXT = STMT_BUFFER_SIZE - 5;
extern char stmt_buffer[STMT_BUFFER_SIZE];
// Where the statement under scan ends (its terminating zero, after the four blanks).
extern char* stmt_end;
// Where the next next_word call begins; next_word leaves it at the word it found (for a host
// variable at the colon) and the parsers move it past the word.
extern char* stmt_cursor;
// Word positions count from here: the statement buffer, unless a caller scans a text of its own.
extern char* stmt_base;
// Raised by every "(" word, lowered by every ")" word.
extern int paren_depth;
// Set by syntax_error and by every check that refuses a statement.
extern uint16_t parse_error;

// The syntax message: "Syntax error - ", a position, the longest message and 255 characters
// of text fit.
constexpr int SYNTAX_MESSAGE_SIZE = 400;
extern char syntax_message[SYNTAX_MESSAGE_SIZE];

// Bits of parse_word.flags.
constexpr uint16_t PW_HOST_VARIABLE = 0x0001;
constexpr uint16_t PW_PARENTHESIS = 0x0002;
constexpr uint16_t PW_COMPARISON = 0x0004;
constexpr uint16_t PW_COMMA = 0x0008;
constexpr uint16_t PW_ARITHMETIC = 0x0010;
constexpr uint16_t PW_ALL_COLUMNS = 0x0040;
constexpr uint16_t PW_LITERAL = 0x0080;
constexpr uint16_t PW_CONCATENATION = 0x0100;
constexpr uint16_t PW_QUALIFIED = 0x0200;
// next_script_word: the item is quoted.
constexpr uint16_t PW_QUOTED_ITEM = 0x0008;

// Bits of parse_word.num_flags.
constexpr uint16_t PN_DECIMAL_POINT = 0x0001;
constexpr uint16_t PN_EXPONENT = 0x0002;
constexpr uint16_t PN_NUMBER = 0x0004;
constexpr uint16_t PN_APOSTROPHE = 0x0008;
constexpr uint16_t PN_DOUBLE_QUOTE = 0x0010;

// The current word; cleared by every next_word call.
struct parse_word_rec {
  char* text;         // first character; for a host variable the first of its name
  int16_t len;        // for a host variable without the colon
  int16_t pos;        // offset from stmt_base (for a host variable: of the colon)
  uint16_t flags;     // PW_ bits
  uint16_t num_flags; // PN_ bits
};
extern parse_word_rec parse_word;

// Scans the next word of [from, end): its length (at least 1) with parse_word filled, 0 when
// only blanks remain, -1 after a syntax error (parse_error set, syntax_message built).
int next_word(char* from, char* end);
// Builds syntax_message from the message, the text (cut to 255 characters; none when length
// is 0) and the position (0-based; left out when 0), sets parse_error; returns -1.
int syntax_error(const char* message, const char* text, int length, int position);
// syntax_message with its text replaced by "********": for a statement whose value is a
// secret. A static buffer.
const char* syntax_message_hiding_text();

// A new statement in the buffer: the cursor at its start, the error flag cleared. (The depth
// is reset by the parsers that check it.)
void begin_statement();
// The cursor past the current word.
inline void skip_word() { stmt_cursor = parse_word.text + parse_word.len; }

// The next item of a parameter list in [from, end): its length, with parse_word.text and
// parse_word.flags set (PW_QUOTED_ITEM for an item in apostrophes, double quotes or TABs,
// which keeps its quotes); 0 at the end.
int next_script_word(char* from, char* end);

// Extends the text in place with blanks (over its terminator, without a new one) to width
// characters; the number of blanks added, 0 when it is that long already.
int pad_blanks(char* text, int width);

// The contents of the first parenthesised part of a text, terminated, in parenthesized_text;
// the number of characters, 0 (logged) when there is no "(" or no ")" within 3100 characters.
constexpr int PARENTHESIZED_MAX = 3100;
extern char parenthesized_text[PARENTHESIZED_MAX + 1];
int extract_parenthesized(const char* text);
