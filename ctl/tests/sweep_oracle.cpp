// The sweep's oracle.
#include "sweep_oracle.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

namespace sweep {

namespace {

// A message line's severity letter ("MSS0550W ", "FGRP104W ", "JSVTBLD515E ": two to eight
// capitals, three or four digits, the letter, a blank); 0 for a row.
char severity_of(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && isupper(static_cast<unsigned char>(line[i]))) ++i;
  if (i < 2 || i > 8) return 0;
  size_t digits = i;
  while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) ++i;
  digits = i - digits;
  if (digits < 3 || digits > 4 || i + 1 >= line.size() || line[i + 1] != ' ') return 0;
  return strchr("EWIST", line[i]) != nullptr ? line[i] : 0;
}

// A message line without what changes from run to run: the time and the process id, each a
// number in parentheses after a blank.
std::string steady_form(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ' && i + 2 < line.size() && line[i + 1] == '(') {
      size_t end = i + 2;
      while (end < line.size() && isdigit(static_cast<unsigned char>(line[end]))) ++end;
      if (end > i + 2 && end < line.size() && line[end] == ')') {
        i = end;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

struct Answer {
  std::vector<std::vector<std::string>> rows;
  std::set<std::string> messages;  // E and W lines in their steady form
  // Set by said_beyond: an E or W line that the clean run did not write.
  bool said = false;
};

Answer read_answer(const Outcome& o) {
  Answer a;
  auto take = [&](const std::string& text, bool rows) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      char severity = severity_of(line);
      if (severity == 'E' || severity == 'S' || severity == 'W') a.messages.insert(steady_form(line));
      if (severity == 0 && rows && !line.empty()) {
        a.rows.push_back(fields_of(line.compare(0, 2, "->") == 0 ? line.substr(2) : line));
      }
    }
  };
  take(o.out, true);
  take(o.err, false);
  return a;
}

// The E and W lines the faulted run wrote that the clean run did not.
std::vector<std::string> lines_beyond(const Answer& clean, const Answer& faulted) {
  std::vector<std::string> out;
  for (const std::string& m : faulted.messages)
    if (!clean.messages.count(m)) out.push_back(m);
  return out;
}

std::string unquoted(const std::string& f) {
  return f.size() >= 2 && f.front() == '"' && f.back() == '"' ? f.substr(1, f.size() - 2) : f;
}

bool no_data(const std::string& field) {
  std::string f = field;
  if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
  size_t end = f.find_last_not_of(' ');
  f = end == std::string::npos ? "" : f.substr(0, end + 1);
  return f.empty() || f == "-1" || f == "nodata" || f == "4294967295";
}

bool number(const std::string& f) {
  if (f.empty()) return false;
  for (char c : f)
    if (!isdigit(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  return true;
}

// The row's name: its first field that is not a number (its first field when all are).
std::string key_of(const std::vector<std::string>& row) {
  for (const std::string& f : row)
    if (!number(f)) return f;
  return row.empty() ? "" : row[0];
}

bool word_character(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// True when the text holds the name as a word of its own (no letter, digit or '_' either side).
bool names(const std::string& text, const std::string& name) {
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    bool before = at > 0 && word_character(text[at - 1]);
    bool after = at + name.size() < text.size() && word_character(text[at + name.size()]);
    if (!before && !after) return true;
  }
  return false;
}

// True when one of the lines names the row by one of its texts (a database's or a server's
// name, say), or by its first field where it holds numbers alone.
bool named_by(const std::vector<std::string>& row, const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  for (const std::string& f : row) {
    std::string t = unquoted(f);
    size_t first = t.find_first_not_of(' ');
    t = first == std::string::npos ? "" : t.substr(first, t.find_last_not_of(' ') + 1 - first);
    if (!t.empty() && !number(t) && !no_data(t)) texts.push_back(t);
  }
  if (texts.empty() && !row.empty()) texts.push_back(row[0]);
  for (const std::string& line : lines)
    for (const std::string& t : texts)
      if (names(line, t)) return true;
  return false;
}

// A field's text without its quotes and blanks, in lower case: "No Data" reads "nodata".
std::string squeezed(const std::string& f) {
  std::string out;
  for (char c : unquoted(f))
    if (c != ' ') out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// A row that stands for no row: its name is "nodata" (or "No Data").
bool no_data_row(const std::vector<std::string>& row) { return squeezed(key_of(row)) == "nodata"; }

// zero: a true answer of nothing, in which a count or a size reads 0.
void compare_row(const std::vector<std::string>& clean, const std::vector<std::string>& faulted,
                 const std::vector<NoData>& own, const std::string& where,
                 std::vector<std::string>* said, bool* differs = nullptr, bool zero = false) {
  size_t n = std::max(clean.size(), faulted.size());
  for (size_t i = 0; i < n; ++i) {
    std::string c = i < clean.size() ? clean[i] : "(none)";
    std::string f = i < faulted.size() ? faulted[i] : "(none)";
    if (unquoted(c) == unquoted(f)) continue;
    bool moving = false;
    for (const NoData& m : own) moving |= m.field == i + 1 && m.value == kAnyValue;
    if (differs != nullptr && !moving) *differs = true;
    if (i < faulted.size() && (no_data(f) || (zero && f == "0"))) continue;
    bool theirs = false;
    for (const NoData& n : own)
      theirs |= n.field == i + 1 && (n.value == unquoted(f) || n.value == kAnyValue);
    if (theirs) continue;
    said->push_back(where + " field " + std::to_string(i + 1) + ": " + f + " where the clean run " +
                    "answered " + c);
  }
}

}  // namespace

std::vector<std::string> fields_of(const std::string& row) {
  std::vector<std::string> out;
  if (row.find('\t') != std::string::npos) {
    std::istringstream in(row);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    if (!row.empty() && row.back() == '\t') out.push_back("");
    return out;
  }
  std::string f;
  bool quoted = false, open = false;
  for (char c : row) {
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) {
      if (open) out.push_back(f);
      f.clear();
      open = false;
      continue;
    }
    f += c;
    open = true;
  }
  if (open) out.push_back(f);
  return out;
}

std::vector<NoData> moving_fields(const Outcome& clean, const Outcome& again) {
  std::vector<NoData> out;
  Answer a = read_answer(clean);
  Answer b = read_answer(again);
  for (size_t r = 0; r < std::min(a.rows.size(), b.rows.size()); ++r) {
    for (size_t i = 0; i < std::min(a.rows[r].size(), b.rows[r].size()); ++i)
      if (a.rows[r][i] != b.rows[r][i]) out.push_back({i + 1, kAnyValue});
  }
  return out;
}

std::vector<std::string> judge(const Outcome& clean, const Outcome& faulted,
                               const std::vector<NoData>& own, Struck struck,
                               const std::string& whole) {
  std::vector<std::string> said;
  Answer c = read_answer(clean);
  Answer f = read_answer(faulted);
  std::vector<std::string> lines = lines_beyond(c, f);
  if (faulted.status != 0) {
    if (lines.empty()) {
      said.push_back("ended with " + std::to_string(faulted.status) + " and no line of its own");
    }
    return said;
  }
  // A list is never answered by nothing: not even its no-data row is no answer.
  bool empty_answers = std::any_of(own.begin(), own.end(), [](const NoData& n) {
    return n.field == 0 && n.value == kAnyValue;
  });
  // A caller's statement answered by no result set: no rows are its answer.
  if (f.rows.empty() && empty_answers && struck != Struck::data) return said;
  if (!c.rows.empty() && f.rows.empty()) {
    said.push_back("no row at all (not even the no-data row) with success, where the clean run "
                   "answered " + std::to_string(c.rows.size()));
    return said;
  }
  // A row of data answered by the no-data row in its place is a row left out, not a row of
  // no-data values.
  bool replaced = false;
  for (size_t r = 0; r < std::min(c.rows.size(), f.rows.size()); ++r)
    replaced |= no_data_row(f.rows[r]) && !no_data_row(c.rows[r]);
  if (c.rows.size() == f.rows.size() && !replaced) {
    bool differs = false;
    for (size_t r = 0; r < c.rows.size(); ++r)
      compare_row(c.rows[r], f.rows[r], own, "row " + std::to_string(r + 1), &said, &differs,
                  struck == Struck::answered_nothing);
    if (!differs && struck == Struck::data) {
      said.push_back("the fault took figures that were read, and the clean answer came back with "
                     "success" + std::string(lines.empty() ? " and no line" : ", said or not"));
    } else if (!differs && struck == Struck::nothing && lines.empty()) {
      said.push_back("the fault left no trace: the clean answer, success and no line");
    }
    return said;
  }
  // Rows left out or added: each faulted row against the clean row of its name.
  std::vector<bool> matched(c.rows.size(), false);
  for (size_t r = 0; r < f.rows.size(); ++r) {
    std::string key = key_of(f.rows[r]);
    size_t at = c.rows.size();
    for (size_t i = 0; i < c.rows.size() && at == c.rows.size(); ++i)
      if (!matched[i] && key_of(c.rows[i]) == key) at = i;
    std::string where = "row " + std::to_string(r + 1) + " (" + key + ")";
    if (at < c.rows.size()) {
      matched[at] = true;
      compare_row(c.rows[at], f.rows[r], own, where, &said, nullptr,
                  struck == Struck::answered_nothing);
    } else {
      // A row of its own, such as the no-data row: nothing in it may pass for data.
      compare_row(c.rows.empty() ? std::vector<std::string>{} : c.rows[std::min(r, c.rows.size() - 1)],
                  f.rows[r], own, where, &said);
    }
  }
  // Each row left out is passed over by a line that names it, or by one that names the whole.
  bool all_said = false;
  for (const std::string& line : lines) all_said |= !whole.empty() && names(line, whole);
  for (size_t i = 0; i < c.rows.size(); ++i) {
    if (matched[i] || all_said || named_by(c.rows[i], lines)) continue;
    said.push_back("row " + std::to_string(i + 1) + " (" + key_of(c.rows[i]) +
                   ") missing with success and no line naming it");
  }
  return said;
}

std::vector<std::string> figures_in_no_data_rows(const Outcome& run,
                                                 const std::vector<NoData>& own) {
  std::vector<std::string> said;
  Answer a = read_answer(run);
  for (size_t r = 0; r < a.rows.size(); ++r) {
    const std::vector<std::string>& row = a.rows[r];
    if (!no_data_row(row)) continue;
    for (size_t i = 0; i < row.size(); ++i) {
      if (squeezed(row[i]) == "nodata") continue;
      // An exit's row may end in its message after the last figure.
      std::string value = row[i];
      if (i + 1 == row.size() && value[0] != '"') value = value.substr(0, value.find(' '));
      if (no_data(value)) continue;
      bool theirs = false;
      for (const NoData& n : own)
        theirs |= n.field == i + 1 && (n.value == unquoted(value) || n.value == kAnyValue);
      if (theirs) continue;
      said.push_back("no-data row " + std::to_string(r + 1) + " field " + std::to_string(i + 1) +
                     ": " + row[i] + ", a figure where nothing was read");
    }
  }
  return said;
}

bool same_answer(const Outcome& clean, const Outcome& faulted, const std::vector<NoData>& own) {
  if (faulted.status != 0) return false;
  Answer c = read_answer(clean);
  Answer f = read_answer(faulted);
  if (c.rows.size() != f.rows.size()) return false;
  std::vector<std::string> said;
  bool differs = false;
  for (size_t r = 0; r < c.rows.size(); ++r) compare_row(c.rows[r], f.rows[r], own, "", &said, &differs);
  return !differs;
}

const int kRefusals[] = {229, 297, 300, 916, 2571, 8189, 15247};

std::vector<Fault> faults_for(long k) {
  int number = kRefusals[(k - 1) % (sizeof kRefusals / sizeof kRefusals[0])];
  std::string at = std::to_string(k) + ":";
  // A deadlock victim (class 13) and an overflow (class 16), each after the set's end and
  // inside it over the statements in turn.
  const std::string error = (k - 1) / 2 % 2 == 0 ? "1205" : "8115";
  const bool after = k % 2 == 1;
  return {{at + "refuse:" + std::to_string(number), "refused " + std::to_string(number)},
          {at + "drop:0", "link cut at 0 rows"},
          {at + "drop:1", "link cut after 1 row"},
          {at + (after ? "error-after:" : "error:") + error + ":1",
           "error " + error + (after ? " after the set's end, 1 row" : " after 1 row")},
          {at + "info", "informational messages alone"}};
}

std::vector<Fault> faults_for(long k, const Recorded& recorded, bool again) {
  std::vector<Fault> out;
  for (const Fault& f : faults_for(k)) {
    const std::string kind = f.form.substr(f.form.find(':') + 1);
    bool after_row = kind == "drop:1" || kind.compare(0, 5, "error") == 0;
    if (after_row && recorded.rows == 0) continue;
    // One link cut: inside the list where it holds two rows or more, else before its rows.
    if (kind == (recorded.rows >= 2 ? "drop:0" : "drop:1")) continue;
    if (kind == "info" && !recorded.messages_alone) continue;
    if (again && kind.compare(0, 6, "refuse") != 0 && kind.compare(0, 5, "error") != 0) continue;
    out.push_back(f);
  }
  return out;
}

std::vector<std::string> statements(const std::vector<std::string>& journal) {
  std::vector<std::string> out;
  for (const std::string& line : journal) {
    size_t at = line.find("\"answer\":");
    if (at == std::string::npos || line.find("\"kind\":\"login\"") != std::string::npos) continue;
    size_t end = line.find_first_of(",}", at);
    std::string key = line.substr(at + 9, end - at - 9);
    if (key.empty() || key[0] == '"') continue;  // unmatched or housekeeping
    size_t file = line.find("\"file\":");
    if (file != std::string::npos) key += " " + line.substr(file, line.find(',', file) - file);
    out.push_back(key);
  }
  return out;
}

Struck struck_by(const std::vector<std::string>& journal) {
  for (const std::string& line : journal) {
    size_t at = line.find("\"fault\":\"");
    if (at == std::string::npos || line.find("\"error\":true") != std::string::npos) continue;
    std::string kind = line.substr(at + 9, line.find('"', at + 9) - at - 9);
    size_t rows_at = line.find("\"recorded_rows\":");
    long rows = rows_at == std::string::npos ? 0 : atol(line.c_str() + rows_at + 16);
    // An error after the rows the answer held took none of them: its figures were read.
    size_t sent_at = line.find("\"fault_rows\":");
    long sent = sent_at == std::string::npos ? 0 : atol(line.c_str() + sent_at + 13);
    if (kind == "info") return Struck::answered_nothing;
    if (kind == "refuse" || kind == "error" || kind == "error-after")
      return rows > sent ? Struck::data : rows > 0 ? Struck::none : Struck::nothing;
  }
  return Struck::none;
}

}  // namespace sweep
