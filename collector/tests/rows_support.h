// Cursors built by hand for the tests of rows, send rows, merges and edits: columns with
// their types and lengths laid out one after another, rows appended as the merges do, and the
// whole cursor list released at the end of a test.
#pragma once

#include <string>
#include <vector>

#include "coll_rows.h"
#include "curs.h"

namespace coll_test {

struct ColumnSpec {
  std::string name;
  int data_type = 1;  // 2 number
  int length = 1;
  int send_type = 0;
  int send_length = 0;
};

// A cursor of the columns (offsets in order, typed 1), appended to the cursor list.
curs* hand_cursor(const std::string& name, const std::vector<ColumnSpec>& columns);
// Appends a row whose text is the values, each blank padded to its column's length.
cursor_row* hand_row(curs* cursor, const std::vector<std::string>& values);
columns* column_at(curs* cursor, int index);
// The number of times the part occurs in the text.
int count_of(const std::string& text, const std::string& part);

// Releases the cursor list (del_cur) when the test ends.
class CursorListGuard {
 public:
  CursorListGuard();
  ~CursorListGuard();
  CursorListGuard(const CursorListGuard&) = delete;
  CursorListGuard& operator=(const CursorListGuard&) = delete;
};

}  // namespace coll_test
