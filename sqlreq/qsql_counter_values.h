// Counter values as the counter requests reshape them: the getters' texts read into records,
// each value written as is, scaled (KB × 100 ÷ 1000) or × 100, in 64 bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sqlreq {

enum class Shape : uint8_t { as_is, scaled, hundred };

// One instance of a getter's text: its name ("" for a text without names) and its values.
struct CounterRecord {
  std::string name;
  std::vector<std::string> values;
};

// The TAB-separated values of a text, the empty ones at its ends left out.
std::vector<std::string> counter_fields(const std::string& text);
// Records of "->NAME\tV\tV...\t->NAME\tV..." (a field beginning "->" begins a record).
std::vector<CounterRecord> counter_records(const std::string& text);

// A value read whole as a decimal integer; false for anything else.
bool counter_number(const std::string& text, int64_t* value);
// The value in its shape as decimal text.
std::string shaped_value(int64_t value, Shape shape);
// TAB and the shaped value per entry of shapes; TAB and -1 for each when the record holds
// fewer values than shapes lists or one of them is not a number. *complete says which.
std::string shaped_fields(const std::vector<std::string>& values, const Shape* shapes, size_t count,
                          bool* complete);

}  // namespace sqlreq
