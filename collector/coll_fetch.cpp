// The database fetch of one cursor and the merge of its rows.
#include "coll_fetch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "coll_clauses.h"
#include "coll_compute_run.h"
#include "coll_decode_run.h"
#include "coll_edit.h"
#include "coll_hostmerge.h"
#include "coll_percent.h"
#include "coll_rows.h"
#include "coll_startup.h"
#include "coll_time.h"
#include "distrib.h"
#include "jmbjsv.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "jsvutil.h"

namespace {

constexpr int16_t HW_FUNCTION = 7;
constexpr int16_t LW_FUNCTION = 8;

// The statement being executed; it grows to the longest merged text.
std::vector<char>& statement_buffer() {
  static std::vector<char> buffer(sizeof_work_buff);
  return buffer;
}

// The kept highest or lowest value of a column: a set flag, then col_length characters.
struct water_record {
  int16_t set;
  unsigned char value[1];
};

void hold(curs* cursor) { cursor->hold = 'Y'; }

void refresh_percent_variables(const char* stamp, const curs* cursor) {
  int length = 0;
  if (char* now = percent_storage("%now_time", &length)) {
    std::memcpy(now, stamp, 14);
    std::memcpy(now + 14, "00", 2);
  }
  put_percent_number("%rowno", cursor->row_seq + 1);
  put_percent_number("%sampleno", cursor->cur_sample);
  put_percent_number("%now_secs", cursor->run_time);
  put_percent_number("%execution_time", cursor->run_elapsed);
  put_percent_number("%current_interval", cursor->run_distance);
}

// Layout of one column from the first merged row: 1 taken, 0 the merge fails.
int lay_out_column(curs* cursor, columns* col, const db_data* result) {
  if (col->col_name[0] == '%') {
    col->ref_flag = 1;
    columns* var = find_percent_variable(col->col_name);
    if (var == nullptr) {
      write_log('E', "cat1560", "Un-identified percent variable %s\n", col->col_name);
      hold(cursor);
      return 0;
    }
    col->value_ref = var->value_ref;
    col->typed = var->typed;
    col->data_type = var->data_type;
    col->col_length = var->col_length;
    col->ref_detail = var->ref_detail;
    return 1;
  }
  if (col->source_col != nullptr) {
    curs* source = col->source_cursor;
    if (source != nullptr && source->hold == 'Y') {
      write_log('W', "cat1565", "Base cursor held, holding %s\n", cursor->cur_name);
      hold(cursor);
      return 0;
    }
    if (source == nullptr || source->last_row == nullptr) {
      write_log('W', "cat1570", "Base cursor has no last row, holding %s\n", cursor->cur_name);
      hold(cursor);
      return 0;
    }
    const columns* from = col->source_col;
    col->value_ref = from->value_ref;
    col->typed = from->typed;
    col->data_type = from->data_type;
    col->col_length = from->col_length;
    col->db_length = from->db_length;
    col->ref_flag = from->ref_flag;
    return 1;
  }
  if (col->math != nullptr) return 1;
  if (result == nullptr) {
    if (col->occurrence > 0)
      write_log('E', "cat1575", "Cannot use n! addressing in NO_SQL cursor %s\n",
                cursor->cur_name);
    else
      write_log('E', "cat1585", "Name (%s) not resolved in non_sql cursor %s\n", col->col_name,
                cursor->cur_name);
    hold(cursor);
    return 0;
  }
  const column_data* described = nullptr;
  if (col->occurrence > 0) {
    if (col->occurrence > result->colcount) {
      write_log('E', "cat1580", "Occurance (%d) exceeds sqlda limit (%d)\n", col->occurrence,
                result->colcount);
      return 0;
    }
    described = &result->Acoldata[col->occurrence - 1];
  } else {
    for (int i = 0; i < result->colcount; ++i) {
      if (str_casecmp(result->Acoldata[i].name, col->col_name) == 0) {
        described = &result->Acoldata[i];
        col->occurrence = static_cast<int16_t>(i + 1);
        break;
      }
    }
  }
  if (described != nullptr) {
    col->typed = 1;
    col->ref_detail = described->offset;
    col->col_length = static_cast<int16_t>(std::min<int32_t>(described->printSize, INT16_MAX));
    col->ref_flag = described->nullInd;
    col->data_type = static_cast<int16_t>(described->dataClass == 1 ? 1 : 2);
  }
  if (described == nullptr || col->col_length == 0) {
    write_log('E', "cat1590", "No database column found for %s.%s\n", cursor->cur_name,
              col->col_name);
    return 0;
  }
  return 1;
}

// Writes a NULL value: blanks, then "0" at the end of a number or "NULL" at a text's start.
void write_null(char* at, const columns* col) {
  size_t length = static_cast<size_t>(col->col_length);
  std::memset(at, ' ', length);
  if (length == 0) return;
  if (col->data_type == 2)
    at[length - 1] = '0';
  else
    std::memcpy(at, "NULL", std::min<size_t>(4, length));
}

// Keeps the highest (HW) or lowest (LW) value in the column's record and shows it in the row.
// 0, or -1 when the record cannot be allocated.
int apply_water(columns* col, char* at) {
  size_t length = static_cast<size_t>(col->col_length);
  if (col->water_ptr == nullptr) {
    size_t size = length + sizeof(water_record);
    void* record = mem_alloc(size, __FILE__, __LINE__, "len + sizeof(*c_ptr->water_ptr)");
    if (record == nullptr) return -1;
    std::memset(record, 0, size);
    col->water_ptr = record;
  }
  auto* water = static_cast<water_record*>(col->water_ptr);
  if (water->set == 0) {
    std::memcpy(water->value, at, length);
    water->set = 1;
    return 0;
  }
  int order = std::memcmp(at, water->value, length);  // memcmp compares unsigned bytes
  bool take = col->col_function == HW_FUNCTION ? order > 0 : order < 0;
  if (take)
    std::memcpy(water->value, at, length);
  else
    std::memcpy(at, water->value, length);
  return 0;
}

// Maths, then decodes, then column-function chains, each in column order.
void compute_columns(curs* cursor, char* buffer) {
  if (cursor->maths != nullptr)
    for (columns* col = cursor->column_list; col != nullptr; col = col->next)
      if (col->math != nullptr) {
        col->data_type = 2;
        do_math(cursor, col, buffer);
      }
  if (cursor->decodes != nullptr)
    for (columns* col = cursor->column_list; col != nullptr; col = col->next)
      if (col->decode_ref != nullptr)
        apply_decode(col, buffer + col->offset, buffer, col->ref_flag, cursor);
  if (cursor->column_exits != nullptr)
    for (columns* col = cursor->column_list; col != nullptr; col = col->next)
      if (col->exits != nullptr) run_column_exits(cursor, col, buffer, col->exits);
}

void mark_collector_failed() {
  if (collector_process == nullptr) return;
  current_timestamp(collector_process->last_run);
  std::memcpy(collector_process->last_status, "FAIL", 5);
}

// Steps 7.2 to 7.9 of a statement cursor: the status.
int fetch_statement(curs* cursor, const char* stamp) {
  distrib* process = cursor->process;
  if (process == nullptr) process = cursor->process = collector_process;
  if (process == nullptr) {
    write_log('E', "qpp0202", "Could not connect to database.\n");
    return FETCH_NO_CONNECTION;
  }
  if (process->login.connection == nullptr) {
    if (connect_to_SqlServer(collector_process) != 0 || process->login.connection == nullptr) {
      write_log('E', "qpp0202", "Could not connect to database.\n");
      return FETCH_NO_CONNECTION;
    }
  }
  dbx* d = process->login.connection;
  if (d->holdRequest != 0) {
    db_connected = 0;
    if (connect_to_SqlServer(collector_process) != 0) {
      write_log('E', "qpp0203", "Could not connect to database. DBXo_hold_req\n");
      return FETCH_RENEW_FAILED;
    }
    d = process->login.connection;
  }
  std::vector<char>& sql = statement_buffer();
  bool have_text = false;
  if (cursor->has_pieces != 0) {
    merge_failure failure = merge_failure::none;
    int length = merge_host_variables(cursor, sql.data(), sql.size(), &failure);
    if (length > 0) {
      have_text = true;
    } else if (failure == merge_failure::name) {
      cursor->has_pieces = 0;  // the text can never merge: the select text runs from now on
    } else {
      return FETCH_STATEMENT_FAILED;  // a value missing now may be there next run
    }
  }
  if (!have_text) {
    if (cursor->s_ptr == nullptr) return FETCH_STATEMENT_FAILED;
    size_t length = std::strlen(cursor->s_ptr->text);
    if (sql.size() < length + 1) sql.resize(length + 1);
    std::memcpy(sql.data(), cursor->s_ptr->text, length + 1);
  }
  if (cursor->trace != 0) write_log('I', "qpp0401", "sql to execute: '%s'\n", sql.data());
  int rc = DoSQL(d, sql.data());
  if (rc != 0) {
    write_log('E', "qpp0204", "DoSQL failed: %d\n", rc);
    return FETCH_STATEMENT_FAILED;
  }
  rc = process_row_results(d, nullptr, sql.data());
  if (rc != 0) {
    write_log('E', "qpp0205", "process_row_results() failed, cursor:%s\n", cursor->cur_name);
    freeDBresults(&d, 'c');
    freeDBresults(&d, 'a');
    return FETCH_STATEMENT_FAILED;
  }
  db_data* result = d->dbList;
  if (result == nullptr) {
    write_log('E', "qpp0208", "db_data = NULL!\n");
    return FETCH_STATEMENT_FAILED;
  }
  if (cursor->aged != 0) {
    transfer_aged_rows(cursor);
    if (cursor->empty != 0) delete_rows(cursor);
  }
  int status = 0;
  for (int i = 0; i < result->rowsUsed; ++i) {
    result->curRow = static_cast<int16_t>(i);
    ++cursor->run_rows;
    int length = merge_db_row(stamp, work_buff, cursor, result);
    if (length <= 0) {
      char when[TIME_TEXT_SIZE];
      write_log('E', "qpp0350", "Time = %s For cursor %s, merge failed after = %d rows\n",
                time_text(when, 2), cursor->cur_name, cursor->run_rows);
      write_log('E', "qpp0355", "Holding cursor\n");
      hold(cursor);
      status = FETCH_MERGE_FAILED;
      break;
    }
    if (cursor->trace != 0) dump_row(cursor->run_rows, work_buff, length);
  }
  freeDBresults(&d, 'a');
  return status;
}

}  // namespace

