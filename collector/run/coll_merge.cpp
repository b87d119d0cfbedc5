// The merge of one source row into a new row of a cursor, in its three forms: a database result
// set's current row, the select-list descriptor that a script exit fills line by line, and a
// row of an external exit's results. The forms differ in a few texts and in how a column
// finds its value (the form tables below); the steps are the same.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "coll_clauses.h"
#include "coll_compute_run.h"
#include "coll_decode_run.h"
#include "coll_edit.h"
#include "coll_fetch.h"
#include "coll_hostmerge.h"
#include "coll_percent.h"
#include "coll_rows.h"
#include "coll_script.h"
#include "jmbstr.h"
#include "jmbccmr.h"
#include "jmbcdiu.h"
#include "jmbutil.h"
#include "jsvutil.h"

namespace {

constexpr int16_t HW_FUNCTION = 7;
constexpr int16_t LW_FUNCTION = 8;

// What differs between the forms, as data.
struct merge_form {
  const char* area;        // the message ids' letters
  int separator;           // bytes after every column (a NUL in the descriptor and exit forms)
  bool percent_detail;     // a percent variable also gives its ref_detail
  bool held_names_source;  // the "held" and "no last row" texts name the source cursor
  const char* held_text;
  char no_last_row_level;
  const char* no_last_row_text;
  const char* occurrence_text;
  const char* no_entry_text;
  const char* water_label;
  int16_t percent_occurrence;    // how a percent column was resolved (0: not recorded)
  int16_t qualified_occurrence;  // how a qualified column was resolved (0: not recorded)
  int32_t row_room;              // the work row's size (0: the collector's work buffer)
};

constexpr merge_form kResultForm = {
    "cat", 0, true, false, "Base cursor held, holding %s\n", 'W',
    "Base cursor has no last row, holding %s\n", "Occurance (%d) exceeds sqlda limit (%d)\n",
    "No database column found for %s.%s\n", "len + sizeof(*c_ptr->water_ptr)", 0, 0, 0};
constexpr merge_form kDescriptorForm = {
    "cat", 1, false, true, "Source cursor %s held, holding %s\n", 'E',
    "Source cursor %s has no last row, holding %s\n",
    "Occurance (%d) exceeds sqlda limit (%d), %s\n", "No sqlda entry found for %s.%s\n",
    "len + sizeof(*c_ptr->water_ptr)+1", 0, 0, 0};
constexpr merge_form kExitForm = {
    "cmr", 1, true, false, "Base cursor held, holding %s\n", 'W',
    "Base cursor has no last row, holding %s\n",
    "Occurance (%d) exceeds number of select columns (%d)\n",
    "No database column found for %s.%s\n", "len + sizeof(*c_ptr->water_ptr)+1", -1, -2,
    CCMR_WORK_ROW_SIZE};

// A message id of the form: its area's letters and the number.
struct message_id {
  char text[8];
};
message_id id_of(const merge_form& form, const char* number) {
  message_id id{};
  std::snprintf(id.text, sizeof id.text, "%s%s", form.area, number);
  return id;
}

// The row being merged: a result set's current row, a descriptor's values or an exit's row.
struct merge_source {
  const merge_form& form;
  db_data* result;
  const xda* descriptor;
  const int32_t* types;
  const cdiu::db_data* exit = nullptr;
  const cdiu::row_data* exit_row = nullptr;
};

// The kept highest or lowest value of a column: a set flag, then col_length characters (and
// a NUL in the descriptor form).
struct water_record {
  int16_t set;
  unsigned char value[1];
};

void hold(curs* cursor) { cursor->hold = 'Y'; }

// The variables every merged row refreshes, looked up by name once: their storage lasts as
// long as the process.
struct row_variables {
  char* now_time;
  char* rowno;
  char* sampleno;
  char* now_secs;
  char* execution_time;
  char* current_interval;
  char* now_msecs;
};

const row_variables& merge_variables() {
  static const row_variables found = {
      percent_storage("%now_time"),       percent_storage("%rowno"),
      percent_storage("%sampleno"),       percent_storage("%now_secs"),
      percent_storage("%execution_time"), percent_storage("%current_interval"),
      percent_storage("%now_msecs")};
  return found;
}

void refresh_percent_variables(const char* stamp, const curs* cursor) {
  const row_variables& v = merge_variables();
  if (v.now_time != nullptr) {
    std::memcpy(v.now_time, stamp, 14);
    std::memcpy(v.now_time + 14, "00", 2);
  }
  const std::pair<char*, int64_t> numbers[] = {
      {v.rowno, cursor->row_seq + 1},       {v.sampleno, cursor->cur_sample},
      {v.now_secs, cursor->run_time},       {v.execution_time, cursor->run_elapsed},
      {v.current_interval, cursor->run_distance}, {v.now_msecs, cursor->run_start_ms}};
  for (const auto& [field, value] : numbers)
    if (field != nullptr) write_percent_number(field, value);
}

void dump_source_columns(const curs* cursor, const merge_source& src) {
  if (src.exit != nullptr) {
    if (cursor->trace == 0 || cursor->show_cursor == 0 || src.exit->Acoldata == nullptr) return;
    write_log('T', "cmr1540", "Database column information follows:\n");
    for (int32_t i = 0; i < src.exit->colcount; ++i) {
      const cdiu::column_data& c = src.exit->Acoldata[i];
      write_log('T', "cmr1545", "Col #%2d= %32.32s, datatype= %d(%d) datalen= %d(%d)\n", i + 1,
                c.name, c.form, c.dataType, c.width, c.length);
    }
    return;
  }
  if (src.result != nullptr) {
    if (cursor->trace == 0 || cursor->show_cursor == 0) return;
    write_log('T', "cat1540", "Database column information follows:\n");
    for (int i = 0; i < src.result->colcount; ++i) {
      const column_data& c = src.result->Acoldata[i];
      write_log('T', "cat1545", "Col #%2d= %32.32s, datatype= %d(%d) datalen= %d(%d)\n", i + 1,
                c.name, c.dataClass, c.sqlType, c.octetLen, c.printSize);
    }
    return;
  }
  const xda* d = src.descriptor;
  if (d == nullptr || cursor->trace == 0 || (cursor->show_cursor == 0 && debug_levels[5] <= 5))
    return;
  write_log('T', "cat1540", "SQLDA columns follow for %s\n", cursor->cur_name);
  for (int i = 0; i < d->count; ++i)
    write_log('T', "cat1545", "Col #%d= %.*s, datatype= %d datalen= %d\n", i + 1,
              d->name_lengths[i], d->names[i], src.types != nullptr ? src.types[i] : 0,
              d->lengths[i]);
}

// A result column's description from the result set: 1 taken, 0 the merge fails.
int lay_out_result_column(curs* cursor, columns* col, const db_data* result) {
  const column_data* described = nullptr;
  if (col->occurrence > 0) {
    if (col->occurrence > result->colcount) {
      write_log('E', "cat1580", kResultForm.occurrence_text, col->occurrence, result->colcount);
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
    write_log('E', "cat1590", kResultForm.no_entry_text, cursor->cur_name, col->col_name);
    return 0;
  }
  return 1;
}

// A column's entry of the descriptor: 1 taken, 0 the merge fails. The entry's position is
// kept in ref_detail, for its indicator on later rows.
int lay_out_descriptor_column(curs* cursor, columns* col, const xda* d, const int32_t* types) {
  int index = -1;
  if (col->occurrence > 0) {
    if (col->occurrence > d->count) {
      write_log('E', "cat1580", kDescriptorForm.occurrence_text, col->occurrence, d->count,
                cursor->cur_name);
      return 0;
    }
    index = col->occurrence - 1;
  } else {
    auto length = static_cast<int32_t>(std::strlen(col->col_name));
    for (int i = 0; i < d->count && index < 0; ++i)
      if (d->name_lengths[i] == length &&
          std::memcmp(d->names[i], col->col_name, static_cast<size_t>(length)) == 0)
        index = i;
  }
  if (index < 0) {
    write_log('E', "cat1590", kDescriptorForm.no_entry_text, cursor->cur_name, col->col_name);
    return 0;
  }
  col->value_ref = d->values[index];
  col->col_length = static_cast<int16_t>(std::min<int32_t>(d->lengths[index], INT16_MAX));
  col->db_length = col->col_length;
  col->ref_flag = d->indicators[index] != nullptr ? *d->indicators[index] : 0;
  col->data_type = static_cast<int16_t>(types != nullptr ? types[index] : d->types[index]);
  col->typed = 1;
  col->ref_detail = index;
  return col->col_length > 0 ? 1 : 0;
}

// A result column's description among the exit's results: 1 taken, 0 the merge fails. Exit
// values are never NULL.
int lay_out_exit_column(curs* cursor, columns* col, const cdiu::db_data* exit) {
  const cdiu::column_data* described = nullptr;
  if (col->occurrence > 0) {
    if (col->occurrence > exit->colcount) {
      write_log('E', "cmr1580", kExitForm.occurrence_text, col->occurrence, exit->colcount);
      return 0;
    }
    described = &exit->Acoldata[col->occurrence - 1];
  } else {
    for (int32_t i = 0; i < exit->colcount; ++i) {
      if (str_casecmp(exit->Acoldata[i].name, col->col_name) == 0) {
        described = &exit->Acoldata[i];
        col->occurrence = static_cast<int16_t>(i + 1);
        break;
      }
    }
  }
  if (described == nullptr) {
    write_log('E', "cmr1590", kExitForm.no_entry_text, cursor->cur_name, col->col_name);
    return 0;
  }
  col->typed = 1;
  col->ref_detail = described->offset;
  // A column of an invalid class has no share of the result rows, so none of the cursor's.
  col->col_length = static_cast<int16_t>(
      described->dataClass == 0 ? 0 : std::min<int32_t>(described->length, INT16_MAX));
  col->ref_flag = 0;
  col->data_type = static_cast<int16_t>(described->dataClass == 2 ? 2 : 1);
  return 1;
}

// Layout of one column from the first merged row: 1 taken, 0 the merge fails.
int lay_out_column(curs* cursor, columns* col, const merge_source& src) {
  const merge_form& form = src.form;
  if (col->col_name[0] == '%') {
    col->ref_flag = 1;
    columns* var = find_percent_variable(col->col_name);
    if (var == nullptr) {
      write_log('E', id_of(form, "1560").text, "Un-identified percent variable %s\n",
                col->col_name);
      hold(cursor);
      return 0;
    }
    col->value_ref = var->value_ref;
    col->typed = var->typed;
    col->data_type = var->data_type;
    col->col_length = var->col_length;
    if (form.percent_detail) col->ref_detail = var->ref_detail;
    if (form.percent_occurrence != 0) col->occurrence = form.percent_occurrence;
    return 1;
  }
  if (col->source_col != nullptr) {
    curs* source = col->source_cursor;
    const char* source_name = source != nullptr ? source->cur_name : "";
    if (source != nullptr && source->hold == 'Y') {
      if (form.held_names_source)
        write_log('W', id_of(form, "1565").text, form.held_text, source_name, cursor->cur_name);
      else
        write_log('W', id_of(form, "1565").text, form.held_text, cursor->cur_name);
      hold(cursor);
      return 0;
    }
    if (source == nullptr || source->last_row == nullptr) {
      if (form.held_names_source)
        write_log(form.no_last_row_level, id_of(form, "1570").text, form.no_last_row_text,
                  source_name, cursor->cur_name);
      else
        write_log(form.no_last_row_level, id_of(form, "1570").text, form.no_last_row_text,
                  cursor->cur_name);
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
    if (form.qualified_occurrence != 0) col->occurrence = form.qualified_occurrence;
    return 1;
  }
  if (col->math != nullptr) return 1;
  if (src.exit != nullptr) return lay_out_exit_column(cursor, col, src.exit);
  if (src.result == nullptr && src.descriptor == nullptr) {
    if (col->occurrence > 0)
      write_log('E', "cat1575", "Cannot use n! addressing in NO_SQL cursor %s\n",
                cursor->cur_name);
    else
      write_log('E', "cat1585", "Name (%s) not resolved in non_sql cursor %s\n", col->col_name,
                cursor->cur_name);
    hold(cursor);
    return 0;
  }
  if (src.result != nullptr) return lay_out_result_column(cursor, col, src.result);
  return lay_out_descriptor_column(cursor, col, src.descriptor, src.types);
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
int apply_water(columns* col, char* at, const merge_form& form) {
  size_t length = static_cast<size_t>(col->col_length);
  if (col->water_ptr == nullptr) {
    size_t size = length + sizeof(water_record) + static_cast<size_t>(form.separator);
    void* record = mem_alloc(size, __FILE__, __LINE__, form.water_label);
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

// This row's value of a source column, with its null flag; false when it is not one.
bool row_value(columns* col, const merge_source& src, bool* is_null, bool* from_result) {
  if (col->source_col != nullptr || col->col_name[0] == '%' || col->math != nullptr)
    return false;
  if (src.exit != nullptr) {
    // Copied whole from the row buffer: an exit value is never NULL.
    if (col->occurrence > 0 && col->occurrence <= src.exit->colcount) {
      if (src.exit_row == nullptr) {
        col->value_ref = nullptr;
        return true;
      }
      const cdiu::row_value& entry = src.exit_row->values[col->occurrence - 1];
      col->value_ref = entry.value != nullptr ? entry.value : src.exit_row->buffer + entry.offset;
      col->db_length = static_cast<int16_t>(std::min<int32_t>(entry.length, INT16_MAX));
    } else if (col->occurrence == 0 && col->value_ref == nullptr && src.exit_row != nullptr) {
      col->value_ref = src.exit_row->buffer + col->ref_detail;
      col->db_length = col->col_length;
    }
    return true;
  }
  if (src.result != nullptr) {
    const db_data* r = src.result;
    if (col->occurrence <= 0 || r->curRow < 0 || r->curRow >= r->rowsUsed) return false;
    const row_data& entry = r->rows[r->curRow][col->occurrence - 1];
    col->value_ref = entry.value;
    col->db_length = static_cast<int16_t>(std::min<int32_t>(entry.length, INT16_MAX));
    *from_result = true;
    *is_null = entry.isNull != 0;
  } else if (src.descriptor != nullptr) {
    // The values stay where the exit writes them; only the indicator is this line's own.
    const xda* d = src.descriptor;
    if (col->ref_detail < 0 || col->ref_detail >= d->count) return false;
    const int16_t* indicator = d->indicators[col->ref_detail];
    *is_null = indicator != nullptr && *indicator < 0;
  } else {
    return false;
  }
  col->ref_flag = static_cast<int16_t>(*is_null ? -1 : 0);
  return true;
}

int merge_row(const char* stamp, char* buffer, curs* cursor, const merge_source& src) {
  const merge_form& form = src.form;
  if (src.exit != nullptr && cursor->trace != 0 && cursor->show_cursor != 0)
    write_log('T', "cmr1534", "Enter ccmr_mergeResults() for cursor %s.", cursor->cur_name);
  if (cursor->bases != nullptr) {
    if (src.result == nullptr && src.descriptor == nullptr && src.exit == nullptr) {
      write_log('E', "cba1535", "Cannot use BASE in non_sql cursor %s\n", cursor->cur_name);
      hold(cursor);
      return 0;
    }
    int rc = src.exit != nullptr     ? match_base_rows_exit(cursor, src.exit, src.exit_row)
             : src.result != nullptr ? match_base_rows_db(cursor, src.result)
                                     : match_base_rows(cursor, src.descriptor);
    if (rc != 0) return 0;
  }
  dump_source_columns(cursor, src);
  refresh_percent_variables(stamp, cursor);
  if (src.exit != nullptr && cursor->trace != 0 && cursor->show_cursor != 0)
    write_log('T', "cmr1541", "Looping cursor  %s 's insert_columns!", cursor->cur_name);

  int32_t running = 0;
  int32_t length = 0;
  for (columns* col = cursor->column_list; col != nullptr; col = col->next) {
    if (cursor->layout_set == 0) {
      if (lay_out_column(cursor, col, src) == 0) return 0;
      if (col->send_length == col->col_length) col->send_length = 0;
      col->offset = running;
      running += col->col_length + form.separator;
      if (form.row_room > 0 && running >= form.row_room) {
        // Nothing is cut: a row that does not fit the work row is not merged at all.
        write_log('E', "cmr1592", "Row of cursor %s is %d bytes wide, the work row holds %d\n",
                  cursor->cur_name, running, form.row_room);
        return 0;
      }
    }
    if (src.exit != nullptr && (cursor->trace != 0 || debug_on(5)))
      write_log('T', "cmr1591", "cursor %s col %s len %d offset %d\n", cursor->cur_name,
                col->col_name, col->col_length, col->offset);
    length = col->offset + col->col_length;
    char* at = buffer + col->offset;
    if (form.separator != 0) at[col->col_length] = '\0';
    bool is_null = false;
    bool from_result = false;
    row_value(col, src, &is_null, &from_result);
    if (col->math != nullptr) continue;
    const char* source = nullptr;
    if (col->source_col != nullptr) {
      curs* from = col->source_cursor;
      if (from == nullptr || from->last_row == nullptr) {
        write_log('W', id_of(form, "1595").text, "No last row for cur %s as used by %s\n",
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
    if (is_null) {
      write_null(at, col);
      continue;
    }
    if (source == nullptr) {
      if (form.separator != 0 && src.exit == nullptr)
        write_log('E', "cat1600", "Could not match %s - holding cursor %s\n", col->col_name,
                  cursor->cur_name);
      else
        write_log('E', id_of(form, "1600").text, "Could not match %.*s - holding cursor %s\n",
                  col->name_len, col->col_name, cursor->cur_name);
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
      if (apply_water(col, at, form) != 0) return -1;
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

}  // namespace

int merge_db_row(const char* stamp, char* buffer, curs* cursor, db_data* result) {
  return merge_row(stamp, buffer, cursor, {kResultForm, result, nullptr, nullptr});
}

int merge_sqlda_row(char* buffer, const xda* descriptor, curs* cursor, const int32_t* types,
                    const char* stamp) {
  return merge_row(stamp, buffer, cursor, {kDescriptorForm, nullptr, descriptor, types});
}

int ccmr_mergeResults(char* buffer, curs* cursor, const cdiu::db_data* results,
                      const cdiu::row_data* row, const char* stamp) {
  merge_source src{kExitForm, nullptr, nullptr, nullptr};
  src.exit = results;
  src.exit_row = row;
  return merge_row(stamp, buffer, cursor, src);
}
