// String and time routines of the family: fixed-width fields, trimming, comparison, copies,
// words and quoting for messages, character filters, time texts and the two date readers
// (str2timet for error-log dates, tcpin for the 16-character agent time).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// ---------------------------------------------------------------------------------------------
// Fixed-width fields and texts

// Copies text into a field of width characters, blanks after it; no terminator. An absent or
// empty text gives blanks; a longer text is cut at the width.
char* str_pad(char* field, const char* text, int width);
// Copies at most n characters of src, drops trailing blanks and terminates (dest holds n + 1).
// With dest == src the text is a field of n characters whose trailing blanks (and zero bytes)
// are cut by a terminator placed inside the field; nothing is written at or past n.
char* copy_trim(char* dest, const char* src, int n);
// Removes characters of set (default the blank; at most 19 used) at the start ('L'), the end
// ('T', also for 0) or both ('B'); any case. The start moves the result pointer, the end
// writes a terminator.
char* str_trim(char* text, char where, const char* set);
// The side given as a text ("B"): its first letter counts.
template <std::size_t N>
char* str_trim(char* text, const char (&where)[N], const char* set) {
  return str_trim(text, where[0], set);
}
// str_trim, then the result moved to the start of the buffer.
char* trim_to_start(char* text, char where, const char* set);
// Removes trailing white space.
char* str_rtrim(char* text);
// Moves a field's text to its right end (trailing blanks and zero bytes go to the front, as
// blanks); answers the index where the text now begins.
int right_align(char* field, int length);
// Where the text (length bytes) may be cut at the place at without cutting a UTF-8 character:
// at itself, or, when at falls inside a character, that character's start (its end when
// forward). Bytes that are no well-formed UTF-8 there (a text of another code page) are cut
// at at.
std::size_t utf8_boundary(const char* text, std::size_t length, std::size_t at, bool forward);
char* str_upper(char* text);
char* str_lower(char* text);
// Every character of the text replaced by ch.
char* str_fill(char* text, char ch);
// An allocated text of length blanks (free with mem_free); null for a negative length.
char* blank_text(int length);
// Decimal text of number in a per-thread buffer; null for 0 or less.
const char* int_text(int number);
// a modulo b (C remainder); 0 where the remainder is undefined (b of 0, INT_MIN % -1).
int int_mod(int a, int b);
// Hexadecimal digits after leading blanks, tabs and one double quote, up to the first other
// character.
unsigned long hex_value(const char* text);

// ---------------------------------------------------------------------------------------------
// Comparison and search: two absent texts compare equal, one absent text gives 1.

// Difference of the first differing lower-cased characters; 0 when equal.
int str_casecmp(const char* a, const char* b);
int str_ncasecmp(const char* a, const char* b, int n);
// 0 when text begins with prefix (case counts / case-insensitive).
int str_prefix(const char* text, const char* prefix);
int str_caseprefix(const char* text, const char* prefix);
// First / last character of text that is in set, or null.
const char* str_find_any(const char* text, const char* set);
char* str_find_any(char* text, const char* set);
const char* str_find_last_any(const char* text, const char* set);
char* str_find_last_any(char* text, const char* set);
// The length, at most maximum (0 for null); reaching the maximum is traced at debug level 3.
int str_len_max(const char* text, int maximum);

// ---------------------------------------------------------------------------------------------
// Copies, allocated with mem_alloc (free with mem_free)

// Null for null; ends the process (exit code 1) when the copy cannot be allocated.
char* str_dup(const char* text);
// At most n characters from position start; null when start is outside the text.
char* str_substr(const char* text, int start, int n);
char* str_reverse_dup(const char* text);
// The current time as decimal seconds since 1970; ends the process when out of memory.
char* agettime();
// Logs text (at most 111 characters; "... Aborting execution!" too for flag above 0) and ends
// the process with exit code 1.
[[noreturn]] void fatal_error(const char* text, int flag);

// ---------------------------------------------------------------------------------------------
// Words, quoting and filtering

