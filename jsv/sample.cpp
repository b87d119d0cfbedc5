// The generic sample routine and its steps: ask the collector for the cursor named like the
// table, put the agent's header in front of each collector row, offer each row to the
// framework. The trace texts are the routine's own, "(jmbsampl)" marks included.
#include "sample.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "jmbchan.h"
#include "jmbcomm2.h"
#include "jmbcomob.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace jsv {

namespace {

// A text of a fixed-width buffer of the anchor, cut at the buffer's end.
template <size_t N>
std::string text_of(const char (&buffer)[N]) {
  return std::string(buffer, strnlen(buffer, N));
}

std::atomic<ExchangeSeam> g_seam{nullptr};

bool seam_fails(const char* cursor) {
  ExchangeSeam seam = g_seam.load(std::memory_order_relaxed);
  return seam && seam(cursor);
}

// What the last look found of the collector: 0 not looked yet, 1 there, -1 gone, -2 waiting
// for its SQL Server. Its going, its wait and its return are each said once in the message
// file, not at every sample.
std::atomic<int> g_collector_seen{0};

// What the look saw of a gone collector: its lock free and, in the exchange, nobody else or
// only other agents.
std::string gone_sign(const ExchangePeer& peer) {
  std::string seen = "nobody holds its instance lock, and ";
  if (peer.agents.empty()) return seen + "no other process uses its exchange";
  seen += peer.agents.size() == 1 ? "only another agent uses its exchange (pid "
                                  : "only other agents use its exchange (pids ";
  for (size_t i = 0; i < peer.agents.size(); ++i)
    seen += (i == 0 ? "" : ", ") + std::to_string(peer.agents[i]);
  return seen + ")";
}

// Whether a collector may take the request: its lock is held by one that runs, or a process of
// the instance besides the agents uses the exchange. When neither can be told the request is
// sent, as before there was a look, and nothing is said. A collector that waits for its SQL
// Server (restarted after its server went) takes none until it runs: samples are answered at
// once, as for one that is gone.
bool collector_present() {
  const ExchangePeer peer = exchange_peer_state();
  if (peer.sign == ExchangePeer::Sign::unknown) return true;
  const bool present = peer.sign == ExchangePeer::Sign::present;
  const bool waiting = peer.sign == ExchangePeer::Sign::waiting;
  const int was = g_collector_seen.exchange(present ? 1 : waiting ? -2 : -1);
  const char* serverid = env_vars.serverid ? env_vars.serverid : "";
  // Information and warning lines wait in the stream's buffer; these are read while the agent
  // runs, by whoever wonders why samples come back empty.
  if (waiting && was != -2) {
    if (peer.pid > 0)
      write_log('i', "AIC0007",
                "The collector of %s waits for its SQL Server (pid %d): samples are answered at "
                "once, without its rows, until it collects\n",
                serverid, static_cast<int>(peer.pid));
    else
      write_log('i', "AIC0007",
                "The collector of %s waits for its SQL Server: samples are answered at once, "
                "without its rows, until it collects\n",
                serverid);
    flush_message_stream();
  }
  if (!present && !waiting && was != -1) {
    write_log('w', "AIC0005",
              "The collector of %s is not running (%s): samples are answered at once, without "
              "its rows\n",
              serverid, gone_sign(peer).c_str());
    flush_message_stream();
  }
  if (present && (was == -1 || was == -2)) {
    if (peer.pid > 0)
      write_log('i', "AIC0006", "The collector of %s is running again (pid %d): samples ask it\n",
                serverid, static_cast<int>(peer.pid));
    else
      write_log('i', "AIC0006", "The collector of %s is running again: samples ask it\n",
                serverid);
    flush_message_stream();
  }
  return present;
}

}  // namespace

void set_exchange_seam(ExchangeSeam seam) { g_seam.store(seam); }

CollectorRequest::CollectorRequest(TableState& table)
    : table_(table),
      anchor_(seam_fails(nullptr) ? nullptr : static_cast<ipc_anchor*>(JMBCOMM("init"))) {}

CollectorRequest::~CollectorRequest() { Term(); }

