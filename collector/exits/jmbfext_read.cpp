// The output of an external exit read into result rows: data and message lines, the four
// formats, the result columns described from the cursor, and the merge of the rows.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "coll_rows.h"
#include "coll_script.h"
#include "jmbccmr.h"
#include "jmbcdiu.h"
#include "jmbfext.h"
#include "jmbstr.h"
#include "jmbuexe.h"
#include "jmbutil.h"

namespace {

// Characters a numeric column from the descriptor takes in a columnar line, whatever its stored
// length; columns described from the cursor's own list use db_length instead.
constexpr int32_t NUMERIC_FIELD_WIDTH = 4;
constexpr int32_t PAD_FLAGS = cdiu::BTC_PAD | cdiu::BTC_TEXT;
constexpr int32_t TRIM_FLAGS = cdiu::BTC_TRIM | cdiu::BTC_TEXT;

// The trace text for one format.
struct format_rule {
  exit_format format;
  const char* trace;
};
// Indexed by the numeric value of exit_format, so the entries must stay in the order of the enum.
constexpr format_rule kFormats[] = {
    {exit_format::columnar, "get a ST_COLUMNAR type.\n"},
    {exit_format::simple, "get a ST_SIMPLE type.\n"},
    {exit_format::tabbed, "get a ST_TABBED type.\n"},
    {exit_format::formatted, "get a ST_FORMATTED type.\n"},
};

// Tracing is on either for this cursor or for the whole program at level 5.
bool traced(const curs* cursor) { return cursor->trace != 0 || debug_on(5); }

// Places the field into the row's value of column i.
void fill(cdiu::db_data* data, cdiu::row_data* row, int32_t i, const char* text, int32_t length,
          int32_t flags) {
  // The text need not end at length; the parsers pass pointers into the middle of the output line.
  const cdiu::column_data& c = data->Acoldata[i];
  if (c.dataClass == 0 || row->values[i].value == nullptr) return;  // no share of the row
  // The length kept is the one the conversion returns, which may differ from the length of the
  // field in the line.
  row->values[i].length =
      cdiu::binary_to_char(c.length, row->values[i].value, c.dataClass, length, text, c.form, flags);
}

void name_column(cdiu::column_data* c, const char* name, size_t length) {
  // A longer name is cut so that the terminator set below still fits.
  length = std::min(length, sizeof c->name - 1);
  std::memcpy(c->name, name, length);
  c->name[length] = '\0';
}

// Class of a descriptor or column type: 1 character, 2 numeric, 0 invalid (logged).
int32_t class_of(int32_t type) {
  // The two valid types are used as classes unchanged. Class 0 makes fill skip the column, and the
  // column adds nothing to the row size.
  if (type == 1 || type == 2) return type;
  write_log('E', "fxr1205", "invalid column type\n");
  return 0;
}

// Takes the line off the chain and releases it.
r_exec_chain* release_line(r_exec_chain* line) {
  r_exec_chain* next = line->next;
  // The link is cut first, since free_exec_chain would otherwise release the lines still to be
  // read. The next pointer has to be saved before that.
  line->next = nullptr;
  free_exec_chain(line);
  return next;
}

// The level letter of a message line.
char message_level(const char* line) {
  // The letter follows a prefix and four digits. With a three-letter prefix, as in "fxr4026E",
  // position 3 is a digit and the level is at 7; with four capitals, as in "ABCD4035W", it is at
  // 8. The caller checks message_severity first, so the line is known to be a message.
  return std::isupper(static_cast<unsigned char>(line[3])) ? line[8] : line[7];
}

// Drops the row that a parser added without filling a column.
void drop_last_row(cdiu::db_data* data) {
  auto* row = static_cast<cdiu::row_data*>(gchainLast(&data->rows));
  if (row == nullptr) return;
  gchainUnlink(&data->rows, &row->link, 'a');
  // With DD_NO_ROW_BUFFER set the row has no buffer of its own to release.
  if ((data->flags & cdiu::DD_NO_ROW_BUFFER) == 0) MEM_FREE(row->buffer);
  MEM_FREE(row);
  --data->rows_allocated;
  // The three counters move together, so that has_rows falls back to 0 when the last row goes.
  data->rowcount = data->rows_allocated;
  data->has_rows = data->rowcount > 0 ? 1 : 0;
}

int parse_line(curs* cursor, cdiu::db_data* data, exit_format format, const char* line) {
  // Only the columnar and simple parsers get the cursor; the other two need just the column
  // descriptions and the line.
  switch (format) {
    case exit_format::columnar: return parse_columnar(cursor, data, line);
    case exit_format::simple: return parse_simple(cursor, data, line);
    case exit_format::tabbed: return parse_tabbed(data, line);
    case exit_format::formatted: return parse_formatted(data, line);
  }
  return 0;
}

}  // namespace

