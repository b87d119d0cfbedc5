// Trace dumps of rows, send rows and a cursor's columns, and the release of every cursor.
#include <cstring>
#include <string>

#include "coll_chain.h"
#include "coll_clauses.h"
#include "coll_hostmerge.h"
#include "coll_rows.h"
#include "coll_seams.h"
#include "coll_versions.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

const curs* g_dumped_cursor = nullptr;
// The statement the last heading named: a cursor that switched its version keeps its record
// but has the other version's statement.
const char* g_dumped_insert = nullptr;

// Printable copies are cut at this many bytes of the row.
constexpr int kAbbreviatedDump = 199;

const char* data_type_word(int type) {
  switch (type) {
    case 1:
    case 24:
      return "Char";
    case 2:
      return "Number";
    case 8:
      return "Long";
    case 11:
      return "RowId";
    case 12:
      return "Date";
    case 23:
      return "Raw";
    default:
      return "???";
  }
}

int natural_length(const columns* col) {
  return col->send_length > 0 ? col->send_length : col->col_length;
}

// An aged copy shares its source's row list until the source's next run detaches it: the
// source releases such rows, the copy only the rows it holds alone.
void unshare_aged_rows() {
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    curs* copy = c->age_to;
    if (copy != nullptr && copy != c && copy->first_row != nullptr && copy->first_row == c->first_row) {
      copy->first_row = copy->last_row = nullptr;
      copy->row_count = 0;
    }
  }
}

void release_copy(curs* copy) {
  release_aged_copy_ring(copy);
  delete_rows(copy);
  // Everything but the column records and its own dummy row text is the source's.
  free_records(&copy->column_list);
  MEM_FREE(copy->dummy_template);
  MEM_FREE(copy);
}

void release_cursor(curs* c) {
  if (debug_on(7)) write_log('T', "cdc0305", "del_cur() Freeing storage for cursor:%s\n", c->cur_name);
  if (c->age_copy != 0) return release_copy(c);
  if (c->virtual_ != 0 || is_percent_cursor(c)) {
    // The single row is the value buffer of a virtual cursor; the percent cursor's a bare
    // header.
    cursor_row* row = c->first_row != nullptr ? c->first_row : c->single_row;
    MEM_FREE(row);
    c->first_row = c->last_row = c->single_row = nullptr;
    c->buffer = nullptr;
  } else {
    release_inactive_version_rows(c);
    delete_rows(c);
    // The summary row of a cursor with column functions is an allocation of its own.
    MEM_FREE(c->single_row);
    c->single_row = nullptr;
  }
  MEM_FREE(c->nulls);
  free_sel_pieces(c);
  free_cursor(c);
}

}  // namespace

void dump_row(int row_no, const char* text, int length) {
  if (length == 0) length = static_cast<int>(std::strlen(text));
  if (row_no < 5 || debug_on(5)) {
    write_log('I', "cat1610", "Dump of row %d\n", row_no);
    hex_dump(nullptr, text, length);
    return;
  }
  char copy[kAbbreviatedDump + 1 + 80];
  printable_copy(copy, text, length < kAbbreviatedDump ? length : kAbbreviatedDump, 'c');
  write_log('I', "cat1609", "Abbrv dump of row %d. %.80s\n", row_no, copy);
}

void dump_send_row(const curs* cursor, const char* send_row) {
  if (cursor != g_dumped_cursor || cursor->insert != g_dumped_insert) {
    write_log('I', "cpr1890", "%s\n", cursor->insert != nullptr ? cursor->insert : "");
    g_dumped_cursor = cursor;
    g_dumped_insert = cursor->insert;
  }
  int n = 0;
  for (const columns* col = cursor->column_list; col != nullptr; col = col->next) {
    ++n;
    const char* at = send_row + col->send_offset;
    std::string value;
    int sent = natural_length(col);
    switch (col->send_type) {
      case 1: {
        int32_t v;
        std::memcpy(&v, at, sizeof v);
        value = std::to_string(v);
        sent = 4;
        break;
      }
      case 2: {
        double v;
        std::memcpy(&v, at, sizeof v);
        char text[64];
        std::snprintf(text, sizeof text, "%f", v);
        value = text;
        sent = 8;
        break;
      }
      case 4:
        value = "ZIP";
        sent = 0;
        break;
      case 0: {
        value.assign(at, static_cast<size_t>(sent));
        size_t last = value.find_last_not_of(' ');
        value.resize(last == std::string::npos ? 1 : last + 1);
        break;
      }
      default:
        value.assign(at, static_cast<size_t>(sent));
        break;
    }
    write_log('I', "cpr1895", "#=%d,n=%s,l=%d,o=%d,ll=%d:%s\n", n, col->col_name,
              static_cast<int>(value.size()), col->send_offset, sent, value.c_str());
  }
}

void dump_cursor_columns(curs* cursor) {
  cursor->show_cursor = 0;
  write_log('T', "csc1900", "Curs= %s , host table= %s\n", cursor->cur_name,
            cursor->host_table != nullptr ? cursor->host_table : "");
  if (debug_on(6)) {
    if (cursor->raw_insert_select != nullptr)
      write_log('T', "csc1910", " %s\n", quote_text(cursor->raw_insert_select, 0, 0, 5));
    else if (cursor->s_ptr != nullptr)
      write_log('T', "csc1915", " %s\n", quote_text(cursor->s_ptr->text, 0, 0, 5));
  }
  const host_col* host = cursor->insert_cols;
  int n = 0;
  for (const columns* col = cursor->column_list; col != nullptr; col = col->next) {
    ++n;
    const char* send_word = "Float";
    int sent = 8;
    if (col->send_type == 4) {
      send_word = "NO-SEND";
      sent = 0;
    } else if (col->data_type != 2) {
      send_word = "Char";
      sent = col->col_length;
    } else if (col->send_type == 0) {
      send_word = "Right alligned";
      sent = col->col_length;
    } else if (col->send_type == 1) {
      send_word = "Integer";
      sent = 4;
    }
    write_log('T', "csc1920", "#%d Host=%s (%d,%d), Orig=%s, Orig-t=%s, send_t=%s, len=%d\n", n,
              host != nullptr ? host->name : "", col->offset, col->col_length, col->col_name,
              data_type_word(col->data_type), send_word, sent);
    if (host != nullptr) host = host->next;
  }
}

void log_dist_time(const char* time_text, const char* process_name) {
  write_log('I', "cir1625", "Dist for %s at %s\n", process_name, time_text);
}

void del_cur() {
  coll_detail::forget_dumped_cursor();
  unshare_aged_rows();
  unshare_inactive_version_rows();
  while (cursor_list != nullptr) {
    curs* next = cursor_list->next;
    release_cursor(cursor_list);
    cursor_list = next;
  }
}

namespace coll_detail {
void forget_dumped_cursor() {
  g_dumped_cursor = nullptr;
  g_dumped_insert = nullptr;
}
}  // namespace coll_detail