void CollectorRequest::Get(const char* cursor, const char* const* parms, bool log_error) {
  if (!anchor_) return;
  if (seam_fails(cursor)) {
    anchor_->error = 0;
    answer_ = nullptr;
    return;
  }
  // Also when no collector of this build is there to ask: one of the earlier build may be.
  look_for_earlier_build();
  if (!collector_present()) {
    // Nobody would take the request: it fails at once, as a failed exchange does, instead of
    // waiting out the time-out. The message file has said why.
    set_comm_error(anchor_, COMM_FAILED);
    answer_ = nullptr;
    return;
  }
  for (int i = 0; parms && parms[i] && i < ANCHOR_PARM_COUNT; ++i)
    anchor_->parms[i] = const_cast<char*>(parms[i]);
  // And while the request waits: a collector killed after it took it ends the wait too.
  watch_collector(true);
  answer_ = static_cast<const curs_list*>(JMBCOMM("get", anchor_, cursor));
  // The request has its own copies; the caller's texts are not the anchor's to keep.
  for (auto& p : anchor_->parms) p = nullptr;
  // A wait that ended because the collector went (the exchange stops waiting then) is said
  // as its going, once, not as a failed exchange.
  if (anchor_->error != 0 && !collector_present()) return;
  if (log_error) log_exchange_error(table_, *anchor_);
}

void CollectorRequest::Term() {
  if (anchor_) JMBCOMM("term", anchor_);
  anchor_ = nullptr;
  answer_ = nullptr;
}

void log_no_anchor() { write_log('e', "aic0001", "Error Initting IPC anchor \n"); }

int32_t CollectorRequest::error() const { return anchor_ ? anchor_->error : 0; }

const char* CollectorRequest::error_text() const { return anchor_ ? anchor_->error_text : ""; }

void log_exchange_error(TableState& table, const ipc_anchor& anchor) {
  if (anchor.error == 0) return;
  // Of a run of failing requests the first, third, fifth ... are logged.
  if (table.exchange_error_logged.exchange(false)) return;
  write_log('w', "AIC0003", "%s %d\n", text_of(anchor.error_text).c_str(), anchor.error);
  if (anchor.error < COMM_ERR_TIMEOUT)
    write_log('i', "AIC0004", "(%d) %s (%d) %s\n", anchor.coll_pipe_status,
              text_of(anchor.coll_pipe).c_str(), anchor.agent_pipe_status,
              text_of(anchor.agent_pipe).c_str());
  table.exchange_error_logged.store(true);
}

RowBuilder::RowBuilder(const TableDef& def)
    : def_(def), row_(static_cast<char*>(MEM_ALLOC(static_cast<size_t>(def.row_size)))) {
  if (!row_) return;
  // The node name and the sample number are the same in every row of the sample.
  char node[kOriginNodeWidth] = {};
  DetermineLocalHost(node, sizeof node);
  size_t n = strnlen(node, sizeof node);
  memcpy(row_ + kOriginNodeOffset, node, n);
  memset(row_ + kOriginNodeOffset + n, ' ', kOriginNodeWidth - n);
  if (def_.header == Header::numbered) {
    const int32_t sample_no = 1;
    memcpy(row_ + kSampleNoOffset, &sample_no, sizeof sample_no);
  }
}

RowBuilder::~RowBuilder() { MEM_FREE(row_); }

void RowBuilder::stamp(int32_t rowno) {
  if (def_.header == Header::numbered) memcpy(row_ + kRowNoOffset, &rowno, sizeof rowno);
  // The sample's own buffer: other threads sample at the same time.
  char text[AGENT_TIME_LEN + 1];
  time_text(text, sizeof text, 4);
  str_pad(row_ + timestamp_offset(def_.header), text, kTimestampWidth);
}

void RowBuilder::fill(const char* collector_row, int32_t length) {
  const int part = def_.collector_bytes();
  const int copied = length <= 0 ? 0 : length < part ? length : part;
  char* to = row_ + def_.header_bytes();
  if (copied > 0) memcpy(to, collector_row, static_cast<size_t>(copied));
  memset(to + copied, 0, static_cast<size_t>(part - copied));
}

