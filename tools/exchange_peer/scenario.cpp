// Reading scenario and fixture files of the exchange peer.
#include "scenario.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "row_pattern.h"
#include "table_defs.h"

namespace exchange_peer {

namespace {

// Rows of one answer above this are a mistake in the scenario, not a test.
constexpr int64_t kMaxAnswerBytes = int64_t{1} << 30;

bool read_lines(const std::string& path, std::vector<std::string>* lines, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read: " + strerror(errno);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  return true;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

bool comment(const std::string& line) {
  size_t b = line.find_first_not_of(" \t");
  return b != std::string::npos && line[b] == '#';
}

bool same_name(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A whole decimal number within [low, high].
bool parse_integer(const std::string& text, long long low, long long high, long long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

std::string where(const std::string& path, size_t index) {
  return path + ":" + std::to_string(index + 1) + ": ";
}

// A row of the table's collector length with every character field blank.
std::string empty_row(const jsv::TableDef& table) {
  std::string row(static_cast<size_t>(table.collector_bytes()), '\0');
  for (const jsv::Field& f : table.fields)
    if (f.offset >= table.header_bytes() && f.type != jsv::kInt)
      row.replace(static_cast<size_t>(f.offset - table.header_bytes()),
                  static_cast<size_t>(f.length), static_cast<size_t>(f.length), ' ');
  return row;
}

bool put_hex(const std::string& text, std::string* row, std::string* error) {
  size_t colon = text.find(':');
  long long offset = 0;
  if (colon == std::string::npos ||
      !parse_integer(text.substr(0, colon), 0, static_cast<long long>(row->size()), &offset)) {
    *error = "hex: wants OFFSET:DIGITS with an offset inside the row";
    return false;
  }
  std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() % 2 != 0 ||
      digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    *error = "hex: wants an even number of hexadecimal digits";
    return false;
  }
  size_t bytes = digits.size() / 2;
  if (static_cast<size_t>(offset) + bytes > row->size()) {
    *error = "hex: " + std::to_string(bytes) + " bytes at " + std::to_string(offset) +
             " pass the row's end at " + std::to_string(row->size());
    return false;
  }
  for (size_t i = 0; i < bytes; ++i)
    (*row)[static_cast<size_t>(offset) + i] =
        static_cast<char>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
  return true;
}

bool put_value(const jsv::TableDef& table, const std::string& name, const std::string& value,
               std::string* row, std::string* error) {
  for (const jsv::Field& f : table.fields) {
    if (!same_name(name, f.name)) continue;
    if (f.offset < table.header_bytes()) {
      *error = name + " is the agent's header, not the collector's";
      return false;
    }
    size_t at = static_cast<size_t>(f.offset - table.header_bytes());
    if (f.type == jsv::kInt) {
      long long v = 0;
      if (!parse_integer(value, INT32_MIN, INT32_MAX, &v)) {
        *error = name + " wants a 32-bit integer, not \"" + value + "\"";
        return false;
      }
      // Little-endian whatever the machine.
      uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(v));
      for (int i = 0; i < 4; ++i)
        (*row)[at + static_cast<size_t>(i)] = static_cast<char>(u >> (8 * i));
      return true;
    }
    if (value.size() > static_cast<size_t>(f.length)) {
      *error = name + " holds " + std::to_string(f.length) + " bytes, the value has " +
               std::to_string(value.size());
      return false;
    }
    row->replace(at, value.size(), value);
    return true;
  }
  *error = "no collector attribute " + name + " in " + table.id;
  return false;
}

// Cuts or zero-extends every row to the length.
void set_row_length(ScenarioAnswer* a, int32_t length) {
  std::vector<char> out(static_cast<size_t>(a->numrow) * static_cast<size_t>(length), '\0');
  size_t keep = static_cast<size_t>(std::min(length, a->lenrow));
  for (int32_t r = 0; r < a->numrow; ++r)
    memcpy(out.data() + static_cast<size_t>(r) * static_cast<size_t>(length),
           a->rows.data() + static_cast<size_t>(r) * static_cast<size_t>(a->lenrow), keep);
  a->rows = std::move(out);
  a->lenrow = length;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

bool pack_fixture(const std::string& path, const jsv::TableDef& table,
                  std::vector<std::string>* rows, std::string* error) {
  std::vector<std::string> lines;
  if (!read_lines(path, &lines, error)) return false;
  bool open = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (blank(line)) {
      open = false;
      continue;
    }
    if (comment(line)) continue;
    if (!open) {
      rows->push_back(empty_row(table));
      open = true;
    }
    std::string what;
    bool ok;
    if (line.rfind("hex:", 0) == 0) {
      ok = put_hex(line.substr(4), &rows->back(), &what);
    } else {
      size_t eq = line.find('=');
      ok = eq != std::string::npos && eq > 0;
      if (!ok)
        what = "wants name=value or hex:OFFSET:DIGITS";
      else
        ok = put_value(table, line.substr(0, eq), line.substr(eq + 1), &rows->back(), &what);
    }
    if (!ok) {
      *error = where(path, i) + what;
      return false;
    }
  }
  return true;
}

bool read_scenario(const std::string& path, Scenario* scenario, std::string* error) {
  std::vector<std::string> lines;
  if (!read_lines(path, &lines, error)) return false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (blank(line) || comment(line)) continue;
    auto fail = [&](const std::string& what) {
      *error = where(path, i) + what;
      return false;
    };
    size_t pos = line.find_first_not_of(" \t");
    size_t end = line.find_first_of(" \t", pos);
    std::string name = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (scenario->count(name)) return fail("a second line for " + name);
    const jsv::TableDef* table = jsv::find_table(name);
    ScenarioAnswer a;
    std::string kind, kind_value;
    long long lenrow = -1;
    pos = end;
    while (pos != std::string::npos &&
           (pos = line.find_first_not_of(" \t", pos)) != std::string::npos) {
      end = line.find_first_of(" \t", pos);
      std::string word = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      std::string key = word.substr(0, word.find('='));
      std::string value =
          word.find('=') == std::string::npos ? "" : word.substr(word.find('=') + 1);
      if (key == "delay") {
        char* stop = nullptr;
        a.delay = strtod(value.c_str(), &stop);
        if (value.empty() || *stop || !(a.delay >= 0 && a.delay <= 3600))
          return fail("delay= wants seconds from 0 to 3600");
      } else if (key == "lenrow") {
        if (!parse_integer(value, 1, kMaxAnswerBytes, &lenrow))
          return fail("lenrow= wants a length above 0");
      } else if (key == "rows" || key == "count" || key == "text" || key == "empty" ||
                 key == "silent") {
        if (!kind.empty()) return fail("more than one answer for " + name);
        kind = key;
        kind_value = value;
        if (key == "text") {
          kind_value = line.substr(pos + 5);
          break;
        }
      } else {
        return fail("unknown word \"" + word + "\"");
      }
      pos = end;
    }
    if (kind.empty())
      return fail("no answer for " + name + " (rows=, count=, text=, empty, silent)");
    int32_t table_length = table ? table->collector_bytes() : 0;
    if (kind == "silent") {
      a.kind = ScenarioAnswer::Silent;
    } else if (kind == "empty") {
      a.lenrow = table_length;
    } else if (kind == "text") {
      if (kind_value.empty() && lenrow <= 0) return fail("text= wants words or lenrow=");
      a.numrow = 1;
      a.lenrow = static_cast<int32_t>(kind_value.size());
      a.rows.assign(kind_value.begin(), kind_value.end());
    } else if (kind == "count") {
      long long n = 0;
      int32_t length = lenrow > 0 ? static_cast<int32_t>(lenrow) : table_length;
      if (!parse_integer(kind_value, 0, kMaxAnswerBytes, &n) || length <= 0 ||
          n * length > kMaxAnswerBytes)
        return fail("count= wants a row count, and a table id or lenrow= for the row length");
      a.numrow = static_cast<int32_t>(n);
      a.lenrow = length;
      a.rows = make_rows(a.numrow, a.lenrow);
    } else {
      if (!table) return fail(name + " is no table whose layout could pack a fixture");
      std::vector<std::string> rows;
      std::string fixture =
          kind_value.empty() || kind_value[0] == '/' ? kind_value : directory_of(path) + kind_value;
      if (!pack_fixture(fixture, *table, &rows, error)) return false;
      a.numrow = static_cast<int32_t>(rows.size());
      a.lenrow = table_length;
      for (const auto& r : rows) a.rows.insert(a.rows.end(), r.begin(), r.end());
    }
    if (lenrow > 0 && a.kind == ScenarioAnswer::Rows) {
      if (a.numrow * lenrow > kMaxAnswerBytes) return fail("the answer is too large");
      set_row_length(&a, static_cast<int32_t>(lenrow));
    }
    a.digest = digest(a.rows.data(), a.rows.size());
    (*scenario)[name] = std::move(a);
  }
  return true;
}

}  // namespace exchange_peer