// Splits text in place into words. slots has slot_count entries: at most slot_count - 1 words
// are stored and the entry after the last word is set to null; when the words do not fit, the
// last word slot keeps the rest of the text. Default separators: blank, line feed, tab and
// both quotes. A separator that is a quote or one of ( { [ < opens a group running to its
// closer (both left out); other separators end words. Returns the number of words.
int next_token(char** slots, int slot_count, char* text, const char* separators);
// Splits text in place with the C tokenizer. Word i is copied into buffers[i] when that is
// given (each buffer holds buffer_size bytes; a longer word is cut); stops after count words;
// the entries after the last word, up to count, are set to null. Returns the number of words.
int split_into(char** buffers, int buffer_size, char* text, const char* delimiters, int count);
// Copies the words of text (blank or tab separated; a word beginning with quote runs to the
// next quote, quotes kept) with exactly gap fill characters between them into out, which
// holds width bytes with its terminator. Returns out.
char* compact_words(char* out, int width, const char* text, int gap, char quote, char fill);

// Flags of quote_text.
constexpr int QUOTE_QUOTED = 0x01;     // in single quotes
constexpr int QUOTE_LENGTH = 0x02;     // the length appended
constexpr int QUOTE_PRINTABLE = 0x04;  // printable copy (mode 'c') of the whole length
constexpr int QUOTE_RAW = 0x08;        // printable copy of at most the maximum
constexpr int QUOTE_SECOND = 0x10;     // the second buffer
// A value made fit for a message, in one of two per-thread buffers of 208 bytes (overwritten
// by the next call with the same buffer). length 0 or less: the text's length; maximum 0,
// negative or above 201: 201.
const char* quote_text(const char* value, int length, int maximum, int flags);

// Applies, to each character, the action at the place of the first class it matches:
// classes '#' digit, '.' not printable, '<' lower case, '>' upper case, '@' letter,
// '^' white space, '=' any, other: the character itself; actions '-' (or none) drop, '<'
// lower-case, '>' upper-case, '=' keep, other: replace. Both absent: upper-cases the text.
// Compacts the text in place and returns it.
char* filter_chars(char* text, const char* actions, const char* classes);
// One action on one character: 0 when it is to be dropped, else 1.
int apply_char_action(char* place, char action);
// A text from the server as a field of a row line writes it: CR, LF and TAB, which would end
// the line or the field, become blanks, and a double quote, which would end the quotes around
// the field, a single one.
std::string row_text(const std::string& text);

// ---------------------------------------------------------------------------------------------
// Time

// The agent time: CYYMMDDHHMMSSmmm, 16 characters without terminator.
constexpr int AGENT_TIME_LEN = 16;
// Largest time_text result with its terminator (form 2).
constexpr int TIME_TEXT_SIZE = 49;

// The current local time. Form 1 "YYYY/MM/DD HH:MM:SS"; 2 the locale's "%c" (at most 48
// characters); 3 year-1900 (three digits), month, day, hour, minute, second; 4 the same and
// "000" (the agent time); any other "YYYYMMDDHHMMSS". Null buffer: a per-thread buffer.
// Without a size, buffer must hold time_text_size(form) bytes (form 4: 17).
char* time_text(char* buffer, int form);
char* time_text(char* buffer, std::size_t size, int form);
int time_text_size(int form);
// Broken-down local time (per-thread record) of *place; null or 0 there: now, stored back.
struct tm* local_time(time_t* place);
// "YYYY/MM/DD HH:MM:SS" of t (0: now) in a per-thread buffer of 20 bytes.
const char* time_stamp_text(time_t t);
// ctime text of now, per-thread buffer.
const char* now_ctime();
// Reads an error-log date and time into a local time value (and *out); -1 when unreadable.
// The layout that first succeeds in the process is tried first afterwards.
time_t str2timet(const char* text, struct tm* out);
// The same reading into digits alone (*out, tm_isdst -1, nothing normalized: no zone is
// applied); false when unreadable. A server's date is read so, then as its clock has it.
bool str2tm(const char* text, struct tm* out);
// Converts a date-time text (length 0 or less: all of it) into the agent time: exactly 16
// characters into out, no terminator. 0 on success, else a status with "DateFmtErr=%d" in
// out.
int tcpin(const char* text, int length, char* out);

// The C runtime's time calls with 64-bit values; results of the broken-down and text forms
// are per-thread records.
time_t jmb_time(time_t* place);
struct tm* jmb_localtime(const time_t* t);
char* jmb_ctime(const time_t* t);
time_t jmb_mktime(struct tm* tm);

namespace jmb_detail {
// Seam for tests: time_text of the given moment instead of now.
char* time_text_at(time_t t, char* buffer, std::size_t size, int form);
// Seam for tests: forget the layout str2timet remembered.
void str2timet_forget_form();
// Seam for tests: the layout str2timet remembers (0 none).
int str2timet_form();
}  // namespace jmb_detail
