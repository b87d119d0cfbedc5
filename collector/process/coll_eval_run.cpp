// The evaluator's turn: every cursor in its window with evaluations has its rows copied, each
// evaluation marks the rows that satisfy it (or the row of its column function), and the
// marked rows go to the message log. Results carry to the next turn, so that with send_false
// an evaluation that turned false logs the row that failed it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "coll_decode_run.h"
#include "coll_eval.h"
#include "coll_rows.h"
#include "coll_run.h"
#include "coll_seams.h"
#include "coll_serve.h"
#include "coll_time.h"
#include "distrib.h"
#include "jmbutil.h"
#include "send_row.h"

namespace {

struct Turn {
  curs* cursor;
  std::vector<row_copy*> rows;  // the entries of the collected rows
  row_copy* closing = nullptr;  // the closing entry
  bool trace() const { return cursor->trace != 0; }
};

const char* value_in(const row_copy* entry, const columns* col) { return entry->text + col->offset; }

bool same_name(const columns* col, const eval_entry& e) {
  return col->name_len == e.column_length &&
         std::memcmp(col->col_name, e.column_name, static_cast<size_t>(e.column_length)) == 0;
}

void mark(row_copy* entry, int16_t reason, const eval_entry& e) {
  entry->marked = 1;
  entry->reason = reason;
  entry->sequence = static_cast<int16_t>(e.sequence);
}

// A column without a function: every unmarked row tested.
void plain_rows(Turn& t, const columns* col, eval_entry& e, const char* noted_id) {
  for (row_copy* row : t.rows) {
    if (row->marked != 0) {
      if (t.trace()) write_log('T', noted_id, "Row stat set before %s\n", e.name);
      continue;
    }
    if (eval_predicate(col, value_in(row, col), &e) != 0) {
      mark(row, EM_SATISFIED, e);
      e.result = 1;
    } else {
      e.failed_row = row;
    }
  }
}

// The cursor's own column of the evaluation's function, on the closing row.
void function_column(Turn& t, const columns* col, eval_entry& e) {
  const char* value = value_in(t.closing, col);
  if (e.function == EF_MIN || e.function == EF_MAX) {
    if (eval_predicate(col, value, &e) == 0) {
      e.failed_row = t.closing;
      return;
    }
    for (row_copy* row : t.rows) {
      if (std::memcmp(value_in(row, col), value, static_cast<size_t>(col->col_length)) != 0)
        continue;
      if (row->marked != 0) {
        if (t.trace()) write_log('T', "cev1715", "Col stat set before %s\n", e.name);
        continue;
      }
      mark(row, e.function == EF_MIN ? EM_MINIMUM : EM_MAXIMUM, e);
      e.result = 1;
      return;
    }
    return;
  }
  if (t.closing->marked != 0) {
    if (t.trace()) write_log('T', "cev1720", "Col stat set before %s\n", e.name);
    return;
  }
  if (eval_predicate(col, value, &e) != 0) {
    mark(t.closing, EM_SATISFIED, e);
    e.result = 1;
  } else {
    e.failed_row = t.closing;
  }
}

// The function computed over the cursor's rows on a working copy of the column: when it
// holds, every row is marked. The answer of the computation.
int computed_function(Turn& t, const columns* col, eval_entry& e) {
  columns work = *col;
  work.next = nullptr;
  work.col_function = static_cast<int16_t>(e.function);
  std::vector<char> output(static_cast<size_t>(std::max<int16_t>(col->col_length, 0)) + 64, '\0');
  int answer = col_function_load(t.cursor, &work, output.data());
  if (answer != 0) return answer;
  if (eval_predicate(&work, output.data(), &e) != 0) {
    for (row_copy* row : t.rows)
      if (row->marked == 0) mark(row, EM_SATISFIED, e);
    if (t.closing->marked == 0) mark(t.closing, EM_SATISFIED, e);
    e.result = 1;
  } else if (!t.rows.empty()) {
    e.failed_row = t.rows.front();
  }
  return 0;
}

// One evaluation; the answer of a computed function, else 0.
int evaluate_one(Turn& t, eval_entry& e) {
  if (t.trace())
    write_log('T', "cev1685", "for eval: funct = %d, col_ll = %d , col = %s\n", e.function,
              e.column_length, e.column_name);
  for (const columns* col = t.cursor->column_list; col != nullptr; col = col->next) {
    if (t.trace())
      write_log('T', "cev1695", "for col: funct = %d, col_ll = %d , col = %s\n", col->col_function,
                col->name_len, col->col_name);
    if (col->col_function != e.function || !same_name(col, e)) continue;
    if (e.function == EF_NONE)
      plain_rows(t, col, e, "cev1730");
    else
      function_column(t, col, e);
    return 0;
  }
  if (t.trace()) write_log('T', "cev1740", "No column/col-funct match for eval %s\n", e.name);
  for (const columns* col = t.cursor->column_list; col != nullptr; col = col->next) {
    if (!same_name(col, e)) continue;
    if (e.function != EF_NONE) return computed_function(t, col, e);
    plain_rows(t, col, e, "cev1755");
    return 0;
  }
  write_log('W', "cev1750", "Can't match for eval %d\n", e.sequence);
  return 0;
}

void log_marked(Turn& t) {
  curs* c = t.cursor;
  std::vector<char> send(c->row_size + 1, '\0');
  auto log_one = [&](const row_copy* entry) {
    if (entry->marked == 0) return;
    if (c->row_size == 0) {
      dump_row(entry->sequence, entry->text, static_cast<int>(c->length));
      return;
    }
    std::fill(send.begin(), send.end(), '\0');
    format_send_row(c, send.data(), entry->text);
    dump_send_row(c, send.data());
  };
  for (const row_copy* row : t.rows) log_one(row);
  log_one(t.closing);
}

distrib* evaluator_process() {
  for (distrib* d = distrib_anchor; d != nullptr; d = d->next)
    if (std::strncmp(d->distrib_name, "evaluator", 9) == 0) return d;
  return nullptr;
}

bool in_class(const distrib* process, const curs* c) {
  return c->class_ >= 0 && c->class_ < CLASS_COUNT && process->classes[c->class_] != 0;
}

}  // namespace

