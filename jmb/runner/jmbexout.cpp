// Output lines of the runner, message-line test and chain release.
#include "jmbexout.h"

#include <cctype>
#include <cstring>

#include "jmbutil.h"

namespace {

constexpr char END_OF_FILE_CHAR = 26;

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_severity(char c) { return c && strchr("EWIST", c) != nullptr; }

// letters upper-case letters, four digits, a severity letter, a blank.
bool message_form(const char* line, int letters) {
  for (int i = 0; i < letters; ++i)
    if (!is_upper(line[i])) return false;
  for (int i = letters; i < letters + 4; ++i)
    if (!is_digit(line[i])) return false;
  return is_severity(line[letters + 4]) && line[letters + 5] == ' ';
}

}  // namespace

int message_severity(const char* line) {
  if (!line || strlen(line) < 10) return 0;
  return message_form(line, 3) || message_form(line, 4) ? 1 : 0;
}

void free_exec_chain(r_exec_chain* chain) {
  while (chain) {
    r_exec_chain* next = chain->next;
    MEM_FREE(chain);
    chain = next;
  }
}

r_exec_chain* new_exec_line(const char* text, size_t length) {
  auto* node = static_cast<r_exec_chain*>(mem_alloc(sizeof(r_exec_chain) + length + 1, __FILE__,
                                                    __LINE__,
                                                    "sizeof(struct r_exec_chain) + nLen +1"));
  if (!node) return nullptr;
  node->next = nullptr;
  node->length = static_cast<int32_t>(length);
  if (length) memcpy(node->text, text, length);
  node->text[length] = '\0';
  return node;
}

ExecOutput::~ExecOutput() { free_exec_chain(head_); }

void ExecOutput::feed(const char* data, size_t size) {
  for (size_t i = 0; i < size && !stopped_; ++i) {
    char c = data[i];
    if (c == END_OF_FILE_CHAR) {
      if (!part_.empty() || dropped_) end_line();
      stopped_ = true;
      break;
    }
    if (c == '\n' || (rules_.split_cr_nul && (c == '\r' || c == '\0'))) {
      end_line();
      continue;
    }
    if (part_.size() < static_cast<size_t>(EXEC_LINE_CAP))
      part_ += c;
    else
      ++dropped_;
  }
}

void ExecOutput::finish() {
  if (!stopped_ && (!part_.empty() || dropped_)) end_line();
}

void ExecOutput::end_line() {
  if (dropped_) {
    WRITE_LOG_AT("w", "uex6615", "Output line %d cut to %d of %zu characters\n", count_ + 1,
                 EXEC_LINE_CAP, part_.size() + dropped_);
    dropped_ = 0;
  }
  if (rules_.trim_trailing)
    while (!part_.empty() && isspace(static_cast<unsigned char>(part_.back()))) part_.pop_back();
  // A zero byte inside a line of a file ends its text, as for any C string.
  size_t length = strnlen(part_.data(), part_.size());
  if (length == 0 && !rules_.keep_empty) {
    part_.clear();
    return;
  }
  if (rules_.line_limit > 0 && count_ >= rules_.line_limit) {
    stopped_ = true;
    part_.clear();
    return;
  }
  r_exec_chain* node = new_exec_line(part_.data(), length);
  part_.clear();
  if (!node) return;
  ++count_;
  if (rules_.trace_lines && debug_on(9))
    WRITE_LOG_AT("t", "uex6613", " Line %d (%d)=%s.\n", count_, node->length, node->text);
  if (tail_)
    tail_->next = node;
  else
    head_ = node;
  tail_ = node;
  if (rules_.line_limit > 0 && count_ >= rules_.line_limit) stopped_ = true;
}

r_exec_chain* ExecOutput::take() {
  r_exec_chain* chain = head_;
  head_ = tail_ = nullptr;
  return chain;
}