int run_fetch_exit(curs* cursor, const char* /*stamp*/) {
  write_log('E', "cfe0100", "Fetch exits are not available, cursor %s\n", cursor->cur_name);
  return -1;
}

int prep_l_fetch(curs* cursor, const char* stamp, int32_t* total) {
  if (cursor->once != 0 && cursor->row_count > 0) return 0;
  char now[15];
  current_timestamp(now);
  auto seconds = static_cast<int32_t>(timestamp_to_seconds(now));
  if (cursor->iterate == nullptr) {
    cursor->prev_start = cursor->run_start;
    cursor->run_start = seconds;
    if (cursor->prev_start > 0) cursor->run_distance = seconds - cursor->prev_start;
  }
  if (cursor->trace != 0)
    write_log('T', "ypp0200", "Doing prep_l_fetch for cursor %s\n", cursor->cur_name);
  ++cursor->cur_sample;
  if (cursor->iterate == nullptr) cursor->row_seq = 0;
  cursor->run_time = seconds;
  cursor->run_rows = 0;

  int status = 0;
  if (cursor->fetch_exit != nullptr) {
    if (cursor->aged != 0) {
      transfer_aged_rows(cursor);
      if (cursor->empty != 0) delete_rows(cursor);
    }
    int rc = run_fetch_exit(cursor, stamp);
    if (rc != 0) return rc;
  } else if (cursor->no_sql != 0) {
    int length = merge_db_row(stamp, work_buff, cursor, nullptr);
    if (length <= 0) {
      status = FETCH_NO_SQL_FAILED;
    } else {
      ++cursor->run_rows;
      if (cursor->trace != 0) dump_row(cursor->run_rows, work_buff, length);
    }
  } else {
    status = fetch_statement(cursor, stamp);
  }
  if (status == 0) {
    if (total != nullptr) *total += cursor->run_rows;
    fetch_cursor_rows(cursor);
    return 0;
  }
  char when[32];
  current_time_text(when);
  if (status == FETCH_MERGE_FAILED || status == FETCH_NO_CONNECTION)
    write_log('W', "yfr0365", "Time = %s For cursor %s, fetch failed after = %d rows\n", when,
              cursor->cur_name, cursor->run_rows);
  else
    write_log('E', "yfr0370", "Time = %s For cursor %s, fetch failed after = %d rows. RC=%d\n",
              when, cursor->cur_name, cursor->run_rows, status);
  mark_collector_failed();
  return status;
}