void trace_row(TableBase& table, const char* row, int rowno) {
  TRC1_Record* rec = &table.State().take_sample;
  if (!(TRC1_Sync(rec) & TRC1_ROWS)) return;
  TRC1_Printf(rec, __LINE__, "----------- Row #%d data ------- (jmbsampl)", rowno);
  const int count = table.NumAttributes();
  for (int j = 0; j < count; ++j) {
    AttributeInfo info{};
    if (table.GetAttributeInfo(&info, j) != 0) continue;
    const char* field = row + info.offset;
    if (info.type == ATTR_INTEGER64) {
      int64_t value;
      memcpy(&value, field, sizeof value);
      TRC1_Printf(rec, __LINE__, "%s=%lld (offest=%d)", info.name,
                  static_cast<long long>(value), info.offset);
    } else if (info.type == ATTR_INTEGER) {
      int32_t value;
      memcpy(&value, field, sizeof value);
      TRC1_Printf(rec, __LINE__, "%s=%d (offest=%d)", info.name, value, info.offset);
    } else {
      TRC1_Printf(rec, __LINE__, "%s=\"%.*s\"(offest=%d)", info.name, info.length, field,
                  info.offset);
    }
  }
}

void offer_row(TableBase& table, const char* row) {
  TRC1_Record* rec = &table.State().take_sample;
  const bool traced = TRC1_Sync(rec) & TRC1_ROWS;
  if (table.CheckForException(row)) {
    if (traced) TRC1_Printf(rec, __LINE__, "Add collected row into agent object. (jmbsampl)");
    table.AddData(row, 1);
  } else if (traced) {
    TRC1_Printf(rec, __LINE__, "Collected row NOT added into agent object. (jmbsampl)");
  }
}

// Whether the collector's rows are as long as the table's part. Rows of another length come
// from a cursor whose INSERT does not give the table's layout: each field of such a row would
// be read at another field's place, so none is shown. Said once for each table and length,
// again after rows of the right length came.
bool row_length_fits(const TableDef& def, int32_t length) {
  static std::mutex said_mutex;
  static std::map<std::string, int32_t> said;  // table id: the length said
  const bool fits = length == def.collector_bytes();
  std::lock_guard<std::mutex> lock(said_mutex);
  auto at = said.find(def.id);
  if (fits) {
    if (at != said.end()) said.erase(at);
    return true;
  }
  if (at != said.end() && at->second == length) return false;
  said[def.id] = length;
  write_log('e', "AIC0008",
            "The collector's rows for table %s are %d bytes long where the table takes %d: the "
            "INSERT of cursor %s in the collection file does not give the table's layout; its "
            "rows are not shown\n",
            def.id, length, def.collector_bytes(), def.id);
  return false;
}

void offer_collector_rows(TableBase& table, const curs_list& answer) {
  TRC1_Record* rec = &table.State().take_sample;
  const TableDef& def = table.Layout();
  if (answer.numrow <= 0) return;
  if (answer.lenrow <= 0 || !answer.data) {
    if (TRC1_Sync(rec) & TRC1_ERROR)
      TRC1_Printf(rec, __LINE__, "%s: an answer of %d rows of %d bytes carries no rows", def.id,
                  answer.numrow, answer.lenrow);
    return;
  }
  if (!row_length_fits(def, answer.lenrow)) return;
  RowBuilder rows(def);
  if (!rows.ready()) return;
  for (int32_t i = 0; i < answer.numrow; ++i) {
    rows.stamp(i + 1);
    rows.fill(row_at(&answer, i), answer.lenrow);
    trace_row(table, rows.row(), i + 1);
    offer_row(table, rows.row());
  }
}

void take_generic_sample(TableBase& table) { take_generic_sample(table, SampleSteps{}); }

void take_generic_sample(TableBase& table, const SampleSteps& steps) {
  TableState& state = table.State();
  TraceScope trace(state.take_sample, __LINE__);
  const bool traced = trace.level() & TRC1_ROWS;
  if (steps.before_init) steps.before_init(table);
  if (traced)
    TRC1_Printf(&state.take_sample, __LINE__, "Entered %s TakeSample. (jmbsampl)",
                table.TableName());
  CollectorRequest request(state);
  if (!request.anchored()) {
    log_no_anchor();
    return;
  }
  // The parameters live in this frame until the request is done; the anchor lets go of them
  // as soon as "get" has sent them.
  SampleParms parms;
  request.Get(table.TableName(), steps.parameters ? steps.parameters(table, parms) : nullptr);
  const curs_list* answer = request.answer();
  if (!answer) {
    if (traced) TRC1_Printf(&state.take_sample, __LINE__, "%s.  (jmbsampl)", request.error_text());
    return;
  }
  if (traced)
    TRC1_Printf(&state.take_sample, __LINE__, "Collector ROWS=%d,  (jmbsampl)", answer->numrow);
  offer_collector_rows(table, *answer);
}

}  // namespace jsv
