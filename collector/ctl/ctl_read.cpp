// The statement reader of the control files. A physical line is read whole, however long:
// only the echo shows it in pieces of the file's line length, as it always has been shown.
#include "ctl_read.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "ctl_scan.h"
#include "jmbutil.h"

namespace {

constexpr char kSecretShown[] = "********";

}  // namespace

StatementReader::StatementReader(FILE* file, const ctl_file_rules& rules)
    : file_(file), rules_(rules) {}

void StatementReader::Push(int c) {
  if (c != EOF) pushed_[pushed_count_++] = c;
}

int StatementReader::Raw() {
  return pushed_count_ > 0 ? pushed_[--pushed_count_] : std::getc(file_);
}

int StatementReader::Get() {
  if (!begun_) {
    begun_ = true;
    // A byte-order mark is the encoding's, no character of the text.
    int b1 = Raw();
    int b2 = b1 == 0xEF ? Raw() : EOF;
    int b3 = b2 == 0xBB ? Raw() : EOF;
    if (!(b1 == 0xEF && b2 == 0xBB && b3 == 0xBF)) {
      Push(b3);
      Push(b2);
      Push(b1);
    }
  }
  int c = Raw();
  if (c == '\r') {
    int next = Raw();
    if (next == '\n') return '\n';
    Push(next);
  }
  // A zero byte would end the statement's text early for every routine after the scanner.
  if (c == '\0') return ' ';
  return c;
}

bool StatementReader::SecretStatement() {
  if (secret_ >= 0) return secret_ == 1;
  if (rules_.secret_keywords == nullptr) {
    secret_ = 0;
    return false;
  }
  // Known once the first word has ended.
  const char* blank = static_cast<const char*>(std::memchr(stmt_buffer, ' ', length_));
  if (blank == nullptr) return false;
  size_t first = static_cast<size_t>(blank - stmt_buffer);
  secret_ = 0;
  for (const char* const* k = rules_.secret_keywords; *k != nullptr; ++k)
    if (std::strlen(*k) == first && std::memcmp(*k, stmt_buffer, first) == 0) secret_ = 1;
  return secret_ == 1;
}

void StatementReader::Echo(char c, bool secret) {
  if (!echo_on_) return;
  int limit = std::clamp(rules_.line_limit, 1, static_cast<int>(sizeof piece_) - 1);
  piece_[piece_len_] = c;
  piece_secret_[piece_len_] = secret;
  if (++piece_len_ >= limit || c == '\n') FlushEcho();
}

void StatementReader::FlushEcho() {
  if (!echo_on_ || piece_len_ == 0) return;
  // Each run of hidden characters shows as one mask, so that not even its length is told.
  std::string shown;
  for (int i = 0; i < piece_len_; ++i) {
    if (!piece_secret_[i]) {
      shown += piece_[i];
    } else if (i == 0 || !piece_secret_[i - 1]) {
      shown += kSecretShown;
    }
  }
  // Each piece is a log line of its own.
  if (shown.empty() || shown.back() != '\n') shown += '\n';
  piece_len_ = 0;
  write_log('i', rules_.echo_id, "%s", shown.c_str());
}

bool StatementReader::ReadLine(bool* ended) {
  int c = Get();
  if (c == EOF) return false;
  ++line_no_;
  piece_len_ = 0;
  if (c == ';') {
    int next = Get();
    if (next == ';') {
      while (c != '\n' && c != EOF) c = Get();
      return true;
    }
    Push(next);
  }
  echo_on_ = rules_.echo != nullptr && rules_.echo();
  bool comment = c == ';';
  bool leading = true;
  bool after_end = false;  // the rest of a line after the ";" that ended a statement
  for (; c != EOF; c = Get()) {
    if (c == '\n') {
      Echo('\n', false);
      break;
    }
    bool in_statement = !comment && !after_end && !(leading && c == ' ');
    bool secret = (in_statement || after_end) && SecretStatement();
    Echo(static_cast<char>(c), secret);
    if (!in_statement) continue;
    leading = false;
    if (c == ';') {
      after_end = true;
      *ended = true;
      continue;
    }
    if (!started_) {
      statement_line_ = line_no_;
      started_ = true;
    }
    if (length_ >= STMT_MAX_TEXT) {
      // Refused as it is read on: its further lines are no place of the buffer to find.
      overflow_ = true;
      continue;
    }
    if (line_starts_.empty() || line_starts_.back().second != line_no_)
      line_starts_.emplace_back(length_, line_no_);
    stmt_buffer[length_++] = static_cast<char>(c);
  }
  FlushEcho();
  if (!comment && !after_end) {
    if (length_ < STMT_MAX_TEXT)
      stmt_buffer[length_++] = ' ';
    else
      overflow_ = true;
  }
  return true;
}

StatementRead StatementReader::NextStatement() {
  length_ = 0;
  overflow_ = false;
  started_ = false;
  secret_ = -1;
  line_starts_.clear();
  statement_line_ = line_no_ + 1;
  bool ended = false;
  while (!ended) {
    if (ReadLine(&ended)) continue;
    // Said, as nothing else would say it: a file's last element or its "end" left out.
    if (started_)
      write_log('W', "pgn0003",
                "The statement beginning on line %d of %s%s.ctl has no ';' before the file ends; "
                "it is left out\n",
                statement_line_, product_code(0), rules_.type);
    return StatementRead::end;
  }
  if (overflow_) {
    write_log('E', "pgn0002",
              "The statement beginning on line %d of %s%s.ctl is longer than %d characters; it "
              "is refused\n",
              statement_line_, product_code(0), rules_.type, STMT_MAX_TEXT);
    return StatementRead::refused;
  }
  std::memset(stmt_buffer + length_, ' ', 4);
  stmt_buffer[length_ + 4] = '\0';
  stmt_end = stmt_buffer + length_ + 4;
  return StatementRead::statement;
}

bool StatementReader::NextToParse(bool* error) {
  for (;;) {
    StatementRead got = NextStatement();
    if (got == StatementRead::end) return false;
    if (got == StatementRead::statement) {
      begin_statement();
      return true;
    }
    *error = true;
  }
}

int StatementReader::LineOf(const char* at) const {
  int line = statement_line_;
  if (at < stmt_buffer || at >= stmt_buffer + length_) return line;
  const int offset = static_cast<int>(at - stmt_buffer);
  for (const auto& [start, number] : line_starts_)
    if (start <= offset) line = number;
  return line;
}

void say_refused_at(const char* id, const char* type, int statement_line, int word_line,
                    const std::string& word) {
  constexpr size_t kShownMax = 64;
  std::string shown;
  for (size_t i = 0; i < word.size() && i < kShownMax; ++i) {
    auto c = static_cast<unsigned char>(word[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  if (word.size() > kShownMax) shown += "...";
  std::string where = word_line != statement_line && word_line > 0
                          ? " on line " + std::to_string(word_line)
                          : std::string();
  write_log('E', id, "The statement on line %d of %s%s.ctl is refused at the word %s%s\n",
            statement_line, product_code(0), type, shown.c_str(), where.c_str());
}

void refuse_ctl_value(const char* id, const char* type, int line, const std::string& keyword,
                      const std::string& value, const char* rule) {
  write_log('E', id, "Value %s of %s on line %d of %s%s.ctl is refused: %s\n", value.c_str(),
            keyword.c_str(), line, product_code(0), type, rule);
}

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}
