// The edit pass over the collection: names of cursors, columns, in_lists and dictionary
// variables turned into references after the parse, the percent cursor, the binding of
// virtual cursors, the aging set-up, and the finders the edits and the run time share.
#pragma once

#include <cstdint>

#include "curs.h"

struct xda;
struct in_list;

// The parse and every edit in order; 0, or the first failure after del_cur and the stop of
// the collector with -1001.
int load_collection();

// The edits, each callable alone (the conditional versions rerun some of them): 0, or 1 after
// the step's messages.
int bind_virtual_cursors();
int edit_age_to();
int link_cursor_versions();
int edit_decodes();
int edit_pre_cursors();
int edit_in_lists();
int edit_bases();
int edit_maths();
int edit_column_exits();
int edit_iterates();
int edit_iterate_where();
int edit_loads();
int edit_load_predicates();
int edit_qualified_names();

// The target becomes the aged copy of the source: 0, or 1 when a column cannot be copied.
int make_aged_copy(curs* target, curs* source);
void refresh_aged_copies();

// A column by name, or by 1-based position for a name that begins with a digit ("0" is the
// first), in the cursor and then in its other versions: 0 with the column and the cursor (or
// version) that holds it, else 1 with both null.
int find_cursor_column(curs* cursor, const char* name, columns** column, curs** owner);
// A column named like the whole text, a percent variable, or "cursor.column": 0, or 1 after
// a message.
int find_qualified_column(curs* cursor, const char* text, columns** column, curs** owner);
// The in_list of a "cursor.in_list" text, or null after a message.
in_list* find_in_list_ref(const char* text);

// The type and length of a column that takes them from elsewhere: a percent variable, a
// qualified column's source, a math (21 digits). 1 typed, 0 not such a column, -1 an unknown
// percent variable (logged, the cursor held).
int type_derived_column(curs* cursor, columns* col);
// Types, lengths and offsets of the cursor's columns without a database result. 0.
int fill_percent_variables(curs* cursor, const xda* descriptor, const int32_t* types);
// Writes the return code into the SERVSTAT cursor's SQLRC column, when there is one.
void set_servstat_sqlrc(int code);
