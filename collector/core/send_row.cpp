// The send-row format. Numbers are read in the C locale whatever the process's locale is, so
// a decimal point never depends on the machine's settings.
#include "send_row.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "coll_rows.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

// The longest number text converted.
constexpr int kNumberTextMax = 2048;
// The raw value shown in the row description.
constexpr int kDescribedValueMax = 2047;
constexpr char kServerStartColumn[] = "JSVV.SRVSTARTT";
// Characters of the server start time that never reach the time conversion.
constexpr char kServerStartNoise[] = " -/:\\";
constexpr int kServerStartPrefix = 19;

locale_t c_locale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The percent cursor's values live in the variables' storage, never in its row.
const char* value_in(const curs* cursor, const char* row_text, const columns* col) {
  return is_percent_cursor(cursor) ? static_cast<const char*>(col->value_ref) : row_text + col->offset;
}

bool traces_conversions(const curs* cursor) {
  return (cursor->trace != 0 && cursor->show_row != 0) || debug_on(8);
}

// The value without its leading blanks, cut at the number limit and terminated.
void number_text(const char* value, int length, char* out) {
  int i = 0;
  while (i < length && value[i] == ' ') ++i;
  int n = length - i;
  if (n > kNumberTextMax) n = kNumberTextMax;
  std::memcpy(out, value + i, static_cast<size_t>(n));
  out[n] = '\0';
}

int32_t to_int32(const curs* cursor, const char* text) {
  errno = 0;
  long long v = strtoll_l(text, nullptr, 10, c_locale());
  int error = errno;
  // long is 64 bits here: a value beyond 32 bits is no range error of the conversion itself.
  if (error == ERANGE || v > INT32_MAX || v < INT32_MIN) {
    if (traces_conversions(cursor))
      write_log('t', "dmk3800", "CONVERT_TO_INT strtol(%s) returned (%d) errno = %d (%s)\n", text,
                INT32_MAX, ERANGE, std::strerror(ERANGE));
    return INT32_MAX;
  }
  return static_cast<int32_t>(v);
}

int64_t to_int64(const curs* cursor, const char* text) {
  bool trace = traces_conversions(cursor);
  if (trace) write_log('t', "dmk3740", "Begin to CONVERT_TO_INT64 \n");
  errno = 0;
  long long v = strtoll_l(text, nullptr, 10, c_locale());
  int error = errno;
  if (error == ERANGE) v = INT64_MAX;
  if (trace) {
    if (error != 0) {
      write_log('t', "dmk3780", "CONVERT_TO_INT64 errno!=0 \n");
      write_log('t', "dmk3770",
                "CONVERT_TO_INT64 jmbstrtoll(%s,&llIntegerLong) llIntegerLong is (%lld) errno = %d\n",
                text, v, error);
    } else {
      write_log('t', "dmk3780", "CONVERT_TO_INT64 errno==0 \n");
      write_log('t', "dmk3790", "CONVERT_TO_INT64 _strtoi64(%s) returned (%lld) \n", text, v);
    }
    write_log('t', "dmk3750", "CONVERT_TO_INT64 Complete\n");
  }
  return v;
}

// Writes the 16-character agent time, cut at the end of the row: a shorter send length lets
// the next column overwrite the rest, but nothing is written past the row.
void put_time_stamp(const curs* cursor, const columns* col, const char* value, char* row,
                    uint32_t row_size) {
  char result[AGENT_TIME_LEN + 1];
  std::memset(result, '0', AGENT_TIME_LEN);
  result[AGENT_TIME_LEN] = '\0';
  if (str_casecmp(col->col_name, kServerStartColumn) == 0) {
    char digits[kServerStartPrefix + 1];
    int n = 0;
    int limit = col->col_length < kServerStartPrefix ? col->col_length : kServerStartPrefix;
    for (int i = 0; i < limit && value[i] != '\0'; ++i)
      if (std::strchr(kServerStartNoise, value[i]) == nullptr) digits[n++] = value[i];
    digits[n] = '\0';
    tcpin(digits, n, result);
  } else {
    tcpin(value, col->col_length, result);
  }
  if (traces_conversions(cursor))
    write_log('t', "dmk3735", "TS! Timestamp = %.*s , converted to = %.*s\n",
              static_cast<int>(col->col_length), value, AGENT_TIME_LEN, result);
  uint32_t at = static_cast<uint32_t>(col->send_offset);
  if (at >= row_size) return;
  uint32_t n = row_size - at < AGENT_TIME_LEN ? row_size - at : AGENT_TIME_LEN;
  std::memcpy(row + at, result, n);
}

void put_text(const columns* col, const char* value, char* out) {
  int length = col->col_length;
  int send = col->send_length;
  bool right = col->data_type == 2 && length > 0 && value[0] == ' ';
  if (send <= 0) {
    std::memcpy(out, value, static_cast<size_t>(length));
  } else if (send < length && right) {
    std::memcpy(out, value + (length - send), static_cast<size_t>(send));
  } else if (send < length) {
    // A text cut at its send length keeps whole UTF-8 characters; blanks stand for the rest.
    size_t kept = utf8_boundary(value, static_cast<size_t>(length), static_cast<size_t>(send), false);
    std::memcpy(out, value, kept);
    std::memset(out + kept, ' ', static_cast<size_t>(send) - kept);
  } else {
    std::memset(out, ' ', static_cast<size_t>(send));
    std::memcpy(right ? out + (send - length) : out, value, static_cast<size_t>(length));
  }
}