// Types 2, 3 and 5 have their own formats. Any other type is read as columnar, including type 9 of
// the script exit.
exit_format format_of_exit(int32_t exit_type) {
  switch (exit_type) {
    case 2: return exit_format::simple;
    case 3: return exit_format::tabbed;
    case 5: return exit_format::formatted;
    default: return exit_format::columnar;
  }
}

int read_exit_results(feg* run) {
  curs* cursor = run->cursor;
  // The results stay on the cursor between runs. The first run allocates them and describes the
  // columns; later runs attach the same structure to their new handles and keep the column
  // description.
  auto* data = static_cast<cdiu::db_data*>(cursor->exit_results);
  if (data == nullptr) {
    data = cdiu::alloc_db_data(run->handles, nullptr, 1);
    if (data == nullptr) {
      // The output belongs to the run, so it is released here too, where no line will be read.
      free_exec_chain(run->output);
      run->output = nullptr;
      return 0;
    }
    cursor->exit_results = data;
    describe_exit_columns(cursor, data);
  } else {
    cdiu::adopt_db_data(run->handles, data);
  }
  const exit_format format = format_of_exit(run->exit_type);
  int32_t rows = 0;
  r_exec_chain* line = run->output;
  // From here the loop owns the chain. Clearing the pointer keeps a later release of the run from
  // freeing the lines twice.
  run->output = nullptr;
  while (line != nullptr) {
    const char* text = line->text;
    bool data_line = true;
    // The "->" marker forces a line to be data, even when its text would look like a message. It
    // is removed before parsing, though the trace below still shows it.
    if (std::strncmp(text, "->", 2) == 0) {
      text += 2;
    } else if (message_severity(text) != 0) {
      // A message goes to the log under its own level. It is neither a row nor one of the lines to
      // skip.
      write_log(message_level(text), ".>", "%s\n", text);
      data_line = false;
    }
    if (data_line) {
      if (traced(cursor)) write_log('T', "fxr4026", "Exit returned:\"%.200s\"\n", line->text);
      // Only data lines count here. With lines_to_skip 1, a message followed by a heading and a
      // row logs the message, skips the heading and reads the row.
      if (run->lines_to_skip > 0) {
        --run->lines_to_skip;
      } else {
        if (traced(cursor))
          write_log('T', "fxr4026", "%s", kFormats[static_cast<int>(format)].trace);
        if (parse_line(cursor, data, format, text) > 0) {
          ++rows;
          // A bound of 2 falls to 1 after the first row and to 0 after the second, which ends the
          // reading. A value of 0 at the start is never decremented, so the reading is unbounded.
          if (run->rows_left > 0 && --run->rows_left == 0) {
            // Releases the current line, then the whole unread rest.
            free_exec_chain(release_line(line));
            line = nullptr;
            break;
          }
        } else {
          // A blank line in the simple format fills no column, for example, so it leaves no row
          // and does not use up the bound.
          drop_last_row(data);
        }
      }
    }
    line = release_line(line);
  }
  if (debug_on(3)) write_log('T', "fxr4028", "Exit returned %d rows\n", rows);
  return rows;
}

int describe_exit_columns(curs* cursor, cdiu::db_data* data) {
  bool trace = cursor->trace != 0;
  // The descriptor wins when the cursor has both a descriptor and a column list.
  if (cursor->script_xda != nullptr) {
    if (trace) write_log('T', "fxr1205", "Calling sqlda_2_column_data\n");
    return sqlda_2_column_data(cursor->script_xda, data);
  }
  if (cursor->column_list != nullptr) {
    if (trace) write_log('T', "fxr1205", "Calling curs_columns_2_column_data\n");
    return curs_columns_2_column_data(cursor->column_list, data);
  }
  return 0;
}

