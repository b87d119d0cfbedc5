// Row layouts of the agent's tables as data: the two row headers the agent puts in front of a
// collector row, a table's attributes and the bytes that belong to none, and the checks every
// layout must pass at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "jaf_types.h"

namespace jsv {

// The numbered header carries the sample and row numbers (88 bytes); the short one does not
// (80 bytes).
enum class Header : uint8_t { numbered, short_form };

constexpr int header_size(Header header) { return header == Header::numbered ? 88 : 80; }

// One attribute: lower-case name, byte offset in the row, width, type code.
struct Field {
  const char* name;
  int16_t offset;
  int16_t length;
  int16_t type;
};

// Bytes that alignment leaves between or after attributes; copied with the row, read by none.
struct Gap {
  int16_t offset;
  int16_t length;
};

struct TableDef {
  const char* id;  // also the collector's cursor name
  Header header;
  int16_t row_size;
  std::span<const Field> fields;  // the header's attributes first
  std::span<const Gap> gaps;

  constexpr int header_bytes() const { return header_size(header); }
  // What the collector sends per row: everything behind the header.
  constexpr int collector_bytes() const { return row_size - header_size(header); }
};

inline constexpr int16_t kChars = ATTR_CHARACTER;
inline constexpr int16_t kInt = ATTR_INTEGER;
inline constexpr int16_t kUtf8 = ATTR_UTF8;

// Width of a collector cursor name, which a table id must fit.
inline constexpr int kCursorNameWidth = 8;

inline constexpr Field kNumberedHeader[] = {{"originnode", 0, 64, kChars},
                                            {"sampleno", 64, 4, kInt},
                                            {"rowno", 68, 4, kInt},
                                            {"timestamp", 72, 16, kChars}};
inline constexpr Field kShortHeader[] = {{"originnode", 0, 64, kChars},
                                         {"timestamp", 64, 16, kChars}};

// Where the agent writes its header fields.
inline constexpr int kOriginNodeOffset = 0;
inline constexpr int kOriginNodeWidth = 64;
inline constexpr int kSampleNoOffset = 64;
inline constexpr int kRowNoOffset = 68;
inline constexpr int kTimestampWidth = 16;
constexpr int timestamp_offset(Header header) { return header == Header::numbered ? 72 : 64; }

// The header's attributes of the form followed by the table's own.
template <size_t H, size_t N>
constexpr std::array<Field, H + N> with_header(const Field (&header)[H], const Field (&own)[N]) {
  std::array<Field, H + N> all{};
  for (size_t i = 0; i < H; ++i) all[i] = header[i];
  for (size_t i = 0; i < N; ++i) all[H + i] = own[i];
  return all;
}
template <size_t N>
constexpr std::array<Field, 4 + N> numbered(const Field (&own)[N]) {
  return with_header(kNumberedHeader, own);
}
template <size_t N>
constexpr std::array<Field, 2 + N> short_header(const Field (&own)[N]) {
  return with_header(kShortHeader, own);
}

// ---------------------------------------------------------------------------------------------
// Compile-time checks of one layout

constexpr bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr bool fields_ascending_and_disjoint(const TableDef& t) {
  int end = 0;
  for (const Field& f : t.fields) {
    if (f.length <= 0 || f.offset < end) return false;
    end = f.offset + f.length;
  }
  return end <= t.row_size;
}

// Fields and gaps together cover the row from its first byte to its last, without overlap.
constexpr bool every_byte_placed(const TableDef& t) {
  int pos = 0;
  size_t f = 0, g = 0;
  while (pos < t.row_size) {
    if (f < t.fields.size() && t.fields[f].offset == pos) {
      pos += t.fields[f++].length;
    } else if (g < t.gaps.size() && t.gaps[g].offset == pos && t.gaps[g].length > 0) {
      pos += t.gaps[g++].length;
    } else {
      return false;
    }
  }
  return pos == t.row_size && f == t.fields.size() && g == t.gaps.size();
}

constexpr bool types_known_and_integers_four_bytes(const TableDef& t) {
  for (const Field& f : t.fields) {
    if (f.type == kInt && f.length != 4) return false;
    if (f.type != kInt && f.type != kChars && f.type != kUtf8) return false;
  }
  return true;
}

constexpr bool same_field(const Field& a, const Field& b) {
  return same_text(a.name, b.name) && a.offset == b.offset && a.length == b.length &&
         a.type == b.type;
}

// The header's attributes come first and are exactly those of the table's header form.
constexpr bool header_matches_form(const TableDef& t) {
  std::span<const Field> header = t.header == Header::numbered
                                      ? std::span<const Field>(kNumberedHeader)
                                      : std::span<const Field>(kShortHeader);
  if (t.fields.size() <= header.size()) return false;
  for (size_t i = 0; i < header.size(); ++i)
    if (!same_field(t.fields[i], header[i])) return false;
  int end = header.back().offset + header.back().length;
  return end == t.header_bytes() && t.fields[header.size()].offset >= end;
}

constexpr bool names_unique_and_lower_case(const TableDef& t) {
  for (size_t i = 0; i < t.fields.size(); ++i) {
    const char* n = t.fields[i].name;
    if (!*n) return false;
    for (const char* c = n; *c; ++c)
      if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9'))) return false;
    for (size_t j = 0; j < i; ++j)
      if (same_text(n, t.fields[j].name)) return false;
  }
  return true;
}

constexpr bool id_fits_cursor_name(const TableDef& t) {
  int n = 0;
  for (const char* c = t.id; *c; ++c, ++n)
    if (!((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) return false;
  return n > 0 && n <= kCursorNameWidth && t.row_size > t.header_bytes();
}

}  // namespace jsv

// Every layout passes these at compile time; the message names the table and the rule.
#define JSV_CHECK_LAYOUT(table)                                                                \
  static_assert(::jsv::fields_ascending_and_disjoint(table),                                   \
                #table ": attributes overlap, are out of order or pass the row's end");        \
  static_assert(::jsv::every_byte_placed(table),                                               \
                #table ": a byte lies in no attribute and no listed gap");                     \
  static_assert(::jsv::types_known_and_integers_four_bytes(table),                             \
                #table ": an attribute type is not 9, 3 or 12, or an integer is not 4 bytes"); \
  static_assert(::jsv::header_matches_form(table),                                             \
                #table ": the header attributes do not match the header form");                \
  static_assert(::jsv::names_unique_and_lower_case(table),                                     \
                #table ": attribute names repeat or are not lower case");                      \
  static_assert(::jsv::id_fits_cursor_name(table), #table ": the table id is no cursor name")