int eval_predicate(const columns* column, const char* value, const eval_entry* entry) {
  return eval_compare(column, value, entry);
}

int evaluate_row_copy(curs* cursor, row_copy* chain, int32_t rows, int send_false) {
  Turn t{cursor, {}};
  row_copy* entry = chain;
  for (int32_t i = 0; i < rows && entry != nullptr && entry->status == 1; ++i, entry = entry->next)
    t.rows.push_back(entry);
  while (entry != nullptr && entry->status != 2) entry = entry->next;
  t.closing = entry;
  if (t.closing == nullptr) return 1;
  int answer = 0;
  for (eval_entry* e = cursor->evals; e != nullptr; e = e->next) {
    e->previous_result = e->result;
    e->result = 0;
    e->failed_row = nullptr;
    int computed = evaluate_one(t, *e);
    if (computed != 0 || e->function != EF_NONE) answer = computed;
  }
  if (send_false != 0)
    for (eval_entry* e = cursor->evals; e != nullptr; e = e->next)
      if (e->result == 0 && e->previous_result == 1 && e->failed_row != nullptr &&
          e->failed_row->marked == 0)
        mark(e->failed_row, EM_TURNED_FALSE, *e);
  log_marked(t);
  // The copy is freed after this turn: no entry may keep a row of it.
  for (eval_entry* e = cursor->evals; e != nullptr; e = e->next) e->failed_row = nullptr;
  return answer;
}

int run_evaluations(const char* stamp, distrib* process) {
  char now[15];
  if (stamp == nullptr) {
    current_timestamp(now);
    stamp = now;
  }
  if (process == nullptr) process = evaluator_process();
  if (process == nullptr) return 0;
  int64_t at = timestamp_to_seconds(stamp);
  int answer = 0;
  for (curs* c = cursor_list; c != nullptr; c = c->next) {
    if (at >= c->window_end) next_cursor_window(c, at);
    if (at < c->window_start || c->hold == 'Y' || !in_class(process, c) || c->evals == nullptr)
      continue;
    row_copy* chain = nullptr;
    answer = copy_cursor_rows(c, &chain);
    if (answer == 2) write_log('E', "cev1680", "Unable to get memory for predicate eval\n");
    if (answer != 0) {
      MEM_FREE(chain);
      continue;
    }
    answer = evaluate_row_copy(c, chain, c->row_count, process->send_false);
    MEM_FREE(chain);
  }
  return answer;
}