void describe_row(curs* cursor, const char* row_text) {
  write_log('t', "dmk3725", "Formatted row data for %s\n", cursor->cur_name);
  int n = 0;
  for (const columns* col = cursor->column_list; col != nullptr; col = col->next) {
    ++n;
    const char* what = "UnConverted text";
    int sent = col->send_length > 0 ? col->send_length : col->col_length;
    switch (col->send_type) {
      case 1: what = "Converted to integer"; sent = 4; break;
      case 2: what = "Converted to float"; sent = 8; break;
      case 3: what = "Converted TIMESTAMP"; sent = col->send_length > 0 ? col->send_length : 16; break;
      case 4: what = "Will not be sent"; sent = 0; break;
      case 5: what = "Converted to integer 64"; sent = 8; break;
      default: break;
    }
    const char* value = value_in(cursor, row_text, col);
    std::string shown = col->col_length > kDescribedValueMax
                            ? std::string("?????????")
                            : std::string(value, static_cast<size_t>(col->col_length));
    write_log('t', "dmk3730", "#%d = %s(%d,%d) %s : %s\n", n, col->col_name, col->send_offset,
              sent, what, shown.c_str());
  }
  cursor->show_row = 0;
}

void dump_formatted(const curs* cursor, const char* row, int index) {
  if (index < 5) {
    write_log('t', "dmk3810", "Dump of make_row result %s Row# %d\n", cursor->cur_name, index);
    hex_dump(nullptr, row, static_cast<int>(cursor->row_size));
    return;
  }
  char copy[199 + 80];
  int n = cursor->row_size < 199 ? static_cast<int>(cursor->row_size) : 199;
  printable_copy(copy, row, n, 'c');
  write_log('t', "dmk3811", "Abbrv dump of make_row result Row#%d. %.80s\n", index, copy);
}

// The label is the size expression the allocation failure message names.
row_block* new_block(const curs* cursor, int32_t cnt, size_t bytes, const char* label) {
  auto* cl_ptr = static_cast<row_block*>(mem_alloc(bytes, __FILE__, __LINE__, label));
  if (cl_ptr == nullptr) return nullptr;
  std::memset(static_cast<void*>(cl_ptr), 0, bytes);
  cl_ptr->count = cnt;
  cl_ptr->row_size = static_cast<int32_t>(cursor->row_size);
  cl_ptr->current = block_rows(cl_ptr);
  cl_ptr->end = block_rows(cl_ptr) + static_cast<size_t>(cnt) * cursor->row_size;
  return cl_ptr;
}

}  // namespace

int format_send_row(curs* cursor, char* destination, const char* row_text) {
  if (cursor->show_row != 0) describe_row(cursor, row_text);
  char number[kNumberTextMax + 1];
  for (const columns* col = cursor->column_list; col != nullptr; col = col->next) {
    const char* value = value_in(cursor, row_text, col);
    char* out = destination + col->send_offset;
    switch (col->send_type) {
      case 1: {
        number_text(value, col->col_length, number);
        int32_t v = to_int32(cursor, number);
        std::memcpy(out, &v, sizeof v);
        break;
      }
      case 2: {
        number_text(value, col->col_length, number);
        double v = strtod_l(number, nullptr, c_locale());
        std::memcpy(out, &v, sizeof v);
        break;
      }
      case 3:
        put_time_stamp(cursor, col, value, destination, cursor->row_size);
        break;
      case 4:
        break;
      case 5: {
        number_text(value, col->col_length, number);
        int64_t v = to_int64(cursor, number);
        std::memcpy(out, &v, sizeof v);
        break;
      }
      default:
        put_text(col, value, out);
        break;
    }
  }
  return 0;
}

row_block* make_row(curs* cursor) {
  if (cursor->row_count == 0) return nullptr;
  int32_t cnt = current_row_count(cursor);
  if (cursor->row_size == 0) cursor->row_size = compute_send_offsets(cursor);
  row_block* cl_ptr = new_block(cursor, cnt, static_cast<size_t>(cnt) * cursor->row_size + sizeof(row_block),
                               "(cnt * cur->row_size) + sizeof(*cl_ptr)");
  if (cl_ptr == nullptr) return nullptr;
  bool dump = traces_conversions(cursor);
  char* place = block_rows(cl_ptr);
  int index = 0;
  for (const cursor_row* row = first_current_row(cursor); row != nullptr && index < cnt;
       row = next_current_row(cursor, row), ++index, place += cursor->row_size) {
    format_send_row(cursor, place, row->text);
    if (dump) dump_formatted(cursor, place, index);
  }
  return register_row_block(cl_ptr);
}

row_block* make_single_row(curs* cursor) {
  if (cursor->single_row == nullptr) return nullptr;
  if (cursor->row_size == 0) cursor->row_size = compute_send_offsets(cursor);
  row_block* cl_ptr = new_block(cursor, 1, cursor->row_size + sizeof(row_block), "cur->row_size + sizeof(*cl_ptr)");
  if (cl_ptr == nullptr) return nullptr;
  format_send_row(cursor, block_rows(cl_ptr), cursor->single_row->text);
  if (traces_conversions(cursor)) {
    write_log('t', "dmk3810", "Dump of make_row result Row# 1 %s\n", cursor->cur_name);
    hex_dump(nullptr, block_rows(cl_ptr), static_cast<int>(cursor->row_size));
  }
  return register_row_block(cl_ptr);
}
