// The database fetch of one cursor, the end of its run, the base rows and other cursors'
// values its rows read, and the ageing of kept rows.
#include "coll_fetch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "coll_clauses.h"
#include "coll_edit.h"
#include "coll_hostmerge.h"
#include "coll_percent.h"
#include "coll_rows.h"
#include "coll_run.h"
#include "jmbcoll.h"
#include "coll_time.h"
#include "distrib.h"
#include "jmbheld.h"
#include "jmbjsv.h"
#include "jmbstr.h"
#include "jmbusql.h"
#include "jmbutil.h"
#include "jsvutil.h"

namespace {

// The statement being executed; it grows to the longest merged text.
std::vector<char>& statement_buffer() {
  static std::vector<char> buffer(sizeof_work_buff);
  return buffer;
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
      HoldRepeats hold(outage_lines());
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
    size_t needed = 0;
    int length = merge_host_variables(cursor, sql.data(), sql.size(), &failure, &needed);
    if (length == 0 && needed > sql.size()) {
      sql.resize(needed);
      length = merge_host_variables(cursor, sql.data(), sql.size(), &failure);
    }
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
    result->curRow = i;
    ++cursor->run_rows;
    int length = merge_db_row(stamp, work_buff, cursor, result);
    if (length <= 0) {
      char when[TIME_TEXT_SIZE];
      write_log('E', "qpp0350", "Time = %s For cursor %s, merge failed after = %d rows\n",
                time_text(when, 2), cursor->cur_name, cursor->run_rows);
      write_log('E', "qpp0355", "Holding cursor\n");
      cursor->hold = 'Y';
      status = FETCH_MERGE_FAILED;
      break;
    }
    if (cursor->trace != 0) dump_row(cursor->run_rows, work_buff, length);
  }
  freeDBresults(&d, 'a');
  return status;
}

}  // namespace

int32_t start_cursor_run(curs* cursor) {
  // Starts and ends in UTC seconds: a daylight-saving change of the local clock between two
  // runs would make a span an hour too long or negative.
  auto seconds = static_cast<int32_t>(current_utc_seconds());
  // The distance between two runs on the steady clock, which counts the milliseconds that
  // truly passed: two runs within one second are apart, and each run is at least a
  // millisecond after the one before, so no rate over the distance divides by 0.
  int64_t millis = current_steady_millis();
  bool ran_before = cursor->run_start > 0;
  if (ran_before && millis <= cursor->run_start_ms) millis = cursor->run_start_ms + 1;
  cursor->prev_start = cursor->run_start;
  cursor->run_start = seconds;
  cursor->prev_start_ms = cursor->run_start_ms;
  cursor->run_start_ms = millis;
  if (ran_before) {
    // Whole seconds, rounded; two runs that both happened are at least a second apart.
    int64_t distance = (millis - cursor->prev_start_ms + 500) / 1000;
    cursor->run_distance = static_cast<int32_t>(std::max<int64_t>(distance, 1));
  }
  return seconds;
}

int prep_l_fetch(curs* cursor, const char* stamp, int32_t* total) {
  if (cursor->once != 0 && cursor->row_count > 0) return 0;
  auto seconds = cursor->iterate == nullptr ? start_cursor_run(cursor)
                                            : static_cast<int32_t>(current_utc_seconds());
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
    // A failed command is a failed fetch, as a failed statement is; no rows are not.
    if (rc == FETCH_EXIT_FAILED) {
      status = rc;
    } else if (rc != 0) {
      return rc;
    }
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
  // A decode asked for a new connection: dropped now that no row of it is merged any more.
  drop_reset_connection();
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
  else {
    // Said once for the cursor while requests served in process keep failing: the time alone
    // does not make it a new line.
    HoldRepeats hold(failing_sql_request_lines());
    KeyRepeatsBy key(std::string(cursor->cur_name) + " " + std::to_string(cursor->run_rows) +
                     " " + std::to_string(status));
    write_log('E', "yfr0370", "Time = %s For cursor %s, fetch failed after = %d rows. RC=%d\n",
              when, cursor->cur_name, cursor->run_rows, status);
  }
  mark_collector_failed();
  return status;
}

int fetch_cursor_rows(curs* cursor) {
  if (cursor->layout_set == 0 && (cursor->dummy_last_row != 0 || cursor->conditional_dummy != 0)) {
    static const int32_t no_types[256] = {};
    fill_percent_variables(cursor, cursor->script_xda, no_types);
  }
  if (cursor->iterate == nullptr) {
    say_limit_cut(cursor);
    if (cursor->aging_pending != 0) transfer_aged_rows(cursor);
    if (cursor->loads != nullptr) Col_function_load(cursor, cursor->row_seq);
    if (cursor->in_lists != nullptr) build_in_list_texts(cursor);
    if (cursor->dummy_last_row != 0 ||
        (cursor->conditional_dummy != 0 && cursor->row_count == 0))
      add_dummy_last_row(cursor);
    cursor->run_end = static_cast<int32_t>(current_utc_seconds());
    cursor->run_elapsed = cursor->run_end - cursor->run_start;
  }
  if (cursor->trace != 0)
    write_log('T', "yfr0360", "Rows collected for cursor %s = %d\n", cursor->cur_name,
              cursor->run_rows);
  return 0;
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
