// The database detail row as data: per field the full row's conversion and what each of the
// four fixed variants writes, either a conversion of the field's value or a constant text.
#include "qsql_dbrow.h"

#include <cstring>
#include <vector>

#include "jmbstr.h"
#include "sqlreq.h"

namespace sqlreq::dbrow {

namespace {

// Cells: a conversion of the field's value, or (without "%") a text written as it stands.
constexpr const char* LU = "%lu";
constexpr const char* D = "%d";
constexpr const char* S = "%s";
constexpr const char* Q = "\"%s\"";
constexpr const char* F = "%f";
constexpr const char* M1 = "-1";
constexpr const char* Z = "0";
constexpr const char* ONE = "1";
constexpr const char* NA = "\"n/a\"";
constexpr const char* ND = "\"nodata\"";
constexpr const char* BL = "\" \"";

// full, use-failed, no-counters, unavailable, no-data
constexpr const char* kTable[FIELD_COUNT][5] = {
    {LU, D, D, D, M1},        // 1 minimum data percent free
    {LU, D, D, D, M1},        // 2 minimum log percent free
    {Q, Q, Q, Q, ND},         // 3 name
    {D, D, D, D, Z},          // 4 id
    {Q, Q, Q, Q, BL},         // 5 owner
    {S, S, S, S, BL},         // 6 error status
    {S, S, S, S, BL},         // 7 dbo use only
    {S, S, S, S, BL},         // 8 single user
    {S, S, S, S, BL},         // 9 read only
    {S, S, S, S, BL},         // 10 select into/bulk copy
    {S, S, S, S, ND},         // 11 last backup
    {S, S, S, S, BL},         // 12 truncate log on checkpoint
    {S, S, S, S, BL},         // 13 torn page detection
    {LU, D, M1, M1, M1},      // 14 data size
    {LU, D, M1, M1, M1},      // 15 log size
    {LU, M1, M1, M1, M1},     // 16 data free
    {D, D, M1, M1, M1},       // 17 log free
    {LU, M1, M1, M1, M1},     // 18 data percent free
    {D, D, M1, M1, M1},       // 19 log percent free
    {LU, M1, D, M1, M1},      // 20 data files
    {LU, M1, M1, M1, M1},     // 21 data percent used
    {LU, LU, D, LU, ONE},     // 22 unavailable
    {D, D, M1, M1, M1},       // 23 log percent used
    {LU, M1, LU, M1, Z},      // 24 oldest transaction, minutes
    {LU, LU, D, LU, Z},       // 25 not suspect
    {LU, M1, LU, M1, M1},     // 26 replication rate
    {LU, M1, LU, M1, M1},     // 27 replicated transactions
    {D, M1, LU, M1, M1},      // 28 replication latency
    {LU, M1, M1, M1, M1},     // 29 log maximum size
    {LU, M1, M1, M1, M1},     // 30 data maximum size
    {LU, D, M1, M1, M1},      // 31 data size again
    {F, M1, M1, M1, M1},      // 32 growth
    {LU, D, M1, M1, M1},      // 33 active transactions
    {LU, D, M1, M1, M1},      // 34 transactions/sec
    {Q, NA, Q, NA, BL},       // 35 log file names
    {Q, NA, Q, NA, BL},       // 36 data file names
    {LU, D, M1, M1, M1},      // 37 write transactions/sec
    {D, M1, LU, M1, M1},      // 38 oldest transaction process id
    {LU, M1, LU, M1, M1},     // 39 oldest transaction, seconds
    {Q, ND, Q, ND, ND},       // 40 oldest transaction name
    {S, Q, Q, Q, ND},         // 41 state description
    {D, M1, D, M1, M1},       // 42 user tables
    {D, D, D, D, M1},         // 43 use failed
    {D, D, M1, M1, M1},       // 44 log growths
    {D, D, M1, M1, M1},       // 45 log bytes flushed/sec
    {LU, M1, M1, M1, M1},     // 46 unallocated
    {LU, M1, M1, M1, M1},     // 47 aggregate data free
    {D, M1, M1, M1, M1},      // 48 aggregate data percent free
    {D, D, D, D, M1},         // 49 page verify
    {D, D, D, D, M1},         // 50 recovery model
};

// The conversion letter of a piece that holds one conversion.
char conversion_of(const char* piece) {
  for (const char* p = piece; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    ++p;
    while (*p != '\0' && strchr("-+ #0123456789.hlLqjzt", *p) != nullptr) ++p;
    return *p;
  }
  return '\0';
}

// The piece with its conversion's length modifier made "ll", so that a figure is printed in
// 64 bits whatever width the format's "%lu" or "%d" had where the row was first written.
std::string long_long_piece(const char* piece) {
  std::string out;
  const char* p = piece;
  for (; *p != '\0'; ++p) {
    out += *p;
    if (*p != '%') continue;
    if (p[1] == '%') {
      out += *++p;
      continue;
    }
    while (p[1] != '\0' && strchr("-+ #0123456789.", p[1]) != nullptr) out += *++p;
    while (p[1] != '\0' && strchr("hlLqjzt", p[1]) != nullptr) ++p;
    out += "ll";
    out += p + 1;
    return out;
  }
  return out;
}

// One piece printed with the value in the type its conversion takes.
std::string print(const char* piece, const Value& v, bool raw = false) {
  char letter = conversion_of(piece);
  int64_t n = v.kind == Value::Kind::real ? static_cast<int64_t>(v.real) : v.number;
  // A text inside a row cannot carry the row's own separators.
  std::string t = raw ? v.text : row_text(v.text);
  auto out_as = [](const char* format, auto... args) {
    int size = snprintf(nullptr, 0, format, args...);
    std::string s(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
    snprintf(s.data(), s.size(), format, args...);
    s.resize(static_cast<size_t>(size > 0 ? size : 0));
    return s;
  };
  auto out = [&](auto... args) { return out_as(piece, args...); };
  switch (letter) {
    case '\0': {
      std::string plain;
      for (const char* p = piece; *p != '\0'; ++p) {
        plain += *p;
        if (p[0] == '%' && p[1] == '%') ++p;
      }
      return plain;
    }
    case 's':
      return out(t.c_str());
    case 'f':
    case 'e':
    case 'g':
      return out(v.kind == Value::Kind::real ? v.real : static_cast<double>(n));
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      // Figures are written whole in 64 bits; the no-data value -1 of an unsigned field stays
      // 4294967295, which the control files read as -1.
      unsigned long long u = n < 0 ? static_cast<uint32_t>(n) : static_cast<unsigned long long>(n);
      return out_as(long_long_piece(piece).c_str(), u);
    }
    default:
      return out_as(long_long_piece(piece).c_str(), static_cast<long long>(n));
  }
}

// The format cut into pieces of one conversion each; text after the last joins it.
std::vector<std::string> pieces(const std::string& format) {
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < format.size(); ++i) {
    current += format[i];
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      current += format[++i];
      continue;
    }
    while (++i < format.size()) {
      current += format[i];
      if (strchr("-+ #0123456789.hlLqjzt", format[i]) == nullptr) break;
    }
    out.push_back(current);
    current.clear();
  }
  if (!out.empty()) {
    out.back() += current;
  } else {
    out.push_back(current);
  }
  return out;
}

}  // namespace

