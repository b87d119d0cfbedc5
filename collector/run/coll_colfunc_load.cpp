// The column functions of a load's source column (MIN!, MAX!, AVG!, WAVG!, TREND!, SUM!,
// HW!, LW!, COUNT!) computed over the cursor's current rows into a field of the column's
// length.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "coll_load_number.h"
#include "coll_rows.h"
#include "coll_run.h"
#include "jmbutil.h"

namespace {

enum column_function : int16_t {
  CF_MIN = 1, CF_MAX = 2, CF_AVG = 3, CF_WAVG = 4, CF_TREND = 5, CF_SUM = 6, CF_HW = 7,
  CF_LW = 8, CF_COUNT = 9,
};

constexpr int FUNCTION_FIELD_MAX = 255;
constexpr char NO_WATER[] = "????????";

size_t length_of(const columns* col) {
  return col->col_length > 0 ? static_cast<size_t>(col->col_length) : 0;
}

// HW and LW: the value the merges kept, or question marks when they kept none.
void copy_water(const columns* work, char* output) {
  size_t n = length_of(work);
  std::memset(output, ' ', n);
  const auto* water = static_cast<const char*>(work->water_ptr);
  if (water != nullptr && *reinterpret_cast<const int16_t*>(water) != 0)
    std::memcpy(output, water + sizeof(int16_t), n);
  else
    std::memcpy(output, NO_WATER, std::min(n, sizeof NO_WATER - 1));
}

// Right-aligned into the blank field; a longer text keeps its first characters.
void put_right(char* output, size_t n, const std::string& text) {
  std::memset(output, ' ', n);
  size_t m = std::min(n, text.size());
  std::memcpy(output + n - m, text.data(), m);
}

// A finite value in "%f": at most 309 digits before the point, a sign, the point and six
// decimals, which the buffer holds whole.
std::string printed_fixed(double value) {
  char text[320];
  int n = std::clamp(std::snprintf(text, sizeof text, "%f", value), 0,
                     static_cast<int>(sizeof text) - 1);
  return std::string(text, static_cast<size_t>(n));
}

// The text cut after the kept number of decimals, or at the point when none were kept.
std::string cut_decimals(std::string text, int decimals) {
  size_t point = text.find('.');
  if (point == std::string::npos) return text;
  text.resize(std::min(text.size(), decimals == 0 ? point : point + 1 + static_cast<size_t>(decimals)));
  return text;
}

// What the numeric functions gather over the rows.
struct gathered {
  int64_t count = 0;
  int64_t whole_sum = 0;
  double sum = 0;
  double weighted = 0;
  int decimals = 0;
  const cursor_row* chosen = nullptr;
  double extreme = 0;
};

void gather(curs* cursor, const columns* work, gathered* g) {
  size_t n = length_of(work);
  int16_t f = work->col_function;
  for (const cursor_row* row = first_current_row(cursor); row != nullptr;
       row = next_current_row(cursor, row)) {
    const char* value = column_value(cursor, row, work);
    if (value == nullptr || is_null_value(value, n)) continue;
    load_number number = read_load_number(value, n);
    if (number.error != 0 && (debug_on(5) || cursor->trace != 0))
      write_log('I', "col1000",
                "col_function_load() converting error. row cache (%s) to long long, errno is %d\n",
                std::string(value, n).c_str(), number.error);
    ++g->count;
    switch (f) {
      case CF_MIN:
      case CF_MAX:
        // A value that is no figure ("nan", "inf") is no extreme: once chosen, no later row
        // could compare past it.
        if (!std::isfinite(number.real)) break;
        if (g->chosen == nullptr || (f == CF_MIN ? number.real < g->extreme : number.real > g->extreme)) {
          g->chosen = row;
          g->extreme = number.real;
        }
        break;
      case CF_AVG:
      case CF_SUM:
        g->whole_sum = saturating_add(g->whole_sum, number.whole);
        g->sum += number.real;
        break;
      case CF_WAVG:
        g->weighted += number.real * static_cast<double>(g->count);
        break;
      case CF_TREND:
        g->sum += number.real;
        g->weighted += number.real * static_cast<double>(g->count);
        break;
      default:
        break;
    }
    if (f == CF_AVG || f == CF_WAVG || f == CF_SUM)
      g->decimals = std::max(g->decimals, decimals_of(value, n));
  }
}

}  // namespace

int col_function_load(curs* cursor, columns* work, char* output) {
  int16_t f = work->col_function;
  if (work->data_type != 2 && f != CF_COUNT) return col_function_load_text(cursor, work, output);
  if (f == CF_HW || f == CF_LW) {
    copy_water(work, output);
    return 0;
  }
  size_t n = length_of(work);
  std::memset(output, ' ', n);
  if (n > FUNCTION_FIELD_MAX) return 1;
  if (f == CF_COUNT) {
    int64_t count = cursor->run_rows;
    if (count == 0) {
      const cursor_row* last = cursor->last_row;
      count = last != nullptr && last->sample == cursor->cur_sample ? last->row_no : 0;
    }
    put_right(output, n, std::to_string(count));
    return 0;
  }
  if (f < CF_MIN || f > CF_SUM) return 1;
  gathered g;
  gather(cursor, work, &g);
  if (f == CF_MIN || f == CF_MAX) {
    if (g.chosen != nullptr) {
      cursor->current_row = const_cast<cursor_row*>(g.chosen);
      std::memcpy(output, column_value(cursor, g.chosen, work), n);
    }
    return 0;
  }
  if (f == CF_SUM) {
    put_right(output, n, std::to_string(g.whole_sum));
    return 0;
  }
  // With nothing read (or a trend over values summing to 0) there is no quotient: the field
  // stays blank, as for MIN and MAX, rather than show the C library's "nan" or "inf".
  if (g.count == 0) return 0;
  auto count = static_cast<double>(g.count);
  double triangle = count * (count + 1) / 2;
  double result = 0;
  if (f == CF_AVG) result = g.sum / count;
  if (f == CF_WAVG) result = g.weighted / triangle;
  if (f == CF_TREND) {
    if (g.sum == 0) return 0;
    result = (g.weighted / triangle) / (g.sum / count);
  }
  if (!std::isfinite(result)) return 0;
  std::string text = printed_fixed(result);
  if (f != CF_TREND) text = cut_decimals(text, g.decimals);
  put_right(output, n, text);
  return 0;
}

int col_function_load_text(curs* cursor, columns* work, char* output) {
  int16_t f = work->col_function;
  if (f == CF_HW || f == CF_LW) {
    copy_water(work, output);
    return 0;
  }
  if (f != CF_MIN && f != CF_MAX) return 1;
  size_t n = length_of(work);
  std::memset(output, ' ', n);
  const cursor_row* chosen = nullptr;
  const char* best = nullptr;
  for (const cursor_row* row = first_current_row(cursor); row != nullptr;
       row = next_current_row(cursor, row)) {
    const char* value = column_value(cursor, row, work);
    if (value == nullptr || is_null_value(value, n)) continue;
    int order = best == nullptr ? 0 : std::memcmp(value, best, n);
    if (best == nullptr || (f == CF_MIN ? order < 0 : order > 0)) {
      chosen = row;
      best = value;
    }
  }
  if (chosen != nullptr) {
    cursor->current_row = const_cast<cursor_row*>(chosen);
    std::memcpy(output, best, n);
  }
  return 0;
}
