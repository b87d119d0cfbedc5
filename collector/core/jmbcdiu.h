// The rows of an external fetch exit until they are merged into the cursor: the exit's own
// handle set, result sets, column descriptions and rows (apart from the ODBC layer's records
// of the same names), their allocation and release, and the placing of a text into a value.
#pragma once

#include <cstdint>

#include "jmbgchn.h"

struct curs;
class RecordRelease;

namespace cdiu {

struct db_data;

// One run of an exit: the result sets it holds and the one being filled and merged.
struct dbx {
  GchainAnchor sets;
  db_data* current;
};

// One result column. Counts and sizes are 32-bit: these records never leave the process.
struct column_data {
  int32_t dataClass;  // 1 character, 2 numeric
  int32_t form;       // 1: the value is a copied text
  int32_t dataType;   // the cursor column's data type (0 for descriptor columns)
  char name[32];
  int32_t offset;     // in the row buffer
  int32_t width;      // field width of a numeric column in a columnar line
  int32_t length;     // of the value area
  int32_t number;     // from 1
};

// One column's value in a row.
struct row_value {
  int32_t length;     // characters placed by the last conversion
  int32_t offset;
  int16_t indicator;  // 1
  char* value;        // buffer + offset
};

// One result row: its buffer holds every column's value at the column's offset.
struct row_data {
  GchainNode link;
  char* buffer;
  int32_t count;
  row_value values[];  // count entries
};

// Bit of db_data::flags: rows have no buffer of their own.
constexpr int32_t DD_NO_ROW_BUFFER = 0x20;

// One result set; a cursor keeps one across runs as its exit results.
struct db_data {
  GchainNode set_link;      // in the owning dbx's sets
  GchainNode stmt_link;     // in the first set's further sets
  GchainAnchor further;     // further result sets of the statement (in the first)
  db_data* first;
  int32_t has_rows;
  int32_t flags;
  int32_t key;
  int32_t maxRowSize;       // sum of the column lengths plus 1
  int32_t colcount;
  int32_t rowcount;
  int32_t rows_allocated;
  column_data* Acoldata;
  GchainAnchor rows;
  dbx* owner;
};

// A zeroed handle set, or null (logged).
dbx* alloc_dbx();
// Releases the handle set; its result sets stay (a cursor keeps them) and are unlinked.
void free_dbx(dbx* handles);
// Links a kept result set into the run's handle set as its current one.
void adopt_db_data(dbx* handles, db_data* data);
// A zeroed result set in the handle set (its current one), or null; previous is unused by
// the exits (none).
db_data* alloc_db_data(dbx* handles, db_data* previous, int32_t key);
// The column array: the existing one unchanged, else count zeroed entries numbered from 1.
column_data* alloc_column_data(db_data* data, int32_t count);
// A new row appended to the rows, its values pointing into its buffer, or null.
row_data* alloc_row_data(db_data* data);
row_data* first_exit_row(const db_data* data);
row_data* next_exit_row(const row_data* row);
// Option 'r' releases the rows, 'c' also the columns, 'a' also the result set (either case).
void freeDD(db_data* data, char option);

// binary_to_char flags.
constexpr int32_t BTC_PAD = 1;
constexpr int32_t BTC_TEXT = 4;
constexpr int32_t BTC_TRIM = 16;
// Places at most length characters of the text (text_length < 0: all of it) at the start of
// the value area, an empty field as one blank; BTC_TRIM drops trailing white space first,
// BTC_PAD fills the rest of the area with blanks; a NUL follows. The characters placed.
int32_t binary_to_char(int32_t length, char* area, int32_t data_class, int32_t text_length,
                       const char* text, int32_t form, int32_t flags);

}  // namespace cdiu

// Notes the cursor's exit results for release with the cursor.
void release_exit_results(const curs& cursor, RecordRelease& release);