int fetch_cursor_rows(curs* cursor) {
  if (cursor->layout_set == 0 && (cursor->dummy_last_row != 0 || cursor->conditional_dummy != 0)) {
    static const int32_t no_types[256] = {};
    fill_percent_variables(cursor, cursor->script_xda, no_types);
  }
  if (cursor->iterate == nullptr) {
    if (cursor->aging_pending != 0) transfer_aged_rows(cursor);
    if (cursor->in_lists != nullptr) build_in_list_texts(cursor);
    if (cursor->dummy_last_row != 0 ||
        (cursor->conditional_dummy != 0 && cursor->row_count == 0))
      add_dummy_last_row(cursor);
    char now[15];
    current_timestamp(now);
    cursor->run_end = static_cast<int32_t>(timestamp_to_seconds(now));
    cursor->run_elapsed = cursor->run_end - cursor->run_start;
  }
  if (cursor->trace != 0)
    write_log('T', "yfr0360", "Rows collected for cursor %s = %d\n", cursor->cur_name,
              cursor->run_rows);
  return 0;
}

int merge_db_row(const char* stamp, char* buffer, curs* cursor, db_data* result) {
  if (cursor->bases != nullptr) {
    if (result == nullptr) {
      write_log('E', "cba1535", "Cannot use BASE in non_sql cursor %s\n", cursor->cur_name);
      hold(cursor);
      return 0;
    }
    if (match_base_rows_db(cursor, result) != 0) return 0;
  }
  if (cursor->trace != 0 && cursor->show_cursor != 0 && result != nullptr) {
    write_log('T', "cat1540", "Database column information follows:\n");
    for (int i = 0; i < result->colcount; ++i) {
      const column_data& c = result->Acoldata[i];
      write_log('T', "cat1545", "Col #%2d= %32.32s, datatype= %d(%d) datalen= %d(%d)\n", i + 1,
                c.name, c.dataClass, c.sqlType, c.octetLen, c.printSize);
    }
  }
  refresh_percent_variables(stamp, cursor);
  const row_data* row = nullptr;
  if (result != nullptr && result->curRow >= 0 && result->curRow < result->rowsUsed)
    row = result->rows[result->curRow];

  int32_t running = 0;
  int32_t length = 0;
  for (columns* col = cursor->column_list; col != nullptr; col = col->next) {
    if (cursor->layout_set == 0) {
      if (lay_out_column(cursor, col, result) == 0) return 0;
      if (col->send_length == col->col_length) col->send_length = 0;
      col->offset = running;
      running += col->col_length;
    }
    length = col->offset + col->col_length;
    bool is_null = false;
    bool from_result = false;
    if (row != nullptr && col->occurrence > 0 && col->source_col == nullptr &&
        col->col_name[0] != '%' && col->math == nullptr) {
      const row_data& entry = row[col->occurrence - 1];
      col->value_ref = entry.value;
      col->db_length = static_cast<int16_t>(std::min<int32_t>(entry.length, INT16_MAX));
      // Null or not is this row's own.
      is_null = entry.isNull != 0;
      from_result = true;
      col->ref_flag = static_cast<int16_t>(is_null ? -1 : 0);
    }
    if (col->math != nullptr) continue;
    const char* source = nullptr;
    if (col->source_col != nullptr) {
      curs* from = col->source_cursor;
      if (from == nullptr || from->last_row == nullptr) {
        write_log('W', "cat1595", "No last row for cur %s as used by %s\n",
                  from != nullptr ? from->cur_name : "", cursor->cur_name);
        return 0;
      }
      if (cursor->bases != nullptr)
        source = ref_column_value(cursor, col->source_col->offset, from);
      else
        source = from->last_row->text + col->source_col->offset;
      is_null = false;
    } else {
      source = static_cast<const char*>(col->value_ref);
      if (col->col_name[0] == '%') is_null = false;
    }
    char* at = buffer + col->offset;
    if (is_null) {
      write_null(at, col);
      continue;
    }
    if (source == nullptr) {
      write_log('E', "cat1600", "Could not match %.*s - holding cursor %s\n", col->name_len,
                col->col_name, cursor->cur_name);
      hold(cursor);
      return 0;
    }
    size_t copied = static_cast<size_t>(col->col_length);
    // A result value shorter than its column ends in the layer's zero fill: blanks instead.
    if (from_result && col->db_length >= 0 && static_cast<size_t>(col->db_length) < copied)
      copied = static_cast<size_t>(col->db_length);
    std::memmove(at, source, copied);
    std::memset(at + copied, ' ', static_cast<size_t>(col->col_length) - copied);
    if (col->col_function == HW_FUNCTION || col->col_function == LW_FUNCTION) {
      if (apply_water(col, at) != 0) return -1;
    }
  }
  buffer[length] = '\0';
  compute_columns(cursor, buffer);
  cursor_row* kept = new_cursor_row(static_cast<size_t>(length));
  std::memcpy(kept->text, buffer, static_cast<size_t>(length) + 1);
  append_row(cursor, kept);
  if (cursor->show_cursor != 0) dump_cursor_columns(cursor);
  cursor->length = static_cast<uint32_t>(length);
  cursor->layout_set = 1;
  return length;
}

