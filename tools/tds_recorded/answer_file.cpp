// Reading answer files: a table of line forms, each with the routine that reads it.
#include "answer_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "answer_lexer.h"
#include "sql_values.h"

namespace tds_recorded {

namespace {

// More than this many rows or messages from one repeat line is taken for a mistake.
constexpr long kMaxRepeat = 1000000;
// Files included within included files, this deep at most (a file that includes itself
// ends here).
constexpr int kMaxIncludeDepth = 8;

class Reading;
using Words = std::vector<Word>;
// Reads the words of a line after its keywords; false after a fault was noted.
using LineReader = bool (*)(Reading& r, const Words& w, size_t at, std::string_view rest);

enum class Place { top, block };

struct LineForm {
  const char* keywords;  // blank-separated
  Place place;
  LineReader read;
};

class Reading {
 public:
  Reading(const std::string& path, Script* script, int depth)
      : path_(path), script_(script), depth_(depth) {
    // Messages name the file as it was given.
    script_->path = path;
  }

  bool fail(const std::string& what, const std::string& word) {
    std::ostringstream s;
    s << path_ << ":" << line_ << ": " << what;
    if (!word.empty()) s << " \"" << word << "\"";
    error_ = s.str();
    return false;
  }
  bool fail_at(const Words& w, size_t at, const std::string& what) {
    return fail(what, at < w.size() ? w[at].shown() : std::string("end of line"));
  }

  int line() const { return line_; }
  void set_line(int n) { line_ = n; }
  const std::string& error() const { return error_; }
  Script& script() { return *script_; }
  Block* block() { return block_; }
  void open_block(Block b) {
    script_->blocks.push_back(std::move(b));
    block_ = &script_->blocks.back();
    set_open_ = false;
  }
  void close_block() { block_ = nullptr; }
  // The result set that rows go into, while one is open.
  Step* open_set() { return set_open_ ? &block_->steps.back() : nullptr; }
  void set_open(bool open) { set_open_ = open; }
  bool seen_version = false;

  const std::string& path() const { return path_; }
  int depth() const { return depth_; }
  // An included file's blocks go in at the include line; its version and login stand where
  // this file has none of its own.
  void take_included(Script&& included) {
    for (Block& b : included.blocks) {
      if (b.file.empty()) b.file = included.path;
      script_->blocks.push_back(std::move(b));
      included_.push_back(script_->blocks.size() - 1);
    }
    if (!included_version_) included_version_ = included.version;
    if (included_login_.line == 0) included_login_ = included.login;
  }
  // At the end of the file: its own blocks replace the included blocks of their keys.
  void settle_includes() {
    std::set<std::pair<Block::Kind, std::string>> own;
    for (size_t i = 0, next = 0; i < script_->blocks.size(); ++i) {
      if (next < included_.size() && included_[next] == i) {
        ++next;
      } else {
        own.insert({script_->blocks[i].kind, script_->blocks[i].key});
      }
    }
    std::vector<Block> kept;
    for (size_t i = 0, next = 0; i < script_->blocks.size(); ++i) {
      bool included = next < included_.size() && included_[next] == i;
      if (included) ++next;
      Block& b = script_->blocks[i];
      if (!included || own.count({b.kind, b.key}) == 0) kept.push_back(std::move(b));
    }
    script_->blocks = std::move(kept);
    included_.clear();
    if (!seen_version && included_version_) {
      script_->version = *included_version_;
      seen_version = true;
    }
    if (script_->login.line == 0) script_->login = included_login_;
  }

