// The cursor record and the records that hang off it: one cursor of the collection file with
// its definition and run state, its columns, the insert statement's column names and the
// select text; the cursor list, the release of a cursor with all it owns, and its window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ctl_window.h"
#include "fetch_exit_names.h"

struct distrib;
struct cursor_row;
struct columns;
struct host_col;
struct load_text;
struct load;
struct pre_cursor;
struct iterate_rec;
struct in_list;
struct base_rec;
struct set_len;
struct column_exit;
struct math_anchor;
struct decode;
struct iterate_where_rec;
struct xda;
struct IF_NODE;
struct eval_entry;

constexpr int CURSOR_NAME_MAX = 8;
constexpr int COL_NAME_MAX = 49;
constexpr int HOST_COL_NAME_SIZE = 40;
constexpr int RC_TEXT_SIZE = 16;
constexpr char FRESH_LAST_TIME[] = "19900101010101";

// The select text: its length with the terminator, then the text.
struct select_text {
  int16_t length;
  char text[1];  // allocated longer
};

// One cursor (or one version of a cursor). The members stand in the order of the status
// image's fields (curs_image.cpp); the image is written from them, not copied.
struct curs {
  curs* next;
  char cur_name[CURSOR_NAME_MAX + 1];
  char last_time[15];
  int32_t window_start;
  int32_t window_end;
  int32_t next_time;
  int32_t stale_until;
  int32_t stale;
  int16_t virtual_;
  int16_t empty;
  int16_t demand;
  int16_t once;
  int16_t no_sql;
  int32_t interval;
  int32_t prev_start;
  int32_t run_start;
  int32_t run_end;
  int32_t run_elapsed;
  int32_t run_distance;
  select_text* s_ptr;
  char* table_name;
  char* host_table;
  int16_t has_pieces;
  char* raw_insert_select;
  char* insert;
  void* sel_piece;
  int16_t host_var_count;
  char* insert_where;
  columns* column_list;
  int16_t insert_col_count;
  host_col* insert_cols;
  char hold;
  int16_t held_below;
  int16_t held_by_decode;
  int16_t held_by_definition;
  int16_t bypass;
  int16_t has_col_functions;
  int16_t has_min_max;
  cursor_row* current_row;
  cursor_row* single_row;
  cursor_row* first_row;
  cursor_row* last_row;
  uint32_t row_size;
  int32_t row_limit;
  int32_t exit_row_count;
  int32_t row_seq;
  int32_t row_count;
  int32_t run_rows;
  int32_t time_limit;
  uint32_t length;
  int16_t* nulls;
  int16_t rows_changed;
  int16_t history;
  int16_t history_pending;
  int32_t class_;
  int16_t samples;
  int32_t cur_sample;
  char* uuidbase;
  char* uuidpavc;
  char* uuidpcvc;
  int32_t rpc_version;
  int32_t objid;
  int32_t set;
  int16_t show_cursor;
  int16_t show_row;
  int16_t layout_set;
  int16_t reserved_words[2];  // nothing sets them; copied between versions
  load_text* load_texts;
  load* loads;
  pre_cursor* pre_cursors;
  iterate_rec* iterate;
  in_list* in_lists;
  base_rec* bases;
  math_anchor* maths;
  curs* age_to;
  char age_to_name[CURSOR_NAME_MAX + 1];
  int16_t aged;
  int16_t aging_pending;
  int16_t age_copy;
  int32_t run_time;
  decode* decodes;
  void* scheduled;
  fetch_ex* fetch_exit;
  int16_t reserved_word;  // nothing sets it; copied between versions
  int16_t start_after;
  int16_t stop_after;
  char* script;
  xda* script_xda;
  int32_t rc;
  char rc_text[RC_TEXT_SIZE];  // no terminator
  column_exit* column_exits;
  iterate_where_rec* iterate_where;
  int16_t dummy_last_row;
  int16_t conditional_dummy;
  char* dummy_template;
  set_len* set_lens;
  int16_t trace;
  int16_t traced;
  int16_t tracem;
  char* buffer;
  void* results;
  distrib* process;
  void* exit_results;
  IF_NODE* if_chain;
  IF_NODE* parent_if;
  curs* root;
  curs* home;
  curs* vers_list;
  char version_time[16];
  eval_entry* evals;
  time_window* saturday_windows;
  time_window* sunday_windows;
  time_window* mon_fri_windows;
  // Not in the image: the starts of the current and previous run on the steady clock
  // (milliseconds), which the distance between the two runs is taken from.
  int64_t run_start_ms;
  int64_t prev_start_ms;
  // Not in the image: the end of the rows' freshness on the steady clock (milliseconds), which
  // decides it; stale_until shows it in the wall clock's time.
  int64_t fresh_until_ms;
};

// One column of a cursor.
struct columns {
  columns* next;
  int16_t name_len;
  char col_name[COL_NAME_MAX + 1];
  int16_t data_type;
  int16_t typed;
  int16_t col_length;
  int16_t db_length;
  int16_t col_function;
  int16_t occurrence;
  void* water_ptr;
  int32_t offset;
  int16_t send_type;
  void* value_ref;
  int32_t ref_detail;
  int16_t ref_flag;
  columns* source_col;
  curs* source_cursor;
  int16_t qualified;
  int16_t send_length;
  math_anchor* math;
  int16_t col_no;
  // The column's place in the send row, which may be longer than 65535 bytes.
  int32_t send_offset;
  decode* decode_ref;
  column_exit* exits;
};

// One name of the insert statement's column list.
struct host_col {
  host_col* next;
  char name[HOST_COL_NAME_SIZE];
};

// The text of one "load" statement, resolved by the edit pass.
struct load_text {
  load_text* next;
  char* text;
};

// The status image of one cursor ("C-STATUS").
constexpr int CURS_IMAGE_SIZE = 456;

// The head of the cursor list, in file order.
extern curs* cursor_list;

// A zeroed record; without memory the collector ends (no_memory).
curs* new_cursor();
// A version ring of one: the record is its own version list and home.
void make_single_version(curs* cursor);
// Visits the cursor and each record of its versions once: the ring, the root and the versions
// of the IF tree (a cursor still being read has only the tree).
void for_each_version(curs* cursor, const std::function<void(curs*)>& visit);
// Frees the cursor and the versions of its ring with every record that hangs off them; a
// record that several versions share is freed once.
void free_cursor(curs* cursor);
// The release walk: frees every cursor of the list (announced at debug level 7); the list
// becomes empty.
void free_cursor_list();
// The cursor of that exact name in the list, or null.
curs* find_cursor(const char* name);

// The cursor's current or next window from the moment (day-number seconds), into its window
// start and end; a demand cursor, a held one and a "once" cursor with rows are left alone. 0.
int next_cursor_window(curs* cursor, int64_t at);

// The image of one record: CURS_IMAGE_SIZE bytes, little-endian, references 0.
void curs_image(const curs& cursor, unsigned char* out);
// The images of every cursor in list order; the bytes written (whole images that fit).
size_t curs_images(unsigned char* out, size_t room);