int match_base_rows_db(curs* cursor, const db_data* result) {
  const row_data* row = nullptr;
  if (result->curRow >= 0 && result->curRow < result->rowsUsed) row = result->rows[result->curRow];
  for (base_rec* base = cursor->bases; base != nullptr; base = base->next) {
    curs* base_cursor = base->cursor;
    base->matched = nullptr;
    if (base_cursor == nullptr) continue;
    const char* name = base->col != nullptr ? base->col->col_name : base->base_column;
    size_t name_len = std::strlen(name);
    int found = -1;
    for (int i = 0; i < result->colcount && found < 0; ++i)
      if (str_ncasecmp(result->Acoldata[i].name, name, name_len) == 0) found = i;
    if (found < 0 || row == nullptr || base->col == nullptr) {
      base->matched = base_cursor->last_row;
      write_log('E', "cba3330", "Failed to find database column %s using 'last_row'\n", name);
      continue;
    }
    const row_data& entry = row[found];
    int compared = std::min<int>(base->col->col_length, entry.length);
    for (cursor_row* r = first_current_row(base_cursor); r != nullptr;
         r = next_current_row(base_cursor, r)) {
      if (std::memcmp(r->text + base->col->offset, entry.value, static_cast<size_t>(compared)) ==
          0) {
        base->matched = r;
        break;
      }
    }
    if (base->matched != nullptr) continue;
    if (base_cursor->row_count == 0 && base_cursor == cursor->age_to) {
      base->matched = base_cursor->last_row;
    } else if (base_cursor->dummy_last_row != 0 || base_cursor->conditional_dummy != 0) {
      base->matched = base_cursor->last_row;
      if (cursor->trace != 0)
        write_log('T', "cba3345", "Using dummy last row in %s to match %s\n",
                  base_cursor->cur_name, name);
    } else {
      base->matched = base_cursor->last_row;
      write_log('W', "cba3350", "Failed to find matching source row %s using 'last_row'\n",
                name);
    }
    if (cursor->trace != 0) {
      write_log('T', "cba3355", "Looking for \"%.*s\"\n", compared, entry.value);
      for (cursor_row* r = first_current_row(base_cursor); r != nullptr;
           r = next_current_row(base_cursor, r))
        write_log('T', "cba3360", "  -->  Found \"%.*s\"\n", compared,
                  r->text + base->col->offset);
    }
  }
  for (base_rec* base = cursor->bases; base != nullptr; base = base->next) {
    if (base->matched == nullptr && base->cursor != cursor->age_to) {
      write_log('E', "cba3365", "Have no base row in cursor %s\n",
                base->cursor != nullptr ? base->cursor->cur_name : base->cursor_name);
      return 1;
    }
  }
  return 0;
}