 private:
  std::string path_;
  Script* script_;
  int depth_ = 0;
  std::vector<size_t> included_;  // the places of the included blocks, ascending
  std::optional<ServerVersion> included_version_;
  Login included_login_;
  int line_ = 0;
  std::string error_;
  Block* block_ = nullptr;
  bool set_open_ = false;
};

// Word readers shared by the line forms.

bool read_long(Reading& r, const Words& w, size_t at, long min, long max, long* out) {
  if (at >= w.size() || w[at].kind != Word::Kind::bare) return r.fail_at(w, at, "a number is missing");
  char* end = nullptr;
  errno = 0;
  long v = strtol(w[at].text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || w[at].text.empty()) return r.fail_at(w, at, "not a number");
  if (v < min || v > max) return r.fail_at(w, at, "number out of range");
  *out = v;
  return true;
}

bool read_text(Reading& r, const Words& w, size_t at, std::string* out) {
  if (at >= w.size() || w[at].kind != Word::Kind::quoted) {
    return r.fail_at(w, at, "a quoted text is missing");
  }
  *out = w[at].text;
  return true;
}

bool no_more(Reading& r, const Words& w, size_t at) {
  return at >= w.size() || r.fail_at(w, at, "unexpected word");
}

// N STATE CLASS 'text'
bool read_message(Reading& r, const Words& w, size_t at, Message* m) {
  long number = 0, state = 0, severity = 0;
  if (!read_long(r, w, at, 1, 2147483647, &number) || !read_long(r, w, at + 1, 0, 255, &state) ||
      !read_long(r, w, at + 2, 0, 25, &severity) || !read_text(r, w, at + 3, &m->text) ||
      !no_more(r, w, at + 4)) {
    return false;
  }
  m->number = static_cast<int32_t>(number);
  m->state = static_cast<uint8_t>(state);
  m->severity = static_cast<uint8_t>(severity);
  return true;
}

// A value of the given column; NULL only where the column allows it.
bool read_value_of(Reading& r, const Words& w, size_t at, const Column& column,
                   std::optional<Bytes>* out) {
  Literal literal;
  if (at >= w.size() || !read_literal(w[at], &literal)) return r.fail_at(w, at, "not a value");
  if (literal.kind == Literal::Kind::null) {
    if (!column.nullable) return r.fail_at(w, at, "NULL in a not null column");
    out->reset();
    return true;
  }
  Bytes bytes;
  std::string what = encode_value(column.type, literal, &bytes);
  if (!what.empty()) return r.fail_at(w, at, what);
  *out = std::move(bytes);
  return true;
}

// The line forms.

bool read_server_version(Reading& r, const Words& w, size_t at, std::string_view) {
  if (at >= w.size()) return r.fail_at(w, at, "a version is missing");
  int major = 0, minor = 0, build = 0;
  char tail = 0;
  if (sscanf(w[at].text.c_str(), "%d.%d.%d%c", &major, &minor, &build, &tail) != 3 ||
      major < 0 || major > 127 || minor < 0 || minor > 255 || build < 0 || build > 65535) {
    return r.fail_at(w, at, "not a version MAJOR.MINOR.BUILD");
  }
  r.script().version = {major, minor, build};
  r.seen_version = true;
  return no_more(r, w, at + 1);
}

bool read_login_user(Reading& r, const Words& w, size_t at, std::string_view) {
  if (at >= w.size() || w[at].kind == Word::Kind::comma) return r.fail_at(w, at, "a user is missing");
  Login& login = r.script().login;
  if (login.line != 0) return r.fail_at(w, 0, "a second login line");
  login.user = w[at].text;
  login.line = r.line();
  return no_more(r, w, at + 1);
}

bool read_login_refuse(Reading& r, const Words& w, size_t at, std::string_view) {
  Login& login = r.script().login;
  if (login.line != 0) return r.fail_at(w, 0, "a second login line");
  login.refuse = true;
  login.line = r.line();
  return read_message(r, w, at, &login.refusal);
}

bool open_answer(Reading& r, Block::Kind kind, std::string key) {
  Block b;
  b.kind = kind;
  b.key = std::move(key);
  b.line = r.line();
  r.open_block(std::move(b));
  return true;
}

bool read_answer_sql(Reading& r, const Words& w, size_t at, std::string_view) {
  std::string text;
  if (!read_text(r, w, at, &text) || !no_more(r, w, at + 1)) return false;
  return open_answer(r, Block::Kind::sql, fold_space(text));
}

bool read_answer_like(Reading& r, const Words& w, size_t at, std::string_view) {
  std::string text;
  if (!read_text(r, w, at, &text) || !no_more(r, w, at + 1)) return false;
  return open_answer(r, Block::Kind::like, fold_space(text));
}

bool read_answer_rpc(Reading& r, const Words& w, size_t at, std::string_view) {
  if (at >= w.size() || w[at].kind == Word::Kind::comma) {
    return r.fail_at(w, at, "a procedure name is missing");
  }
  std::string name = w[at].text;
  if (!no_more(r, w, at + 1)) return false;
  return open_answer(r, Block::Kind::rpc, name);
}

bool read_columns(Reading& r, const Words& w, size_t at, std::string_view) {
  if (r.open_set() != nullptr) return r.fail_at(w, 0, "a further result set needs \"next\" first");
  Step step;
  step.kind = Step::Kind::result_set;
  step.line = r.line();
  while (at < w.size()) {
    if (w[at].kind == Word::Kind::comma) return r.fail_at(w, at, "a column name is missing");
    Column c;
    c.name = w[at++].text;
    if (at >= w.size() || w[at].kind != Word::Kind::bare) return r.fail_at(w, at, "a type is missing");
    size_t type_at = at++;
    bool not_null = false;
    if (at + 1 < w.size() && w[at].is("not") && w[at + 1].is("null")) {
      not_null = true;
      at += 2;
    }
    std::string what = parse_type(w[type_at].text, not_null, &c.type);
    if (!what.empty()) return r.fail_at(w, type_at, what);
    c.nullable = !not_null;
    step.columns.push_back(c);
    if (at < w.size()) {
      if (w[at].kind != Word::Kind::comma) return r.fail_at(w, at, "a comma is missing");
      ++at;
      if (at >= w.size()) return r.fail_at(w, at, "a column is missing after the comma");
    }
  }
  if (step.columns.empty()) return r.fail_at(w, at, "a column is missing");
  if (step.columns.size() > 4096) return r.fail_at(w, 0, "more than 4096 columns");
  r.block()->steps.push_back(std::move(step));
  r.set_open(true);
  return true;
}

bool read_row(Reading& r, const Words& w, size_t at, std::string_view) {
  Step* set = r.open_set();
  if (set == nullptr) return r.fail_at(w, 0, "a row before its columns");
  std::vector<std::optional<Bytes>> values;
  for (const Column& c : set->columns) {
    if (!values.empty()) {
      if (at >= w.size() || w[at].kind != Word::Kind::comma) {
        return r.fail_at(w, at, "fewer values than columns");
      }
      ++at;
    }
    std::optional<Bytes> v;
    if (!read_value_of(r, w, at, c, &v)) return false;
    values.push_back(std::move(v));
    ++at;
  }
  if (at < w.size()) return r.fail_at(w, at, "more values than columns");
  Writer token;
  write_row(token, set->columns, values);
  set->rows.push_back(std::move(token.data()));
  return true;
}

bool read_next(Reading& r, const Words& w, size_t at, std::string_view) {
  if (r.open_set() == nullptr) return r.fail_at(w, 0, "\"next\" without a result set before it");
  r.open_set()->closed = true;
  r.set_open(false);
  return no_more(r, w, at);
}

bool add_message(Reading& r, const Words& w, size_t at) {
  Step step;
  step.kind = Step::Kind::message;
  step.line = r.line();
  if (!read_message(r, w, at, &step.message)) return false;
  if (step.message.severity > 10) r.block()->has_error = true;
  r.block()->steps.push_back(std::move(step));
  r.set_open(false);
  return true;
}

bool read_info(Reading& r, const Words& w, size_t at, std::string_view) {
  if (!add_message(r, w, at)) return false;
  if (r.block()->steps.back().message.severity > 10) {
    return r.fail_at(w, at + 2, "an info line takes a class of 10 or less");
  }
  return true;
}

bool read_error(Reading& r, const Words& w, size_t at, std::string_view) {
  if (!add_message(r, w, at)) return false;
  if (r.block()->steps.back().message.severity <= 10) {
    return r.fail_at(w, at + 2, "an error line takes a class of 11 or more");
  }
  return true;
}

// The line with each {i} made the number and each {i:W} the number in W digits, zeros in
// front: names numbered so stand in the order a server sorts them.
std::string numbered(std::string_view tail, long i) {
  std::string number = std::to_string(i);
  std::string line;
  size_t p = 0;
  for (size_t open = tail.find("{i"); open != std::string_view::npos;
       open = tail.find("{i", open + 2)) {
    size_t close = tail.find('}', open);
    if (close == std::string_view::npos) break;
    std::string_view inside = tail.substr(open + 2, close - open - 2);
    size_t width = 0;
    bool padded = inside.size() >= 2 && inside.size() <= 3 && inside[0] == ':';
    for (size_t k = 1; padded && k < inside.size(); ++k) {
      padded = inside[k] >= '0' && inside[k] <= '9';
      width = width * 10 + static_cast<size_t>(inside[k] - '0');
    }
    if (!inside.empty() && !padded) continue;
    line.append(tail.substr(p, open - p));
    if (number.size() < width) line.append(width - number.size(), '0');
    line += number;
    p = close + 1;
  }
  line.append(tail.substr(p));
  return line;
}

// repeat N row ... | repeat N info ...: {i} in the rest of the line counts from 1, {i:W} the
// same in W digits.
bool read_repeat(Reading& r, const Words& w, size_t at, std::string_view rest) {
  long n = 0;
  if (!read_long(r, w, at, 1, kMaxRepeat, &n)) return false;
  if (at + 1 >= w.size() || (!w[at + 1].is("row") && !w[at + 1].is("info"))) {
    return r.fail_at(w, at + 1, "repeat takes \"row\" or \"info\"");
  }
  LineReader each = w[at + 1].is("row") ? read_row : read_info;
  // The line after "repeat N row" or "repeat N info".
  size_t skip = rest.find(w[at + 1].text, rest.find(w[at].text) + w[at].text.size());
  if (skip == std::string_view::npos) return r.fail_at(w, at + 1, "repeat takes \"row\" or \"info\"");
  std::string_view tail = rest.substr(skip + w[at + 1].text.size());
  Words words;
  std::string error;
  for (long i = 1; i <= n; ++i) {
    std::string line = numbered(tail, i);
    if (!split_words(line, &words, &error)) return r.fail(error, line);
    if (!each(r, words, 0, line)) return false;
  }
  return true;
}

bool read_output(Reading& r, const Words& w, size_t at, std::string_view) {
  long ordinal = 0;
  if (!read_long(r, w, at, 0, 65535, &ordinal)) return false;
  Step step;
  step.kind = Step::Kind::return_value;
  step.line = r.line();
  step.ordinal = static_cast<uint16_t>(ordinal);
  if (at + 1 >= w.size() || w[at + 1].kind != Word::Kind::bare) return r.fail_at(w, at + 1, "a type is missing");
  Column c;
  std::string what = parse_type(w[at + 1].text, false, &c.type);
  if (!what.empty()) return r.fail_at(w, at + 1, what);
  if (!read_value_of(r, w, at + 2, c, &step.value) || !no_more(r, w, at + 3)) return false;
  step.columns.push_back(c);
  r.block()->steps.push_back(std::move(step));
  r.set_open(false);
  return true;
}

bool read_return(Reading& r, const Words& w, size_t at, std::string_view) {
  long status = 0;
  if (!read_long(r, w, at, -2147483647L - 1, 2147483647L, &status) || !no_more(r, w, at + 1)) {
    return false;
  }
  Step step;
  step.kind = Step::Kind::return_status;
  step.line = r.line();
  step.status = static_cast<int32_t>(status);
  r.block()->steps.push_back(std::move(step));
  r.set_open(false);
  return true;
}

bool read_fault_drop(Reading& r, const Words& w, size_t at, std::string_view) {
  long rows = 0;
  if (!read_long(r, w, at, 0, kMaxRepeat * 100, &rows)) return false;
  if (at + 1 >= w.size() || !w[at + 1].is("rows")) return r.fail_at(w, at + 1, "\"rows\" is missing");
  r.block()->faults.drop_after_rows = rows;
  return no_more(r, w, at + 2);
}

bool read_fault_delay(Reading& r, const Words& w, size_t at, std::string_view) {
  Literal l;
  if (at >= w.size() || !read_literal(w[at], &l) ||
      (l.kind != Literal::Kind::integer && l.kind != Literal::Kind::number)) {
    return r.fail_at(w, at, "not a number of seconds");
  }
  double seconds = strtod(l.text.c_str(), nullptr);
  if (!(seconds >= 0 && seconds <= 3600)) return r.fail_at(w, at, "seconds out of range");
  r.block()->faults.delay_seconds = seconds;
  return no_more(r, w, at + 1);
}

bool read_fault_packet(Reading& r, const Words& w, size_t at, std::string_view) {
  long bytes = 0;
  // The header takes eight bytes of every packet.
  if (!read_long(r, w, at, 9, 32767, &bytes)) return false;
  r.block()->faults.packet_bytes = static_cast<size_t>(bytes);
  return no_more(r, w, at + 1);
}

bool read_file(const std::string& path, Script* script, std::string* error, int depth);

// include FILE: the path (bare or quoted) from the including file's directory.
bool read_include(Reading& r, const Words& w, size_t at, std::string_view) {
  if (at >= w.size() || w[at].kind == Word::Kind::comma || w[at].text.empty()) {
    return r.fail_at(w, at, "a file to include is missing");
  }
  if (!no_more(r, w, at + 1)) return false;
  if (r.depth() >= kMaxIncludeDepth) return r.fail_at(w, at, "includes nested too deep at");
  std::filesystem::path file(w[at].text);
  if (file.is_relative()) file = std::filesystem::path(r.path()).parent_path() / file;
  Script included;
  std::string error;
  if (!read_file(file.string(), &included, &error, r.depth() + 1)) {
    return r.fail("in the included file: " + error, "");
  }
  r.take_included(std::move(included));
  return true;
}

bool read_end(Reading& r, const Words& w, size_t at, std::string_view) {
  r.close_block();
  return no_more(r, w, at);
}

constexpr LineForm kLineForms[] = {
    {"server version", Place::top, read_server_version},
    {"login user", Place::top, read_login_user},
    {"login refuse", Place::top, read_login_refuse},
    {"answer sql", Place::top, read_answer_sql},
    {"answer like", Place::top, read_answer_like},
    {"answer rpc", Place::top, read_answer_rpc},
    {"include", Place::top, read_include},
    {"columns", Place::block, read_columns},
    {"row", Place::block, read_row},
    {"repeat", Place::block, read_repeat},
    {"next", Place::block, read_next},
    {"info", Place::block, read_info},
    {"error", Place::block, read_error},
    {"output", Place::block, read_output},
    {"return", Place::block, read_return},
    {"fault drop after", Place::block, read_fault_drop},
    {"fault delay", Place::block, read_fault_delay},
    {"fault packet", Place::block, read_fault_packet},
    {"end", Place::block, read_end},
};

// The number of leading words that spell the keywords, or 0.
size_t keyword_match(const Words& w, const char* keywords) {
  std::istringstream in(keywords);
  std::string k;
  size_t n = 0;
  while (in >> k) {
    if (n >= w.size() || !w[n].is(k)) return 0;
    ++n;
  }
  return n;
}

// The line after its first n words (for repeat, which reads the rest again per turn).
std::string_view after_words(std::string_view line, const Words& w, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n && at != std::string_view::npos; ++i) {
    at = line.find(w[i].text, at);
    if (at != std::string_view::npos) at += w[i].text.size();
  }
  return at == std::string_view::npos ? std::string_view() : line.substr(at);
}

bool read_line(Reading& r, std::string_view line) {
  Words words;
  std::string error;
  if (!split_words(line, &words, &error)) return r.fail(error, std::string(line));
  if (words.empty()) return true;
  for (const LineForm& form : kLineForms) {
    size_t n = keyword_match(words, form.keywords);
    if (n == 0) continue;
    bool in_block = r.block() != nullptr;
    if (form.place == Place::top && in_block) {
      return r.fail("answer block not closed by \"end\" before", words[0].text);
    }
    if (form.place == Place::block && !in_block) return r.fail("outside an answer block", words[0].text);
    return form.read(r, words, n, after_words(line, words, n));
  }
  return r.fail("unknown line", words[0].shown());
}

}  // namespace

