// Splitting answer-file lines into words and reading value literals.
#include "answer_lexer.h"

#include <cctype>
#include <cstdlib>

namespace tds_recorded {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An empty text is refused, so number_form turns away "1.", ".5" and a lone "-", where one side of
// the point or the whole mantissa has no digits.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// -?digits(.digits)?(e[+-]?digits)?
bool number_form(std::string_view s, bool* integer) {
  // The mantissa runs from behind the minus sign up to the exponent letter: for "-1.5e3", at is 1
  // and e is 4, which leaves "1.5". A leading plus sign is not skipped, so "+1" fails.
  size_t at = s.size() > 0 && s[0] == '-' ? 1 : 0;
  size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(at, e == std::string_view::npos ? std::string_view::npos : e - at);
  size_t point = mantissa.find('.');
  bool ok = point == std::string_view::npos
                ? all_digits(mantissa)
                : all_digits(mantissa.substr(0, point)) && all_digits(mantissa.substr(point + 1));
  if (ok && e != std::string_view::npos) {
    std::string_view exponent = s.substr(e + 1);
    // One sign at most is dropped; "1e+" then leaves no digits and fails.
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
    ok = all_digits(exponent);
  }
  *integer = ok && point == std::string_view::npos && e == std::string_view::npos;
  return ok;
}

}  // namespace

std::string Word::shown() const {
  switch (kind) {
    case Kind::comma:
      return ",";
    case Kind::quoted: {
      std::string out = "'";
      for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
      }
      return out + "'";
    }
    case Kind::bare:
      break;
  }
  return text;
}

// Each pass starts at a character that decides the kind of word and moves i past that word. A
// blank line gives no words and still succeeds; on a fault, *out keeps the words split before it.
bool split_words(std::string_view line, std::vector<Word>* out, std::string* error) {
  out->clear();
  size_t i = 0;
  // True while the last word may still take a parenthesised part.
  bool open_word = false;
  while (i < line.size()) {
    char c = line[i];
    if (blank(c)) {
      ++i;
      continue;
    }
    if (c == ',') {
      out->push_back({Word::Kind::comma, ","});
      open_word = false;
      ++i;
      continue;
    }
    if (c == '\'') {
      std::string text;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '\'') {
          // A doubled quote must be tested before the closing one, or 'a''b' would end after a
          // instead of giving a'b.
          if (i + 1 < line.size() && line[i + 1] == '\'') {
            text += '\'';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        text += line[i++];
      }
      if (!closed) {
        *error = "quoted text without its closing quote";
        return false;
      }
      // Pushed even when the text is empty, so '' stays a word of its own.
      out->push_back({Word::Kind::quoted, text});
      open_word = false;
      continue;
    }
    if (c == '(') {
      // The part ends at the first closing parenthesis, so parts do not nest, and commas inside it
      // do not split words.
      size_t close = line.find(')', i);
      if (close == std::string_view::npos) {
        *error = "parenthesis without its closing one";
        return false;
      }
      std::string part;
      for (char p : line.substr(i, close - i + 1)) {
        if (!blank(p)) part += p;
      }
      // Blanks leave open_word set, so "decimal (10, 2)" becomes the one word "decimal(10,2)".
      // After a comma, a quoted text or another part it stands alone.
      if (open_word) {
        out->back().text += part;
      } else {
        out->push_back({Word::Kind::bare, part});
      }
      open_word = false;
      i = close + 1;
      continue;
    }
    // The character here is no blank, comma, quote or opening parenthesis, so the loop takes at
    // least one and i moves on.
    std::string text;
    while (i < line.size() && !blank(line[i]) && line[i] != ',' && line[i] != '\'' &&
           line[i] != '(') {
      text += line[i++];
    }
    out->push_back({Word::Kind::bare, text});
    open_word = true;
  }
  return true;
}

// Quoted words are settled first, so 'NULL' and '12' stay texts. *out is written only on success.
bool read_literal(const Word& word, Literal* out) {
  if (word.kind == Word::Kind::quoted) {
    *out = {Literal::Kind::text, word.text};
    return true;
  }
  if (word.kind != Word::Kind::bare) return false;
  const std::string& s = word.text;
  std::string upper;
  for (char c : s) upper += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (upper == "NULL") {
    *out = {Literal::Kind::null, ""};
    return true;
  }
  // The digits are kept without 0x, in the case they were written. An odd count cannot make whole
  // bytes and is refused; "0x" alone gives an empty value.
  if (upper.size() >= 2 && upper[0] == '0' && upper[1] == 'X') {
    std::string digits = s.substr(2);
    for (char c : digits) {
      if (!isxdigit(static_cast<unsigned char>(c))) return false;
    }
    if (digits.size() % 2 != 0) return false;
    *out = {Literal::Kind::hex, digits};
    return true;
  }
  // The number is passed on as written, with no range check: "-12" is an integer, "1.0" and "1e3"
  // are numbers.
  bool integer = false;
  if (!number_form(s, &integer)) return false;
  *out = {integer ? Literal::Kind::integer : Literal::Kind::number, s};
  return true;
}

}  // namespace tds_recorded
