// Counter values as the counter requests reshape them: the getters' texts read into records,
// each value written as is, scaled (KB × 100 ÷ 1000) or × 100, in 64 bits; a count since the
// server's start modulo 2^31.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sqlreq {

// count and scaled_count: a count since the server's start (a ".../sec" counter's raw value),
// as is or scaled, then modulo 2^31 (cumulative_count). The others are gauges and sizes,
// written whole.
enum class Shape : uint8_t { as_is, scaled, hundred, count, scaled_count };

// A count since the server's start in the positive range of a table's 32-bit field: modulo
// 2^31, so that the difference of two samples stays right (modulo 2^31) where a value held at
// the field's bound would stop moving. A negative value (no data) stays as it is.
int64_t cumulative_count(int64_t value);

// One instance of a getter's text: its name ("" for a text without names) and its values.
struct CounterRecord {
  std::string name;
  std::vector<std::string> values;
};

// The TAB-separated values of a text, the empty ones at its ends left out.
std::vector<std::string> counter_fields(const std::string& text);
// Records of "->NAME\tV\tV...\t->NAME\tV..." (a field beginning "->" begins a record).
std::vector<CounterRecord> counter_records(const std::string& text);

// A value read whole as a decimal integer; false for anything else. The getters' figure of a
// counter the server does not have (NTREG_NO_VALUE) is read as -1, the rows' no-data value.
bool counter_number(const std::string& text, int64_t* value);
// The same for a value already read.
int64_t counter_or_no_data(int64_t value);
// The value in its shape as decimal text.
std::string shaped_value(int64_t value, Shape shape);
// TAB and the shaped value per entry of shapes; TAB and -1 for each when the record holds
// fewer values than shapes lists or one of them is not a number. *complete says which.
std::string shaped_fields(const std::vector<std::string>& values, const Shape* shapes, size_t count,
                          bool* complete);

}  // namespace sqlreq
