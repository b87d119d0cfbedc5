// Cursors built by hand for the tests.
#include "rows_support.h"

#include <cstring>

#include "coll_chain.h"
#include "coll_seams.h"

namespace coll_test {

curs* hand_cursor(const std::string& name, const std::vector<ColumnSpec>& specs) {
  curs* c = new_cursor();
  std::snprintf(c->cur_name, sizeof c->cur_name, "%s", name.c_str());
  std::memcpy(c->last_time, FRESH_LAST_TIME, sizeof FRESH_LAST_TIME);
  std::memset(c->rc_text, ' ', RC_TEXT_SIZE);
  c->hold = 'N';
  c->row_limit = 200;
  make_single_version(c);
  int32_t offset = 0;
  for (const ColumnSpec& s : specs) {
    auto* col = new_record<columns>();
    std::snprintf(col->col_name, sizeof col->col_name, "%s", s.name.c_str());
    col->name_len = static_cast<int16_t>(std::strlen(col->col_name));
    col->data_type = static_cast<int16_t>(s.data_type);
    col->typed = 1;
    col->col_length = static_cast<int16_t>(s.length);
    col->send_type = static_cast<int16_t>(s.send_type);
    col->send_length = static_cast<int16_t>(s.send_length);
    col->offset = offset;
    offset += s.length;
    append_record(&c->column_list, col);
  }
  number_columns(c);
  c->length = static_cast<uint32_t>(offset);
  append_record(&cursor_list, c);
  return c;
}

cursor_row* hand_row(curs* cursor, const std::vector<std::string>& values) {
  cursor_row* row = new_cursor_row(cursor->length);
  std::memset(row->text, ' ', cursor->length);
  const columns* col = cursor->column_list;
  for (const std::string& v : values) {
    if (col == nullptr) break;
    std::memcpy(row->text + col->offset, v.data(),
                std::min(v.size(), static_cast<size_t>(col->col_length)));
    col = col->next;
  }
  append_row(cursor, row);
  return row;
}

columns* column_at(curs* cursor, int index) {
  columns* col = cursor->column_list;
  for (int i = 0; col != nullptr && i < index; ++i) col = col->next;
  return col;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

CursorListGuard::CursorListGuard() { del_cur(); }
CursorListGuard::~CursorListGuard() { del_cur(); }

}  // namespace coll_test
