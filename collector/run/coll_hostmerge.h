// How cursors feed on each other at run time: references to other cursors' values merged into
// a cursor's SQL text, the in_list texts a cursor publishes after each run, and the base rows
// matched for each row of a script exit's descriptor.
#pragma once

#include <cstddef>

#include "curs.h"

struct xda;

// What stopped a merge: a name that resolves to nothing, or a value that is not there now or
// that was refused.
enum class merge_failure { none, name, value };

// Writes the cursor's insert_select text with every reference replaced by its value into out
// (size bytes): the length written, or 0 when the merge failed (the kind in *failure). The
// first successful call keeps the text's parsed pieces; later calls merge from them. A text
// longer than out is an error of the merge, unless needed is given: it then receives the size
// that would hold the text, and nothing is logged.
int merge_host_variables(curs* cursor, char* out, size_t size, merge_failure* failure = nullptr,
                         size_t* needed = nullptr);
// Rebuilds every in_list text of the cursor from its current rows.
int build_in_list_texts(curs* cursor);
// Picks each base's row for the descriptor's current values: 0, or 1 when a base has none.
int match_base_rows(curs* cursor, const xda* descriptor);

// Frees the parsed pieces of the cursor's text.
void free_sel_pieces(curs* cursor);

namespace coll_detail {
// Seam for tests: forget the base name warned last.
void forget_base_warning();
}  // namespace coll_detail