Value number(int64_t n) { return Value{Value::Kind::number, n, 0, {}}; }
Value real(double d) { return Value{Value::Kind::real, 0, d, {}}; }
Value text(const std::string& s) { return Value{Value::Kind::text, 0, 0, s}; }

const std::string& fixed_full_format() {
  static const std::string format = [] {
    std::string f = "->";
    for (int i = 0; i < FIELD_COUNT; ++i) {
      if (i > 0) f += '\t';
      f += kTable[i][0];
    }
    return f + "%s";
  }();
  return format;
}

std::string row(Variant variant, const Values& values, const std::string& format) {
  std::string out;
  if (variant == Variant::full) {
    std::vector<std::string> parts = pieces(format);
    // The check of the format guarantees 51 conversions; the last takes the newline.
    for (size_t i = 0; i < parts.size(); ++i)
      out += i < FIELD_COUNT ? print(parts[i].c_str(), values[i])
                             : print(parts[i].c_str(), text("\n"), true);
    return out;
  }
  int column = static_cast<int>(variant);
  out = "->";
  for (int i = 0; i < FIELD_COUNT; ++i) {
    if (i > 0) out += '\t';
    const char* cell = kTable[i][column];
    out += strchr(cell, '%') != nullptr ? print(cell, values[static_cast<size_t>(i)]) : cell;
  }
  return out + "\n";
}

}  // namespace sqlreq::dbrow