std::string fold_space(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (isspace(static_cast<unsigned char>(c))) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

namespace {

bool read_file(const std::string& path, Script* script, std::string* error, int depth) {
  *script = Script{};
  Reading r(path, script, depth);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  std::string line;
  int number = 0;
  int block_line = 0;
  while (std::getline(in, line)) {
    r.set_line(++number);
    // A quoted text may go on over further lines: its quotes are then not yet even.
    int first_line = number;
    std::string more;
    while (line.find_first_not_of(" \t") != std::string::npos &&
           line[line.find_first_not_of(" \t")] != '#' &&
           std::count(line.begin(), line.end(), '\'') % 2 != 0 && std::getline(in, more)) {
      line += "\n" + more;
      ++number;
    }
    std::string_view text = line;
    size_t first = text.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && text[first] == '#') {
      std::string_view comment = text.substr(first + 1);
      comment.remove_prefix(std::min(comment.find_first_not_of(' '), comment.size()));
      if (comment.rfind("source:", 0) == 0 && script->source.empty()) {
        script->source = fold_space(comment.substr(7));
        if (script->source.rfind("hand-written", 0) != 0 && script->source.rfind("captured", 0) != 0) {
          r.fail("the source says neither hand-written nor captured", script->source);
          *error = r.error();
          return false;
        }
      }
      continue;
    }
    r.set_line(first_line);
    if (!read_line(r, text)) {
      *error = r.error();
      return false;
    }
    if (r.block() != nullptr && block_line == 0) block_line = first_line;
    if (r.block() == nullptr) block_line = 0;
  }
  r.set_line(block_line != 0 ? block_line : number);
  r.settle_includes();
  if (r.block() != nullptr) {
    r.fail("answer block not closed by \"end\"", "answer");
  } else if (script->source.empty()) {
    r.set_line(1);
    r.fail("no \"# source:\" line", "");
  } else if (!r.seen_version) {
    r.set_line(1);
    r.fail("no \"server version\" line", "");
  } else if (script->login.line == 0) {
    r.set_line(1);
    r.fail("no \"login\" line", "");
  } else {
    return true;
  }
  *error = r.error();
  return false;
}

}  // namespace

bool read_answer_file(const std::string& path, Script* script, std::string* error) {
  return read_file(path, script, error, 0);
}

}  // namespace tds_recorded