const char* ref_column_value(const curs* reader, int32_t offset, const curs* other) {
  const cursor_row* row = other->last_row;
  for (const base_rec* base = reader->bases; base != nullptr; base = base->next) {
    if (base->cursor == other) {
      if (base->matched != nullptr) row = base->matched;
      break;
    }
  }
  return row != nullptr ? row->text + offset : nullptr;
}

void release_cursor_results(curs* cursor) {
  if (cursor->results == nullptr) return;
  auto* results = static_cast<db_data*>(cursor->results);
  dbx* owner = results->owner;
  if (owner != nullptr) {
    freeDBresults(&owner, 'a');
    owner->dbList = nullptr;
  }
  cursor->results = nullptr;
}

int age_rows(curs* cursor) {
  int32_t step = cursor->interval;
  if (collector_process != nullptr) step = std::max(step, collector_process->interval);
  while (cursor->first_row != nullptr) {
    cursor_row* row = cursor->first_row;
    row->age += step;
    if (row->age < cursor->time_limit) break;
    cursor->first_row = row->next;
    MEM_FREE(row);
    --cursor->row_count;
    cursor->rows_changed = 1;
  }
  for (cursor_row* row = cursor->first_row ? cursor->first_row->next : nullptr; row != nullptr;
       row = row->next)
    row->age += step;
  if (cursor->first_row == nullptr) {
    cursor->row_count = 0;
    cursor->last_row = nullptr;
  }
  return 0;
}
