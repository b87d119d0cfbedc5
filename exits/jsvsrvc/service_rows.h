// The services of one SQL Server instance and how their state, status and start type are
// written: the lists by version and instance kind, and the code tables of the rows.
#pragma once

#include <string>
#include <vector>

#include "services.h"

namespace srvc {

struct ServiceSlot {
  std::string name;
  int class_code;
};

// The services to report in order for a version (7 to 10); empty for any other version.
std::vector<ServiceSlot> service_list(int version, bool named, const std::string& instance_id);

// The row's state and status for a current state and the service's Win32 exit code.
void state_and_status(DWORD current_state, DWORD exit_code, int* state, int* status);

// The row's start-type code for a Win32 start type.
int start_type_code(DWORD start_type);

// The warning texts of the three calls by Win32 result; empty for a result not listed.
std::string open_warning(long result, const std::string& service);
const char* status_warning(long result);
const char* config_warning(long result);

}  // namespace srvc
