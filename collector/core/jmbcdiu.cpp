// The exit's result records: allocation, release and the text form of a value.
#include "jmbcdiu.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "coll_chain.h"
#include "curs.h"
#include "jmbutil.h"

namespace cdiu {

namespace {

// Memory from mem_alloc with all bytes zero, to be given back with mem_free. No constructor runs,
// so T must be a record for which zero bytes are a valid start; callers set only what differs from
// zero.
template <typename T>
T* zeroed(size_t size, const char* label) {
  void* block = mem_alloc(size, __FILE__, __LINE__, label);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  return static_cast<T*>(block);
}

// Takes the following row from the unlink call before the current one is freed, so the loop never
// reads a released row.
void free_rows(db_data* data) {
  for (auto* row = static_cast<row_data*>(gchainFirst(&data->rows)); row != nullptr;) {
    auto* next = static_cast<row_data*>(gchainUnlink(&data->rows, &row->link, 'a'));
    // The same flag decides in alloc_row_data whether a buffer is made, so it must not change
    // while the set has rows.
    if ((data->flags & DD_NO_ROW_BUFFER) == 0)
      mem_free(row->buffer, __FILE__, __LINE__, "freeme->buffer");
    mem_free(row, __FILE__, __LINE__, "freeme");
    row = next;
  }
  // With the counters back at 0, a kept set can be filled again by the next run and counts from 1.
  data->rowcount = 0;
  data->rows_allocated = 0;
  data->has_rows = 0;
}

// The options build on each other: 'r' stops after the rows, 'c' goes on to the columns, 'a' to
// the set itself. The option must already be in lower case, which freeDD sees to.
void release_one(db_data* data, char option) {
  if (data->has_rows != 0 || data->rows.first != nullptr) free_rows(data);
  if (option == 'a' || option == 'c') {
    mem_free(data->Acoldata, __FILE__, __LINE__, "mydb_data->Acoldata");
    data->Acoldata = nullptr;
    // Cleared together with the array, because alloc_row_data indexes Acoldata up to colcount.
    data->colcount = 0;
  }
  if (option != 'a') return;
  // A set that is its own first is in no further chain. For the others this reaches into the first
  // set, which must therefore still exist.
  if (data->first != nullptr && data->first != data)
    gchainUnlink(&data->first->further, &data->stmt_link, 'a');
  if (data->owner != nullptr) {
    gchainUnlink(&data->owner->sets, &data->set_link, 'a');
    // Keeps the handle set from pointing at a record that is about to be freed.
    if (data->owner->current == data) data->owner->current = nullptr;
  }
  mem_free(data, __FILE__, __LINE__, "freeDD");
}

}  // namespace

dbx* alloc_dbx() { return zeroed<dbx>(sizeof(dbx), "dbx_struct_size"); }

void free_dbx(dbx* handles) {
  if (handles == nullptr) return;
  // Unlinks the head until the chain is empty. Clearing the owner matters as much: a later freeDD
  // or adopt_db_data on a kept set would otherwise reach into the freed handle set.
  while (auto* data = static_cast<db_data*>(gchainFirst(&handles->sets))) {
    gchainUnlink(&handles->sets, &data->set_link, 'a');
    data->owner = nullptr;
  }
  mem_free(handles, __FILE__, __LINE__, "dbx");
}

void adopt_db_data(dbx* handles, db_data* data) {
  // A set has one set_link and so can be in one handle set at a time; it must leave the old chain
  // before it is added to the new one.
  if (data->owner != nullptr) gchainUnlink(&data->owner->sets, &data->set_link, 'a');
  gchainAddLast(&handles->sets, &data->set_link, data);
  data->owner = handles;
  handles->current = data;
}

db_data* alloc_db_data(dbx* handles, db_data* /*previous*/, int32_t key) {
  auto* data = zeroed<db_data>(sizeof(db_data), "db_data_size");
  if (data == nullptr) return nullptr;
  // Marks the set as the first of its statement; release_one tells by this that it has no further
  // chain to leave.
  data->first = data;
  data->key = key;
  if (handles != nullptr) adopt_db_data(handles, data);
  return data;
}

column_data* alloc_column_data(db_data* data, int32_t count) {
  // The count is ignored here, so a set whose columns change needs freeDD with 'c' before this
  // call.
  if (data->Acoldata != nullptr) return data->Acoldata;
  if (count <= 0) return nullptr;
  auto* columns = zeroed<column_data>(sizeof(column_data) * static_cast<size_t>(count),
                                      "column_data_array_size");
  if (columns == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) columns[i].number = i + 1;
  // Set only once the array exists, so a failed allocation leaves the set without columns and with
  // its count unchanged.
  data->colcount = count;
  data->Acoldata = columns;
  return columns;
}

// The row and its values are one block, sized by colcount at this moment: three columns give room
// for three values. The columns' lengths and offsets and maxRowSize must therefore be filled in
// before the first row is made.
row_data* alloc_row_data(db_data* data) {
  size_t size = sizeof(row_data) + sizeof(row_value) * static_cast<size_t>(data->colcount);
  auto* row = zeroed<row_data>(size, "row_data_array_size");
  if (row == nullptr) return nullptr;
  row->count = data->colcount;
  if ((data->flags & DD_NO_ROW_BUFFER) == 0) {
    row->buffer = zeroed<char>(static_cast<size_t>(data->maxRowSize > 0 ? data->maxRowSize : 1),
                               "db_data->maxRowSize");
    // Nothing has been counted or linked yet, so giving back the row alone leaves the set as it
    // was.
    if (row->buffer == nullptr) {
      mem_free(row, __FILE__, __LINE__, "freeme");
      return nullptr;
    }
  }
  ++data->rows_allocated;
  data->rowcount = data->rows_allocated;
  data->has_rows = 1;
  for (int32_t i = 0; i < data->colcount; ++i) {
    const column_data& c = data->Acoldata[i];
    row_value& v = row->values[i];
    v.length = c.length;
    v.offset = c.offset;
    v.indicator = 1;
    // The pointer is not checked against the buffer's size: offset and length of each column must
    // fit in maxRowSize. Without a row buffer the value starts as null.
    v.value = row->buffer != nullptr ? row->buffer + c.offset : nullptr;
  }
  gchainAddLast(&data->rows, &row->link, row);
  return row;
}

row_data* first_exit_row(const db_data* data) {
  return static_cast<row_data*>(gchainFirst(&data->rows));
}

row_data* next_exit_row(const row_data* row) { return static_cast<row_data*>(gchainNext(&row->link)); }

void freeDD(db_data* data, char option) {
  if (data == nullptr) return;
  option = static_cast<char>(std::tolower(static_cast<unsigned char>(option)));
  // The further result sets from the last back, then the set itself.
  std::vector<db_data*> further;
  // The sets are gathered before any is released, since releasing with 'a' unlinks and frees the
  // records this walk goes through.
  for (auto* set = static_cast<db_data*>(gchainFirst(&data->further)); set != nullptr;
       set = static_cast<db_data*>(gchainNext(&set->stmt_link)))
    further.push_back(set);
  for (auto it = further.rbegin(); it != further.rend(); ++it) release_one(*it, option);
  // Comes last because the further sets unlink themselves from this one's chain.
  release_one(data, option);
}

// The area needs length + 1 bytes, as the NUL goes behind the last place. For example, "abc" and
// two blanks with BTC_TRIM and BTC_PAD and length 5 gives n = 3, copies 3 characters, fills places
// 3 and 4 with blanks, puts the NUL at 5 and returns 3: padding is not counted.
int32_t binary_to_char(int32_t length, char* area, int32_t /*data_class*/, int32_t text_length,
                       const char* text, int32_t /*form*/, int32_t flags) {
  if (text == nullptr) text = "";
  size_t n = text_length < 0 ? std::strlen(text) : static_cast<size_t>(text_length);
  if ((flags & BTC_TRIM) != 0) {
    // Ends the text at its first NUL, if one comes before n, so that the trimming starts from the
    // last real character.
    n = strnlen(text, n);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
  }
  if (length <= 0) {
    if (area != nullptr) area[0] = '\0';
    return 0;
  }
  int32_t placed;
  // Also the case of a text that was all white space and trimmed away; the blank counts, so the
  // result is 1.
  if (n == 0) {
    area[0] = ' ';
    placed = 1;
  } else {
    placed = static_cast<int32_t>(n < static_cast<size_t>(length) ? n : static_cast<size_t>(length));
    std::memcpy(area, text, static_cast<size_t>(placed));
  }
  int32_t end = placed;
  if ((flags & BTC_PAD) != 0 && end < length) {
    std::memset(area + end, ' ', static_cast<size_t>(length - end));
    end = length;
  }
  area[end] = '\0';
  return placed;
}

}  // namespace cdiu

void release_exit_results(const curs& c, RecordRelease& release) {
  auto* data = static_cast<cdiu::db_data*>(c.exit_results);
  if (data == nullptr || !release.Add(data)) return;
  release.Add(data->Acoldata);
  for (auto* row = cdiu::first_exit_row(data); row != nullptr; row = cdiu::next_exit_row(row)) {
    release.Add(row);
    // A row without its own buffer must not have one noted for release, by the same flag as in
    // free_rows.
    if ((data->flags & cdiu::DD_NO_ROW_BUFFER) == 0) release.Add(row->buffer);
  }
}
