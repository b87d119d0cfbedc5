// The four server tables (server summary, remote servers, server statistics, server detail):
// the generic sample with two service checks before the exchange and a status row of the
// table's own layout where the exchange gives no anchor or no answer; the server statistics
// table also skips the collector while the server is down and asks for its heartbeat when its
// answer is empty. What sets one table apart is data (StatusTable).
#pragma once

#include <cstdint>
#include <span>

#include "table_defs.h"
#include "table_family.h"

namespace jsv {

// The two services asked about at every sample, named from the process environment:
// "JSVCOLL" + COLL_SERVICENUMBER (0 when unset or not a number), and the instance's server's
// (server_service_name: JSV_SERVER_SERVICE, else "MSSQLSERVER" or, when JSV_NAMED_INSTANCE is
// a non-zero number, "MSSQL$" + COLL_SERVERID), cut to 255.
struct ServiceNames {
  char collector[32];
  char server[256];
};
ServiceNames service_names();

struct ServiceStates {
  bool collector_up;
  bool server_up;
};

// "Active" when the server runs, else "Inactive" when the collector runs, else "Unknown".
const char* server_status_text(const ServiceStates& states);
// "Active" or "Inactive".
const char* collector_status_text(const ServiceStates& states);

// The reason traced for an exchange-error row: "Collector Initializing" within 540 seconds of
// the loader's start, then by the anchor's error code.
const char* inactivity_reason(double seconds_since_start, int32_t error_code);

// The kinds of status row. Each is filled with 0xFF first, so that its integers read -1.
enum class StatusRow : uint8_t {
  anchor_failure,
  server_down,
  exchange_error,
  no_answer,
  heartbeat_anchor_failure,
  heartbeat_missing,
  heartbeat,
};

// A fixed text of a status row's field (a no-data marker, the server type).
struct FieldText {
  const char* field;
  const char* text;
};

// What one server table's sample adds to the generic routine.
struct StatusTable {
  const TableDef& def;
  const char* server_status;     // the field of the server status
  const char* collector_status;  // the field of the collector status, or null
  std::span<const FieldText> texts;
  bool version_fields;      // SQLVER and SRVVERSN from COLL_DBVERSION
  bool server_down_row;     // no request while the server is down
  bool exchange_error_row;  // else a missing answer is a no-answer row whatever the code
  bool heartbeat;           // an empty answer asks for "HART4"
  // The collector's cursor always gives the table's one row when it works, so an empty answer
  // is a failed one and gets the no-answer row rather than nothing.
  bool one_row;
};

inline constexpr FieldText kSrvreTexts[] = {
    {"srvversn", "nodata"},   {"maxlock", "nodata"},  {"maxblock", "nodata"},
    {"tbmxlock", "nodata"},   {"maxsev", "no"},       {"maxsevtime", "nodata"},
    {"umaxlock", "nodata"},   {"umaxblock", "nodata"}, {"utbmxlock", "nodata"},
    {"sqlver", "nodata"}};
inline constexpr FieldText kSrvrTexts[] = {
    {"rsrvid", "nodata"}, {"rsrvname", "nodata"}, {"rsrvnetnm", "nodata"}};
inline constexpr FieldText kSrvsTexts[] = {
    {"srvtype", "SQL Server"}, {"pmdesc", " "}, {"pmvalue", " "}};
inline constexpr FieldText kSrvdTexts[] = {
    {"srvtype", "nodata"}, {"srvversn", "nodata"}, {"srvstartt", "nodata"},
    {"errlog", "nodata"},  {"ostype", "nodata"},   {"osversn", "nodata"},
    {"sqlver", "nodata"},  {"uerrlog", "nodata"}};

inline constexpr StatusTable kSrvreStatus{JSVSRVRE, "srvstatus", "collstatus", kSrvreTexts,
                                          false,    false,       true,         false, true};
inline constexpr StatusTable kSrvrStatus{JSVSRVR, "rsrvstatus", nullptr, kSrvrTexts,
                                         false,   false,        true,    false, false};
inline constexpr StatusTable kSrvsStatus{JSVSRVS, "srvstatus", "collstatus", kSrvsTexts,
                                         true,    true,        true,         true, false};
inline constexpr StatusTable kSrvdStatus{JSVSRVD, "srvstatus", nullptr, kSrvdTexts,
                                         false,   false,       false,   false, true};

// The largest row of the four: a status row is built on the stack, never allocated.
inline constexpr int kMaxStatusRowSize = 1604;
static_assert(JSVSRVRE.row_size <= kMaxStatusRowSize && JSVSRVR.row_size <= kMaxStatusRowSize &&
              JSVSRVS.row_size <= kMaxStatusRowSize && JSVSRVD.row_size <= kMaxStatusRowSize);

// Builds the status row of that kind into row (the table's row size); the kinds differ in
// when they are offered, not in what the row holds.
void build_status_row(const StatusTable& table, StatusRow kind, const ServiceStates& states,
                      char* row);

// The sample routine of a server table.
void take_status_sample(TableBase& table, const StatusTable& status);

template <const StatusTable& S>
void sample_status_table(TableBase& table) {
  take_status_sample(table, S);
}

}  // namespace jsv

#define JSV_DECLARE_STATUS_MEMBER(lower, table, status)                                    \
  using jsv_##lower##_base = ::jsv::GenericBase<::jsv::table>;                            \
  using jsv_##lower##_agent =                                                             \
      ::jsv::GenericAgent<::jsv::table, ::jsv::sample_status_table<::jsv::status>>;       \
  using jsv_##lower##_manager = ::jsv::GenericManager<::jsv::table, jsv_##lower##_agent>; \
  unsigned long lower##_init();
JSV_DECLARE_STATUS_MEMBER(jsvsrvr, JSVSRVR, kSrvrStatus)
JSV_DECLARE_STATUS_MEMBER(jsvsrvs, JSVSRVS, kSrvsStatus)
JSV_DECLARE_STATUS_MEMBER(jsvsrvd, JSVSRVD, kSrvdStatus)
JSV_DECLARE_STATUS_MEMBER(jsvsrvre, JSVSRVRE, kSrvreStatus)
#undef JSV_DECLARE_STATUS_MEMBER
