// The fields of the cursor record's 456-byte status image as a table: offset, width, kind,
// name and writer of each. The image is written from it, and other tables keyed by image
// offset (the inheritance between versions) are checked against it at compile time.
#pragma once

#include <cstring>

#include "curs.h"
#include "record_image.h"

namespace curs_fields {

using record_image::integer;

// A label for readers of the table: write_image does not look at it and goes by the writer alone,
// so changing a field's kind without its writer leaves the image bytes as they were.
enum class Kind { reserved, reference, integer, text, characters };

using FieldWriter = void (*)(const curs&, unsigned char* out, int width);

// Leaves the last byte of the field alone, so a width of 9 holds at most 8 characters. The
// terminator is the zero that write_image put there beforehand; called on an area that was not
// cleared, this writer would leave the text without an end.
template <auto Member>
void text(const curs& c, unsigned char* out, int width) {
  std::memcpy(out, c.*Member, strnlen(c.*Member, static_cast<size_t>(width - 1)));
}
// One element of an array of integers.
template <auto Member, int Index>
void element(const curs& c, unsigned char* out, int width) {
  // The cast to 32 bits keeps the bit pattern of a negative value and put_le then stores its low
  // bytes: -1 in a width of 2 becomes FF FF.
  record_image::put_le(out, static_cast<uint32_t>((c.*Member)[Index]), width);
}
// A field of exactly its width, without a terminator.
template <auto Member>
void characters(const curs& c, unsigned char* out, int width) {
  // Copies the full width whatever the bytes are, so the member must be at least that large; a
  // zero inside it does not end the copy.
  std::memcpy(out, c.*Member, static_cast<size_t>(width));
}

struct ImageField {
  // Counted from the start of the image, not of curs: the record may be laid out differently in
  // memory, as its pointers are where the image gives them 4 bytes.
  int offset;
  int width;
  Kind kind;
  const char* name;
  FieldWriter put;  // null for references and reserved bytes: zeros
};

// The field name is used only as text here, so the compiler does not notice a reference that curs
// lacks or that was renamed; INT and TEXT take the member's address and do.
#define REF(off, field) {off, 4, Kind::reference, #field, nullptr}
// A value too large for the width loses its high bytes without notice: 70000 in a width of 2 is
// stored as 4464.
#define INT(off, width, field) {off, width, Kind::integer, #field, integer<&curs::field>}
#define TEXT(off, width, field) {off, width, Kind::text, #field, text<&curs::field>}
// Unused bytes need an entry of their own because the table may have no holes: no_sql ends at 58
// and interval begins at 60, so GAP(58, 2) stands between them.
#define GAP(off, width) {off, width, Kind::reserved, "", nullptr}

// The names are the members' spelling, so a table that checks itself with names_field must write
// "virtual_" and "class_" with the underscore.
inline constexpr ImageField kImageFields[] = {
    REF(0, next),
    TEXT(4, 9, cur_name),
    TEXT(13, 15, last_time),
    INT(28, 4, window_start),
    INT(32, 4, window_end),
    INT(36, 4, next_time),
    INT(40, 4, stale_until),
    INT(44, 4, stale),
    INT(48, 2, virtual_),
    INT(50, 2, empty),
    INT(52, 2, demand),
    INT(54, 2, once),
    INT(56, 2, no_sql),
    GAP(58, 2),
    INT(60, 4, interval),
    INT(64, 4, prev_start),
    INT(68, 4, run_start),
    INT(72, 4, run_end),
    INT(76, 4, run_elapsed),
    INT(80, 4, run_distance),
    REF(84, s_ptr),
    REF(88, table_name),
    REF(92, host_table),
    INT(96, 2, has_pieces),
    GAP(98, 2),
    REF(100, raw_insert_select),
    REF(104, insert),
    REF(108, sel_piece),
    INT(112, 2, host_var_count),
    GAP(114, 2),
    REF(116, insert_where),
    REF(120, column_list),
    INT(124, 2, insert_col_count),
    GAP(126, 2),
    REF(128, insert_cols),
    INT(132, 1, hold),
    GAP(133, 1),
    INT(134, 2, held_below),
    INT(136, 2, held_by_decode),
    INT(138, 2, held_by_definition),
    INT(140, 2, bypass),
    INT(142, 2, has_col_functions),
    INT(144, 2, has_min_max),
    GAP(146, 2),
    REF(148, current_row),
    REF(152, single_row),
    REF(156, first_row),
    REF(160, last_row),
    INT(164, 4, row_size),
    INT(168, 4, row_limit),
    INT(172, 4, exit_row_count),
    INT(176, 4, row_seq),
    INT(180, 4, row_count),
    INT(184, 4, run_rows),
    INT(188, 4, time_limit),
    INT(192, 4, length),
    REF(196, nulls),
    INT(200, 2, rows_changed),
    INT(202, 2, history),
    INT(204, 2, history_pending),
    GAP(206, 2),
    INT(208, 4, class_),
    INT(212, 2, samples),
    GAP(214, 2),
    INT(216, 4, cur_sample),
    REF(220, uuidbase),
    REF(224, uuidpavc),
    REF(228, uuidpcvc),
    INT(232, 4, rpc_version),
    INT(236, 4, objid),
    INT(240, 4, set),
    INT(244, 2, show_cursor),
    INT(246, 2, show_row),
    INT(248, 2, layout_set),
    {250, 2, Kind::integer, "reserved_words[0]", element<&curs::reserved_words, 0>},
    {252, 2, Kind::integer, "reserved_words[1]", element<&curs::reserved_words, 1>},
    GAP(254, 2),
    REF(256, load_texts),
    REF(260, loads),
    REF(264, pre_cursors),
    REF(268, iterate),
    REF(272, in_lists),
    REF(276, bases),
    REF(280, maths),
    REF(284, age_to),
    TEXT(288, 9, age_to_name),
    GAP(297, 1),
    INT(298, 2, aged),
    INT(300, 2, aging_pending),
    GAP(302, 2),
    INT(304, 2, age_copy),
    GAP(306, 2),
    INT(308, 4, run_time),
    REF(312, decodes),
    REF(316, scheduled),
    REF(320, fetch_exit),
    INT(324, 2, reserved_word),
    INT(326, 2, start_after),
    INT(328, 2, stop_after),
    GAP(330, 2),
    REF(332, script),
    REF(336, script_xda),
    INT(340, 4, rc),
    {344, 16, Kind::characters, "rc_text", characters<&curs::rc_text>},
    REF(360, column_exits),
    REF(364, iterate_where),
    INT(368, 2, dummy_last_row),
    INT(370, 2, conditional_dummy),
    REF(372, dummy_template),
    REF(376, set_lens),
    GAP(380, 2),
    INT(382, 2, trace),
    INT(384, 2, traced),
    INT(386, 2, tracem),
    REF(388, buffer),
    REF(392, results),
    REF(396, process),
    REF(400, exit_results),
    REF(404, if_chain),
    REF(408, parent_if),
    REF(412, root),
    REF(416, home),
    REF(420, vers_list),
    TEXT(424, 16, version_time),
    REF(440, evals),
    REF(444, saturday_windows),
    REF(448, sunday_windows),
    REF(452, mon_fri_windows),
};

#undef REF
#undef INT
#undef TEXT
#undef GAP

// Makes a wrong offset or width a compile error: cur_name at 4 with width 9 must be followed by a
// field at 13, and the last field, at 452 with width 4, ends at 456.
static_assert(record_image::fields_tile(kImageFields, CURS_IMAGE_SIZE),
              "the cursor image fields must tile its 456 bytes");

// True when a field of the image begins at the offset, has the width and carries the name:
// tables keyed by image offset check themselves against the image with it.
constexpr bool names_field(int offset, int width, const char* name) {
  // Offsets are unique because the fields tile the image, so the first match decides and a wrong
  // width can be refused at once.
  for (const ImageField& f : kImageFields) {
    if (f.offset != offset) continue;
    if (f.width != width) return false;
    const char* a = f.name;
    const char* b = name;
    while (*a != '\0' && *a == *b) ++a, ++b;
    // Equal only if both names ended together: "stale" against "stale_until" stops at the
    // terminator and the underscore, which differ.
    return *a == *b;
  }
  // Reached when no field begins at the offset, such as 14, which lies inside last_time.
  return false;
}

}  // namespace curs_fields