int sqlda_2_column_data(const xda* descriptor, cdiu::db_data* data) {
  if (descriptor == nullptr || descriptor->count <= 0) return 0;
  cdiu::column_data* cols = cdiu::alloc_column_data(data, descriptor->count);
  if (cols == nullptr) return 0;
  int32_t offset = 0;
  for (int32_t i = 0; i < descriptor->count; ++i) {
    cdiu::column_data& c = cols[i];
    name_column(&c, descriptor->names[i], static_cast<size_t>(descriptor->name_lengths[i]));
    c.length = c.width = descriptor->lengths[i];
    c.offset = offset;
    c.form = 1;
    c.dataClass = class_of(descriptor->types[i]);
    // Width is the room in the output line and length the room in the row. For a character column
    // of 10, a numeric of 8 and a character column of 5, the line is cut into 10, 4 and 5
    // characters, while the row offsets are 0, 10 and 18.
    if (c.dataClass == 2) c.width = NUMERIC_FIELD_WIDTH;
    if (c.dataClass != 0) offset += c.length;
  }
  data->maxRowSize = offset + 1;
  return data->colcount;
}

int curs_columns_2_column_data(const columns* list, cdiu::db_data* data) {
  int32_t count = 0;
  // The list is walked once to count, because the column array is allocated in one piece.
  for (const columns* col = list; col != nullptr; col = col->next) ++count;
  if (count == 0) return 0;
  cdiu::column_data* cols = cdiu::alloc_column_data(data, count);
  if (cols == nullptr) return 0;
  int32_t offset = 0;
  int32_t i = 0;
  for (const columns* col = list; col != nullptr; col = col->next, ++i) {
    cdiu::column_data& c = cols[i];
    name_column(&c, col->col_name, static_cast<size_t>(std::max<int16_t>(col->name_len, 0)));
    // A name length that is zero or negative leaves the name empty; the text's own length is used
    // then.
    if (c.name[0] == '\0') name_column(&c, col->col_name, std::strlen(col->col_name));
    c.length = col->col_length;
    // Only numeric columns of a columnar line are cut by this width; character columns are cut by
    // their length.
    c.width = col->db_length > 0 ? col->db_length : col->col_length;
    c.dataType = col->data_type;
    c.offset = offset;
    c.form = 1;
    c.dataClass = class_of(col->data_type);
    if (c.dataClass != 0) offset += c.length;
  }
  data->maxRowSize = offset + 1;
  return data->colcount;
}

int parse_columnar(const curs* /*cursor*/, cdiu::db_data* data, const char* line) {
  cdiu::row_data* row = cdiu::alloc_row_data(data);
  if (row == nullptr) return 0;
  const size_t line_length = std::strlen(line);
  size_t start = 0;
  for (int32_t i = 0; i < data->colcount; ++i) {
    const cdiu::column_data& c = data->Acoldata[i];
    // A column of invalid class stores nothing but still takes up its length in the line, so the
    // columns after it keep their places.
    size_t width = static_cast<size_t>(std::max(c.dataClass == 2 ? c.width : c.length, 0));
    // A short line gives what it has. With widths 5 and 4, the line "ab   12" gives the second
    // column "12", and a third column would get an empty text.
    size_t length = start < line_length ? std::min(width, line_length - start) : 0;
    fill(data, row, i, start < line_length ? line + start : "", static_cast<int32_t>(length),
         PAD_FLAGS);
    start += width;
  }
  // Every column counts as filled, so even an empty line makes a row when there are columns.
  return data->colcount;
}

int parse_tabbed(cdiu::db_data* data, const char* line) {
  cdiu::row_data* row = cdiu::alloc_row_data(data);
  if (row == nullptr) return 0;
  const char* p = line;
  for (int32_t i = 0; i < data->colcount; ++i) {
    // A null p means the last field has been taken. "a", TAB, TAB, "b" gives "a", an empty field
    // and "b"; further columns are filled from empty text, and fields beyond the last column are
    // ignored.
    const char* tab = p != nullptr ? std::strchr(p, '\t') : nullptr;
    size_t length = p == nullptr ? 0 : tab != nullptr ? static_cast<size_t>(tab - p) : std::strlen(p);
    fill(data, row, i, p != nullptr ? p : "", static_cast<int32_t>(length), PAD_FLAGS);
    p = tab != nullptr ? tab + 1 : nullptr;
  }
  return data->colcount;
}

int parse_formatted(cdiu::db_data* data, const char* line) {
  cdiu::row_data* row = cdiu::alloc_row_data(data);
  if (row == nullptr) return 0;
  const size_t line_length = std::strlen(line);
  for (int32_t i = 0; i < data->colcount; ++i) {
    // Each column gets the beginning of the same line, cut to its own length; the line is not
    // divided among the columns.
    size_t length = std::min(line_length, static_cast<size_t>(std::max(data->Acoldata[i].length, 0)));
    fill(data, row, i, line, static_cast<int32_t>(length), TRIM_FLAGS);
  }
  return data->colcount;
}

