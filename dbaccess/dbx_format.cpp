// Writing result sets as text lines: to a file, to standard output or into the message log.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dbx_internal.h"
#include "jsvutil.h"

namespace {

// The smallest formatting buffer; a wider column gets a buffer of its own width.
constexpr size_t kFieldBuffer = 5000;

struct FormatType {
  int type;
  int flags;
  char separator;
};

constexpr FormatType kTypes[] = {
    {1, FMT_QUOTE | FMT_PAD, ' '},
    {2, FMT_PAD, ' '},
    {3, FMT_TRIM | FMT_QUOTE, ' '},
    {4, FMT_TRIM, '\t'},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

int format_field(const char* value, int length, char* out, int out_size, int width,
                 char separator, int flags) {
  if (out == nullptr || out_size <= 0) return 0;
  if (value == nullptr) length = 0;
  if (length < 0) length = 0;
  if (width < 0) width = 0;
  if (flags & FMT_TRIM) {
    while (length > 0 && is_space(value[length - 1])) --length;
  }
  // One row is one line: a line feed or carriage return inside a value is a blank, or the
  // reader would take the rest of the value for a row of its own.
  std::string one_line;
  bool breaks = length > 0 && (memchr(value, '\n', length) != nullptr ||
                               memchr(value, '\r', length) != nullptr);
  if (breaks) {
    one_line.assign(value, length);
    for (char& c : one_line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    value = one_line.c_str();
  }
  // An empty value is one blank in every format, never a quoted one.
  bool empty = length == 0;
  if (empty) {
    value = " ";
    length = 1;
  }
  // Room for the field itself: the separator and the terminator come after it.
  int room = out_size - 1 - (separator != 0 ? 1 : 0);
  if (room < 0) room = 0;
  int n = 0;
  bool has_blank = memchr(value, ' ', length) != nullptr;
  if ((flags & FMT_QUOTE) && !empty && value[0] != '"' && has_blank) {
    bool dq = memchr(value, '"', length) != nullptr;
    bool sq = memchr(value, '\'', length) != nullptr;
    char quote = dq && sq ? '\5' : dq ? '\'' : '"';
    int keep = std::max(0, std::min(length, std::min(width, room) - 2));
    if (room >= 2) {
      out[n++] = quote;
      memcpy(out + n, value, keep);
      n += keep;
      out[n++] = quote;
    }
  } else {
    int keep = std::min(length, std::min(width, room));
    memcpy(out, value, keep);
    n = keep;
  }
  if (flags & FMT_PAD) {
    int target = std::min(width, room);
    while (n < target) out[n++] = ' ';
  }
  if (separator != 0 && n < out_size - 1) out[n++] = separator;
  out[n] = '\0';
  return n;
}

namespace {

int format_results(dbx* d, int type, FILE* out, bool flush_rows) {
  DBX_ENTER("formatDBresults");
  DBX_PARM("type=%d\n", type);
  bool to_log = type >= 11 && type <= 14;
  int base = to_log ? type - 10 : type;
  const FormatType* fmt = nullptr;
  for (const FormatType& t : kTypes) {
    if (t.type == base) fmt = &t;
  }
  if (fmt == nullptr) {
    write_log('E', "msu1010", "formatDBresults() Invalid format type %d\n", type);
    return 1;
  }
  if (d == nullptr) return 0;
  std::vector<char> field(kFieldBuffer);
  for (db_data* set = d->current; set != nullptr; set = set->nextSet) {
    if (set->Acoldata == nullptr) continue;
    // Rows are numbered from 1 within their result set.
    int row_number = 0;
    for (int r = 0; r < set->maxNumRows; ++r) {
      row_data* row = set->rows[r];
      if (row == nullptr) continue;
      // The message log's own writer: the full form would end the line before the fields.
      if (to_log) write_log('T', "msu1015", "row (%d) ", ++row_number);
      for (int c = 0; c < set->colcount; ++c) {
        const column_data& col = set->Acoldata[c];
        int width = col.printSize + ((fmt->flags & FMT_QUOTE) ? 2 : 0);
        if (static_cast<size_t>(width) + 4 > field.size()) field.resize(width + 4);
        format_field(row[c].value, row[c].length, field.data(), static_cast<int>(field.size()),
                     width, fmt->separator, fmt->flags);
        if (to_log) {
          write_log('-', "", "%s", field.data());
        } else {
          fputs(field.data(), out);
        }
      }
      if (to_log) {
        write_log('-', "", "%s", "\n");
      } else {
        fputs("\n", out);
      }
      if (flush_rows) fflush(stdout);
    }
  }
  if (out == stdout) fflush(stdout);
  return 0;
}

}  // namespace

int formatDBresults(dbx* d, int type, FILE* out) {
  return format_results(d, type, out != nullptr ? out : stdout, false);
}

// Row by row, so the rows and the log lines that standard output also carries stay in order.
int formatDBresults(dbx* d, int type) { return format_results(d, type, stdout, true); }
