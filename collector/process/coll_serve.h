// The collector's side of the agent's requests: a batch of requests taken from the exchange
// and answered in the send layout or as a special answer, and the current rows of a cursor
// for a reader (an answer block, or a row copy for the evaluator).
#pragma once

#include <cstdint>

#include "curs.h"

struct row_block;
struct curs_list;

// One entry of a row copy: the chain lives in one allocation of row count + 1 entries, each
// 12 bytes of header and then the row text (the cursor's length raised to a multiple of 4).
// The closing entry has status 2 and a null next.
struct row_copy {
  row_copy* next;
  int16_t status;  // 1 a row, 2 the closing entry
  int16_t marked;  // the evaluator's three fields, 0 when the chain is built
  int16_t reason;
  int16_t sequence;
  char text[4];  // the row text runs on past the record
};

// Answers one batch of requests: 0 answered, 100 no request came, -1 a request failed.
int do_evx();
// Waits the seconds for the agent's next request, taking nothing (do_evx takes it): true once
// one came, false when the time passed or a quit came. Before the collector has joined the
// exchange, the plain sleep.
bool await_request(int seconds);
// The answer of one request entry in the send layout: 0 answered (perhaps without rows), 1
// failed (the entry goes back without rows).
int build_return_data(curs_list* entry);
// The request's parameters into the percent cursor's "%parm" columns in column order; the
// columns past them become empty.
void bind_request_parameters(const char* const* parms, int count);
// The cursor's send rows (a run of a demand cursor, or its summary row), or null.
row_block* get_cursor_rows(curs* cursor);
// A demand cursor run now, its rows formatted (and dropped after for a stale time of 0).
row_block* run_demand_cursor(curs* cursor);
// The summary row of a cursor with column functions, computed again when its rows changed.
row_block* build_function_row(curs* cursor, int64_t now);
// The cursor's rows as a row copy stored in *result (the caller frees it in one piece): 0, 1
// no rows could be had, 2 the allocation failed.
int copy_cursor_rows(curs* cursor, row_copy** result);

namespace coll_detail {
// Seam for tests: the wait for a request (as await_request); null puts the real one back.
using RequestWaitSeam = bool (*)(int seconds);
void set_request_wait_seam(RequestWaitSeam seam);
}  // namespace coll_detail