int parse_simple(const curs* cursor, cdiu::db_data* data, const char* line) {
  cdiu::row_data* row = cdiu::alloc_row_data(data);
  if (row == nullptr) return 0;
  simple_word_state state{};
  start_simple_words(&state, line);
  int32_t filled = 0;
  while (filled < data->colcount) {
    int length = next_simple_word(&state);
    // The words ran out. The remaining columns are not filled, and the count returned covers only
    // those that were.
    if (length < 0) break;
    fill(data, row, filled, state.word, length, PAD_FLAGS);
    if (traced(cursor))
      write_log('T', "smp1000", "rowdata->col[%d].value =%s len=%d\n", filled,
                row->values[filled].value != nullptr ? row->values[filled].value : "",
                data->Acoldata[filled].length);
    ++filled;
  }
  return filled;
}

void start_simple_words(simple_word_state* state, const char* line) {
  *state = simple_word_state{};
  state->line = line;
  state->end = line + std::strlen(line);
}

int next_simple_word(simple_word_state* state) {
  const char* p = state->next != nullptr ? state->next : state->line;
  auto white = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  if (p >= state->end) return -1;
  while (p < state->end && white(*p)) ++p;
  // One comma may stand before a word, so "a , b" and a quoted word followed by a comma do not
  // produce an extra empty word.
  if (p < state->end && *p == ',') {
    ++p;
    while (p < state->end && white(*p)) ++p;
  }
  if (p >= state->end) {
    state->next = p;
    return -1;
  }
  state->quoted = false;
  const char* word = p;
  const char* stop;
  if (*p == '"' || *p == '\'') {
    const char* close = static_cast<const char*>(
        std::memchr(p + 1, *p, static_cast<size_t>(state->end - p - 1)));
    if (close != nullptr) {
      // The quotes are left out of the word, and blanks and commas between them belong to it. Two
      // quotes side by side give a word of length 0, which still fills a column.
      word = p + 1;
      stop = close;
      state->quoted = true;
    } else {
      // Without a closing quote the opening one is ordinary text, and the word runs to the end of
      // the line, blanks and commas included.
      stop = state->end;
    }
  } else {
    stop = p;
    while (stop < state->end && !white(*stop) && *stop != ',') ++stop;
  }
  state->word = word;
  state->length = static_cast<int32_t>(stop - word);
  state->offset = static_cast<int32_t>(word - state->line);
  state->ender = stop < state->end ? *stop : '\0';
  // The ending character is stepped over, so a comma directly after an unquoted word is consumed
  // here and not by the next call.
  state->next = stop < state->end ? stop + 1 : stop;
  return state->length;
}

void hold_after_merge_failure(curs* cursor, const char* area) {
  char when[TIME_TEXT_SIZE];
  // The area's letters go before the number, as in "fxr4035". The count logged already includes
  // the failing row, since the merge raises it beforehand.
  std::string id = std::string(area) + "4035";
  write_log('W', id.c_str(), "Time = %s For cursor %s, merge failed after = %d rows\n",
            time_text(when, 1), cursor->cur_name, cursor->exit_row_count);
  id = std::string(area) + "4040";
  write_log('W', id.c_str(), "Holding cursor\n");
  cursor->hold = 'Y';
  cursor->rc = -1;
}

int merge_DB_DATA2curs(feg* run, curs* cursor) {
  // One buffer shared by all calls, so merges must not overlap.
  static char work_row[CCMR_WORK_ROW_SIZE];
  cdiu::db_data* data = run->handles != nullptr ? run->handles->current : nullptr;
  if (data != nullptr) {
    for (cdiu::row_data* row = cdiu::first_exit_row(data); row != nullptr;
         row = cdiu::next_exit_row(row)) {
      ++cursor->exit_row_count;
      // Cleared for each row so that a dump cannot show the previous row's text.
      work_row[0] = '\0';
      // Zero and negative results both count as failure. The remaining rows are not merged, and
      // row_seq and run_rows do not count the failed one.
      if (ccmr_mergeResults(work_row, cursor, data, row, run->context) <= 0) {
        hold_after_merge_failure(cursor, "fxr");
        break;
      }
      ++cursor->row_seq;
      ++cursor->run_rows;
      if ((cursor->trace != 0 && cursor->show_row != 0) || debug_on(6))
        dump_row(cursor->exit_row_count, work_row, static_cast<int>(cursor->length));
    }
    cdiu::freeDD(data, 'r');
  }
  cdiu::free_dbx(run->handles);
  run->handles = nullptr;
  // The result is 0 even after a failed merge; the caller finds the failure in the cursor's rc and
  // hold.
  return 0;
}
