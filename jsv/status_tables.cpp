// The server tables' sample: the service checks, the status rows and the heartbeat. Trace
// texts are the routine's own, "(jmbsampl)" marks included.
#include "status_tables.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "jmbchan.h"
#include "jmbstr.h"
#include "jmbsvc.h"
#include "jmbutil.h"
#include "sample.h"
#include "table_loader.h"

namespace jsv {

namespace {

// The variable as a decimal number; 0 when unset or not a number.
long decimal_env(const char* name) {
  const char* text = UTL1_GetEnv(name, 0);
  if (!text || !*text) return 0;
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (end == text || errno == ERANGE) return 0;
  return value;
}

const char* env_text(const char* name) {
  const char* text = UTL1_GetEnv(name, 0);
  return text ? text : "";
}

const Field* field_named(const TableDef& def, const char* name) {
  for (const Field& f : def.fields)
    if (strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

void put_text(const TableDef& def, char* row, const char* name, const char* text) {
  if (const Field* f = field_named(def, name)) str_pad(row + f->offset, text, f->length);
}

void put_int(char* row, int offset, int32_t value) { memcpy(row + offset, &value, sizeof value); }

bool is_set(const char* text) { return text && *text; }

}  // namespace

ServiceNames service_names() {
  ServiceNames names{};
  snprintf(names.collector, sizeof names.collector, "JSVCOLL%ld",
           decimal_env("COLL_SERVICENUMBER"));
  std::string server = server_service_name(env_text("JSV_SERVER_SERVICE"),
                                            decimal_env("JSV_NAMED_INSTANCE"),
                                            env_text("COLL_SERVERID"));
  snprintf(names.server, sizeof names.server, "%s", server.c_str());
  return names;
}

const char* server_status_text(const ServiceStates& states) {
  if (states.server_up) return "Active";
  return states.collector_up ? "Inactive" : "Unknown";
}

const char* collector_status_text(const ServiceStates& states) {
  return states.collector_up ? "Active" : "Inactive";
}

const char* inactivity_reason(double seconds_since_start, int32_t error_code) {
  if (seconds_since_start < 540) return "Collector Initializing";
  switch (error_code) {
    case 1:
    case COMM_ERR_TIMEOUT:
      return "Data Collector Timeout";
    case 3:
      return "Open Pipe Error";
    case 4:
      return "Pipe Create Error";
    default:
      return "Data Collector Error";
  }
}

// Every status row stands for figures nobody read: its integers are -1, the no-data value,
// never 0 (no locks, no databases, 0 % CPU answered as data where the collector gave none).
constexpr unsigned char kBaseFill = 0xFF;

void build_status_row(const StatusTable& table, StatusRow /*kind*/, const ServiceStates& states,
                      char* row) {
  const TableDef& def = table.def;
  memset(row, kBaseFill, static_cast<size_t>(def.row_size));
  for (const FieldText& t : table.texts) put_text(def, row, t.field, t.text);
  put_text(def, row, table.server_status, server_status_text(states));
  if (table.collector_status)
    put_text(def, row, table.collector_status, collector_status_text(states));
  if (table.version_fields) {
    const char* version = env_text("COLL_DBVERSION");
    put_text(def, row, "sqlver", version);
    put_text(def, row, "srvversn", version);
  }
  put_int(row, kSampleNoOffset, 1);
  put_int(row, kRowNoOffset, 1);
  char node[kOriginNodeWidth] = {};
  DetermineLocalHost(node, sizeof node);
  str_pad(row + kOriginNodeOffset, node, kOriginNodeWidth);
  if (!is_set(env_vars.serverid) || !is_set(env_vars.hostname)) load_env_vars(&env_vars);
  put_text(def, row, "serverid", env_vars.serverid);
  put_text(def, row, "hostname", env_vars.hostname);
  char now[AGENT_TIME_LEN + 1];
  time_text(now, sizeof now, 4);
  str_pad(row + timestamp_offset(def.header), now, kTimestampWidth);
  put_text(def, row, "samptime", now);
}

namespace {

// One sample of a server table, its trace record and service states at hand.
class StatusSample {
 public:
  StatusSample(TableBase& table, const StatusTable& status)
      : table_(table), status_(status), rec_(&table.State().take_sample) {}

  void Run() {
    TraceScope trace(*rec_, __LINE__);
    traced_ = trace.level() & TRC1_ROWS;
    Trace("Entered %s TakeSample. (jmbsampl)", table_.TableName());
    CheckServices();
    CollectorRequest request(table_.State());
    if (!request.anchored()) {
      PassBack(StatusRow::anchor_failure);
      log_no_anchor();
      return;
    }
    // A collector that waits for its SQL Server collects nothing: its rows say it is inactive,
    // as they do of one that does not run, whatever its service's state.
    if (states_.collector_up && exchange_peer_state().sign == ExchangePeer::Sign::waiting) {
      states_.collector_up = false;
      Trace("Collector waits for its SQL Server.(jmbsampl)");
    }
    if (status_.server_down_row) {
      Trace("Value of server condition flag : <%d> (jmbsampl)", 1);
      if (!states_.server_up) {
        PassBack(StatusRow::server_down);
        return;
      }
    }
    request.Get(table_.TableName());
    const curs_list* answer = request.answer();
    if (!answer) {
      Trace("%s.  (jmbsampl)", request.error_text());
      if (status_.exchange_error_row && request.error() != 0)
        PassBackInactive(request.error());
      else
        PassBack(StatusRow::no_answer);
      return;
    }
    Trace("Collector ROWS=%d,  (jmbsampl)", answer->numrow);
    if (status_.one_row && answer->numrow <= 0) {
      PassBack(StatusRow::no_answer);
      return;
    }
    offer_collector_rows(table_, *answer);
    if (status_.heartbeat && answer->numrow == 0) {
      request.Term();
      Heartbeat();
    }
  }

 private:
  template <class... Args>
  void Trace(const char* format, Args... args) {
    if (traced_) TRC1_Printf(rec_, __LINE__, format, args...);
  }

  void CheckServices() {
    ServiceNames names = service_names();
    states_.collector_up = check_service_status(names.collector) != 0;
    Trace(states_.collector_up ? "Collector service : <%s> is running.(jmbsampl)"
                               : "Collector service : <%s> is down.(jmbsampl)",
          names.collector);
    states_.server_up = check_service_status(names.server) != 0;
    if (states_.server_up)
      Trace("set (SQL server service [%s] is up now ) ", names.server);
    else
      Trace("(SQL server service [%s] down) tblname = [%s]", names.server, table_.TableName());
  }

  void Offer(StatusRow kind) {
    build_status_row(status_, kind, states_, row_);
    table_.AddData(row_, 1);
  }

  void PassBack(StatusRow kind) {
    Trace("SQL server down, passing back 1 row (jmbsampl)");
    Offer(kind);
  }

  // The exchange failed: the reason goes to the trace only.
  void PassBackInactive(int32_t error) {
    double since_start = difftime(time(nullptr), static_cast<time_t>(agent_start_time));
    Trace("Collector Inactive, %s", inactivity_reason(since_start, error));
    Trace("Collector Inactive, passing back 1 row (jmbsampl)");
    if (traced_) table_.PrintSelf();
    Trace("Add data row into agent object. (jmbsampl)");
    Offer(StatusRow::exchange_error);
  }

  // The collector answered with no rows: whether it still beats decides on a row.
  void Heartbeat() {
    CollectorRequest beat(table_.State());
    if (!beat.anchored()) {
      PassBack(StatusRow::heartbeat_anchor_failure);
      write_log('e', "AIC0001", "Error Initting IPC anchor\n");
      return;
    }
    beat.Get("HART4", nullptr, false);
    const curs_list* answer = beat.answer();
    if (!answer) {
      Trace("could not get heart cursor. (jmbsampl)");
      Trace("jmbcomm error message = %s. (jmbsampl)", beat.error_text());
      PassBack(StatusRow::heartbeat_missing);
      return;
    }
    Trace("cur_hart_ptr->rows=%d. (jmbsampl)", answer->numrow);
    if (answer->numrow < 1) return;
    if (traced_) {
      // The row is text without a terminator: at most 199 of its bytes are shown.
      char text[200] = {};
      if (answer->data && answer->lenrow > 0)
        memcpy(text, row_at(answer, 0), static_cast<size_t>(answer->lenrow < 199 ? answer->lenrow : 199));
      Trace("cur_hart_ptr->len=%d, stat=%s, len=%d. (jmbsampl)", answer->lenrow, text,
            static_cast<int>(strlen(text)));
    }
    Trace("Collector Inactive, passing back 1 row. (jmbsampl)");
    if (traced_) table_.PrintSelf();
    Trace("Add data row into agent object. (jmbsampl)");
    Offer(StatusRow::heartbeat);
  }

  TableBase& table_;
  const StatusTable& status_;
  TRC1_Record* rec_;
  bool traced_ = false;
  ServiceStates states_{};
  char row_[kMaxStatusRowSize];
};

}  // namespace

void take_status_sample(TableBase& table, const StatusTable& status) {
  StatusSample(table, status).Run();
}

}  // namespace jsv

#define JSV_DEFINE_STATUS_INIT(lower, table)                                          \
  unsigned long lower##_init() {                                                      \
    return ::jsv::init_table<::jsv::table, jsv_##lower##_manager>();                  \
  }
JSV_DEFINE_STATUS_INIT(jsvsrvr, JSVSRVR)
JSV_DEFINE_STATUS_INIT(jsvsrvs, JSVSRVS)
JSV_DEFINE_STATUS_INIT(jsvsrvd, JSVSRVD)
JSV_DEFINE_STATUS_INIT(jsvsrvre, JSVSRVRE)
#undef JSV_DEFINE_STATUS_INIT
