// The steps of a table's sample: one request to the collector through the exchange, the
// agent's row header, the copy of the collector's rows, the row trace and the hand-over to the
// framework. The generic routine is these steps in order; a table that samples in its own way
// (status rows, request parameters, rows of its own) takes the steps it needs.
#pragma once

#include <cstdint>

#include "jmbcomm.h"
#include "table_family.h"

namespace jsv {

// One request of a sample, from "init" to "term". An exchange error is logged as "AIC0003"
// (and "AIC0004" for codes below 20) on every second failing request of the table. The anchor
// is released by Term or when the object ends.
class CollectorRequest {
 public:
  // "init"; without an anchor nothing is logged here (log_no_anchor).
  explicit CollectorRequest(TableState& table);
  ~CollectorRequest();
  CollectorRequest(const CollectorRequest&) = delete;
  CollectorRequest& operator=(const CollectorRequest&) = delete;

  // "get" with the anchor. parms: the request's parameters, null-terminated, or null; they
  // must outlive the call. log_error false leaves the anchor's error unlogged. While no
  // collector process uses the exchange it fails at once with error 21, unlogged: the message
  // file says once that the collector is not running, and once that it is back.
  void Get(const char* cursor, const char* const* parms = nullptr, bool log_error = true);
  // "term" now; the answer is gone with it.
  void Term();

  bool anchored() const { return anchor_ != nullptr; }
  // The anchor's error code and text (0 and "" without an anchor).
  int32_t error() const;
  const char* error_text() const;
  // The collector's answer, or null when none came.
  const curs_list* answer() const { return answer_; }

 private:
  TableState& table_;
  ipc_anchor* anchor_ = nullptr;
  const curs_list* answer_ = nullptr;
};

// Seam for tests, for what the exchange cannot be made to do on demand: asked before each
// "init" (cursor null) and "get"; true makes that "init" give no anchor, or that "get" give no
// answer with the error code 0, without the exchange being asked. Null: none.
using ExchangeSeam = bool (*)(const char* cursor);
void set_exchange_seam(ExchangeSeam seam);

// The message of a sample that got no anchor.
void log_no_anchor();

// Logs an exchange error of the table as its flag allows: the flag set, it is cleared and
// nothing is written; clear, "AIC0003" (and "AIC0004" below code 20) are written and the flag
// is set. Nothing happens for code 0.
void log_exchange_error(TableState& table, const ipc_anchor& anchor);

// The rows of one sample, built one at a time in one buffer of the table's row size: the node
// name (and sample number) written once, the row number and time stamp per row.
class RowBuilder {
 public:
  // A buffer that cannot be allocated is logged by the allocation wrapper; not ready then.
  explicit RowBuilder(const TableDef& def);
  ~RowBuilder();
  RowBuilder(const RowBuilder&) = delete;
  RowBuilder& operator=(const RowBuilder&) = delete;
  bool ready() const { return row_ != nullptr; }
  char* row() const { return row_; }
  // The header fields of the row numbered rowno (from 1).
  void stamp(int32_t rowno);
  // The collector's part of the row from a collector row of length bytes: the part's width
  // at most, the rest of the part zero.
  void fill(const char* collector_row, int32_t length);

 private:
  const TableDef& def_;
  char* row_;
};

// At the row-detail trace level, the row attribute by attribute under "Row #rowno".
void trace_row(TableBase& table, const char* row, int rowno);

// The framework's situation test and, when the row passes, AddData with the one row (its
// result is not used).
void offer_row(TableBase& table, const char* row);

// The sample's own buffer for a request parameter that a table adds: a 32-bit number as
// decimal text, and the null-terminated list that points to it.
struct SampleParms {
  char text[16] = {};
  const char* list[2] = {nullptr, nullptr};
};

// What a table adds to the generic routine; either step may be null.
struct SampleSteps {
  // After the entry trace, before "init".
  void (*before_init)(TableBase& table) = nullptr;
  // Right after the anchor is obtained: the request's parameters (in parms, or null for none).
  const char* const* (*parameters)(TableBase& table, SampleParms& parms) = nullptr;
};

// Every row of the collector's answer, built, traced and offered in order. Rows are built
// only for an answer with rows, a positive row length and data, and only when that length is
// the table's part: rows of another length (a cursor whose INSERT is not the table's layout)
// are not offered, and an E line (AIC0008) names the table and both lengths, once for each
// table and length.
void offer_collector_rows(TableBase& table, const curs_list& answer);

// The generic routine with a table's additions.
void take_generic_sample(TableBase& table, const SampleSteps& steps);

}  // namespace jsv
