// Reading the counter getters' texts and writing their values in the rows' shapes.
#include "qsql_counter_values.h"

#include <cerrno>
#include <cstdlib>

#include "jmbntreg.h"

namespace sqlreq {

std::vector<std::string> counter_fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= text.size()) {
    size_t tab = text.find('\t', start);
    if (tab == std::string::npos) tab = text.size();
    fields.push_back(text.substr(start, tab - start));
    start = tab + 1;
  }
  while (!fields.empty() && fields.back().empty()) fields.pop_back();
  size_t first = 0;
  while (first < fields.size() && fields[first].empty()) ++first;
  fields.erase(fields.begin(), fields.begin() + static_cast<long>(first));
  return fields;
}

std::vector<CounterRecord> counter_records(const std::string& text) {
  std::vector<CounterRecord> records;
  for (std::string& field : counter_fields(text)) {
    if (field.rfind("->", 0) == 0) {
      records.push_back({field.substr(2), {}});
    } else if (!records.empty()) {
      records.back().values.push_back(std::move(field));
    }
  }
  return records;
}

bool counter_number(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  *value = counter_or_no_data(v);
  return true;
}

int64_t counter_or_no_data(int64_t value) { return value == NTREG_NO_VALUE ? -1 : value; }

int64_t cumulative_count(int64_t value) {
  constexpr int64_t kRange = int64_t{1} << 31;
  return value < 0 ? value : value % kRange;
}

std::string shaped_value(int64_t value, Shape shape) {
  // No data in every shape: scaled it would read as 0, times a hundred as -100.
  if (value == -1) return "-1";
  switch (shape) {
    case Shape::scaled:
      // value × 100 ÷ 1000 truncated is value ÷ 10 truncated, and cannot overflow.
      return std::to_string(value / 10);
    case Shape::count:
      return std::to_string(cumulative_count(value));
    case Shape::scaled_count:
      return std::to_string(cumulative_count(value / 10));
    case Shape::hundred:
      // Two zeros behind the digits: exact for every 64-bit value.
      return value == 0 ? "0" : std::to_string(value) + "00";
    case Shape::as_is:
      break;
  }
  return std::to_string(value);
}

std::string shaped_fields(const std::vector<std::string>& values, const Shape* shapes, size_t count,
                          bool* complete) {
  std::string out;
  *complete = values.size() >= count;
  for (size_t i = 0; i < count && *complete; ++i) {
    int64_t v = 0;
    if (!counter_number(values[i], &v)) {
      *complete = false;
      break;
    }
    out += '\t';
    out += shaped_value(v, shapes[i]);
  }
  if (*complete) return out;
  out.clear();
  for (size_t i = 0; i < count; ++i) out += "\t-1";
  return out;
}

}  // namespace sqlreq
