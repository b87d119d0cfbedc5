// What a version takes from the version above it, as tables keyed by the fields' offsets in
// the cursor's status image: some fields always, others only while the version's own value
// is unset. Each row is checked against the image's field table when this file compiles.
#include <cstring>

#include "coll_versions.h"
#include "curs_fields.h"

namespace {

struct InheritedField {
  int offset;
  int width;
  const char* name;  // the member, as the image's field table names it
  bool (*unset)(const curs&);
  void (*take)(curs&, const curs&);
};

template <auto Member>
bool is_zero(const curs& c) {
  return c.*Member == decltype(c.*Member){};
}
template <auto Member>
void take(curs& version, const curs& above) {
  version.*Member = above.*Member;
}
template <auto Member, int Index>
bool element_zero(const curs& c) {
  return (c.*Member)[Index] == 0;
}
template <auto Member, int Index>
void take_element(curs& version, const curs& above) {
  (version.*Member)[Index] = (above.*Member)[Index];
}
template <auto Member>
void take_chars(curs& version, const curs& above) {
  std::memcpy(version.*Member, above.*Member, sizeof(version.*Member));
}
bool always(const curs&) { return true; }

// An age_to name counts as unset while its first byte is NUL or not above a blank.
bool age_to_name_unset(const curs& c) {
  return static_cast<unsigned char>(c.age_to_name[0]) <= ' ';
}

#define ALWAYS(off, width, field) {off, width, #field, always, take<&curs::field>}
#define ALWAYS_CHARS(off, width, field) {off, width, #field, always, take_chars<&curs::field>}
#define IF_ZERO(off, width, field) {off, width, #field, is_zero<&curs::field>, take<&curs::field>}
#define IF_ZERO_AT(off, width, field, index) \
  {off, width, #field "[" #index "]", element_zero<&curs::field, index>, take_element<&curs::field, index>}

constexpr InheritedField kInherited[] = {
    ALWAYS_CHARS(4, 9, cur_name),
    ALWAYS_CHARS(13, 15, last_time),
    ALWAYS(28, 4, window_start),
    ALWAYS(32, 4, window_end),
    ALWAYS(36, 4, next_time),
    ALWAYS(392, 4, results),
    // 32-bit fields
    IF_ZERO(40, 4, stale_until),
    IF_ZERO(44, 4, stale),
    IF_ZERO(60, 4, interval),
    IF_ZERO(80, 4, run_distance),
    IF_ZERO(84, 4, s_ptr),
    IF_ZERO(88, 4, table_name),
    IF_ZERO(92, 4, host_table),
    IF_ZERO(100, 4, raw_insert_select),
    IF_ZERO(104, 4, insert),
    IF_ZERO(108, 4, sel_piece),
    IF_ZERO(116, 4, insert_where),
    IF_ZERO(120, 4, column_list),
    IF_ZERO(128, 4, insert_cols),
    IF_ZERO(148, 4, current_row),
    IF_ZERO(168, 4, row_limit),
    IF_ZERO(188, 4, time_limit),
    IF_ZERO(208, 4, class_),
    IF_ZERO(256, 4, load_texts),
    IF_ZERO(260, 4, loads),
    IF_ZERO(264, 4, pre_cursors),
    IF_ZERO(268, 4, iterate),
    IF_ZERO(272, 4, in_lists),
    IF_ZERO(276, 4, bases),
    IF_ZERO(280, 4, maths),
    IF_ZERO(312, 4, decodes),
    IF_ZERO(316, 4, scheduled),
    IF_ZERO(320, 4, fetch_exit),
    IF_ZERO(332, 4, script),
    IF_ZERO(360, 4, column_exits),
    IF_ZERO(364, 4, iterate_where),
    IF_ZERO(440, 4, evals),
    IF_ZERO(444, 4, saturday_windows),
    IF_ZERO(448, 4, sunday_windows),
    IF_ZERO(452, 4, mon_fri_windows),
    // 16-bit fields
    IF_ZERO(48, 2, virtual_),
    IF_ZERO(50, 2, empty),
    IF_ZERO(52, 2, demand),
    IF_ZERO(54, 2, once),
    IF_ZERO(56, 2, no_sql),
    IF_ZERO(96, 2, has_pieces),
    IF_ZERO(112, 2, host_var_count),
    IF_ZERO(124, 2, insert_col_count),
    IF_ZERO(140, 2, bypass),
    IF_ZERO(142, 2, has_col_functions),
    IF_ZERO(144, 2, has_min_max),
    IF_ZERO(202, 2, history),
    IF_ZERO(204, 2, history_pending),
    IF_ZERO(212, 2, samples),
    IF_ZERO(244, 2, show_cursor),
    IF_ZERO(246, 2, show_row),
    IF_ZERO_AT(250, 2, reserved_words, 0),
    IF_ZERO_AT(252, 2, reserved_words, 1),
    IF_ZERO(324, 2, reserved_word),
    IF_ZERO(326, 2, start_after),
    IF_ZERO(328, 2, stop_after),
    IF_ZERO(368, 2, dummy_last_row),
    IF_ZERO(370, 2, conditional_dummy),
    IF_ZERO(382, 2, trace),
    IF_ZERO(384, 2, traced),
    IF_ZERO(386, 2, tracem),
    // the age_to name
    {288, 9, "age_to_name", age_to_name_unset, take_chars<&curs::age_to_name>},
};

#undef ALWAYS
#undef ALWAYS_CHARS
#undef IF_ZERO
#undef IF_ZERO_AT

constexpr bool rows_name_image_fields() {
  for (const InheritedField& f : kInherited)
    if (!curs_fields::names_field(f.offset, f.width, f.name)) return false;
  return true;
}
static_assert(rows_name_image_fields(),
              "every inherited field must be the image's field of that offset and width");

}  // namespace

void inherit_version_fields(curs* version, const curs* above) {
  for (const InheritedField& f : kInherited)
    if (f.unset(*version)) f.take(*version, *above);
}
