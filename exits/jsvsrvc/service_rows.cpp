// Tables of the services exit.
#include "service_rows.h"

#include <iterator>

namespace srvc {

namespace {

// One slot of the lists: the name for each kind of instance; a trailing "$" takes the
// instance id.
struct SlotNames {
  int class_code;
  const char* v9_default;
  const char* v9_named;
  const char* v10_default;
  const char* v10_named;
};

constexpr SlotNames kSlots[] = {
    {1, "MSSQLServer", "MSSQL$", "MSSQLServer", "MSSQL$"},
    {2, "SQLServerAgent", "SQLAgent$", "SQLServerAgent", "SQLAgent$"},
    {5, "msftesql", "msftesql$", "MSSQLFDLauncher", "MSSQLFDLauncher$"},
    {4, "MSSQLServerOLAPService", "msolap$", "MSSQLServerOLAPService", "msolap$"},
    {8, "MsDtsServer", "MsDtsServer", "MsDtsServer100", "MsDtsServer100"},
    {7, "SQLBrowser", "SQLBrowser", "SQLBrowser", "SQLBrowser"},
    {6, "MSSQLServerADHelper", "MSSQLServerADHelper", "MSSQLServerADHelper100",
     "MSSQLServerADHelper100"},
    {9, "SQLWriter", "SQLWriter", "SQLWriter", "SQLWriter"},
    {3, "MSDTC", "MSDTC", "MSDTC", "MSDTC"},
    {10, "ReportServer", "ReportServer$", "ReportServer", "ReportServer$"},
};

std::string with_id(const char* name, const std::string& id) {
  std::string text(name);
  if (!text.empty() && text.back() == '$') text += id;
  return text;
}

struct StateRow {
  DWORD current;
  int state;
  int status;
};

constexpr StateRow kStates[] = {
    {SERVICE_STOPPED, 0, 0},          {SERVICE_START_PENDING, 1, 5},
    {SERVICE_STOP_PENDING, 2, 6},     {SERVICE_RUNNING, 3, 0},
    {SERVICE_CONTINUE_PENDING, 4, 5}, {SERVICE_PAUSE_PENDING, 6, 6},
    {SERVICE_PAUSED, 6, 0},
};

}  // namespace

std::vector<ServiceSlot> service_list(int version, bool named, const std::string& instance_id) {
  std::vector<ServiceSlot> list;
  if (version < 7 || version > 10) return list;
  // Versions 7 and 8 have the first two slots only; 7 knows no named instance.
  size_t count = version <= 8 ? 2 : std::size(kSlots);
  bool named_form = named && version != 7;
  for (size_t i = 0; i < count; ++i) {
    const SlotNames& s = kSlots[i];
    const char* name = version == 10 ? (named_form ? s.v10_named : s.v10_default)
                                     : (named_form ? s.v9_named : s.v9_default);
    list.push_back({with_id(name, instance_id), s.class_code});
  }
  return list;
}

void state_and_status(DWORD current_state, DWORD exit_code, int* state, int* status) {
  *state = -1;
  *status = 3;
  for (const StateRow& row : kStates) {
    if (row.current == current_state) {
      *state = row.state;
      *status = row.status;
    }
  }
  if (exit_code != 0) *status = 1;
}

int start_type_code(DWORD start_type) {
  switch (start_type) {
    case SERVICE_AUTO_START: return 1;
    case SERVICE_DEMAND_START: return 2;
    case SERVICE_DISABLED: return 3;
    default: return -1;
  }
}

std::string open_warning(long result, const std::string& service) {
  switch (result) {
    case ERROR_ACCESS_DENIED: return "Access to service manager denied";
    case ERROR_INVALID_HANDLE: return "Invalid handle opening service access";
    case win::ERROR_INVALID_NAME: return "Service <" + service + "> invalid";
    case ERROR_SERVICE_DOES_NOT_EXIST: return "Service <" + service + "> does not exist";
    default: return "";
  }
}

const char* status_warning(long result) {
  switch (result) {
    case ERROR_ACCESS_DENIED: return "The handle does not have the SERVICE_QUERY_STATUS access right";
    case ERROR_INVALID_HANDLE: return "Invalid handle querying service status";
    default: return "";
  }
}

const char* config_warning(long result) {
  switch (result) {
    case ERROR_ACCESS_DENIED: return "The handle does not have the SERVICE_QUERY_CONFIG access right";
    case ERROR_INVALID_HANDLE: return "Invalid handle querying service configuration";
    case ERROR_INSUFFICIENT_BUFFER:
      return "The number of bytes required to get all the information is returned in the "
             "pcbBytesNeeded parameter";
    default: return "";
  }
}

}  // namespace srvc
