// jsvsrvc: the state and start type of the services of the monitored instance, one row each.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The service stand-in first: the ODBC headers under the frame name BOOL as a macro.
#include "service_rows.h"
#include "services.h"

#include "exit_frame.h"
#include "jmbonce.h"
#include "jmbutil.h"

namespace {

constexpr size_t kServerLimit = 63;
constexpr size_t kVersionLimit = 63;
constexpr size_t kDatabaseLimit = 255;
constexpr size_t kNamedLimit = 511;
constexpr DWORD kConfigBufferSize = 4096;

const char* const kUsage[] = {
    "Usage: jsvsrvc -S <server name> -V <MSSQL Version> -D <database name> -N <named instance>\n",
    "  Returns MSSQL Service Details:  \n", nullptr};

// The services' warnings of this run against those of the runs before. The program runs at
// every sample, and most of the list is never installed on this host: a slot's warning is
// said when it is new or differs from the last one, and a line when the service answers
// again. The memory lasts as long as the collector's message file, where the warnings go,
// so that every message file holds them once; without a message file every warning is said.
class Warnings {
 public:
  Warnings() {
    char messages[LOG_PATH_SIZE];
    make_log_path(messages, "col.out");
    struct stat st{};
    if (stat(messages, &st) != 0) return;
    scope_ = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    char path[LOG_PATH_SIZE];
    path_ = make_log_path(path, "jsvsrvc_answers.txt");
    memory_.Load(path_, scope_);
  }
  ~Warnings() {
    if (!path_.empty()) memory_.Save(path_, scope_);
  }

  // The slot's answer: its warning text without the line end, or "" when its row was written.
  void Answer(const std::string& service, const std::string& warning) {
    switch (memory_.Record(service, warning)) {
      case AnswerMemory::Change::failed:
        write_log('w', "mss0096", "%s\n", warning.c_str());
        break;
      case AnswerMemory::Change::recovered:
        write_log('i', "mss0097", "Service <%s> is readable again\n", service.c_str());
        break;
      case AnswerMemory::Change::same:
        break;
    }
  }

 private:
  AnswerMemory memory_;
  std::string path_;
  std::string scope_;
};

// What a slot gave: its row, nothing because the service is not installed, or nothing
// because the service could not be read.
enum class Slot { row, not_installed, unread };

SC_HANDLE open_service(const std::string& name, SC_HANDLE manager, Warnings* warnings,
                       LONG* result) {
  SC_HANDLE service = nullptr;
  LONG rc = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG,
                         &service);
  *result = rc;
  if (rc == ERROR_SUCCESS) return service;
  warnings->Answer(name, "Service name " + srvc::open_warning(rc, name));
  if (debug_on(4)) write_log('t', "mss0096", "Request for service handle failed for : %s\n", name.c_str());
  return nullptr;
}

bool query_service_status(SC_HANDLE service, SERVICE_STATUS_PROCESS* status,
                          const std::string& name, Warnings* warnings) {
  LONG rc = QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, status);
  if (rc == ERROR_SUCCESS) return true;
  warnings->Answer(name, std::string("Service status ") + srvc::status_warning(rc) + " ");
  return false;
}

bool query_service_config(SC_HANDLE service, QUERY_SERVICE_CONFIGA* config,
                          const std::string& name, Warnings* warnings) {
  DWORD needed = 0;
  LONG rc = QueryServiceConfigA(service, config, kConfigBufferSize, &needed);
  if (rc == ERROR_SUCCESS) return true;
  warnings->Answer(name, std::string("Service config ") + srvc::config_warning(rc));
  return false;
}

// One slot: its row when the service could be opened and both queries answered.
Slot report_service(const srvc::ServiceSlot& slot, SC_HANDLE manager, Warnings* warnings) {
  if (debug_on(4)) write_log('t', "mss0096", "Checking Service : %s\n", slot.name.c_str());
  LONG opened = ERROR_SUCCESS;
  SC_HANDLE service = open_service(slot.name, manager, warnings, &opened);
  if (!service) return opened == ERROR_SERVICE_DOES_NOT_EXIST ? Slot::not_installed : Slot::unread;
  SERVICE_STATUS_PROCESS status{};
  alignas(QUERY_SERVICE_CONFIGA) static unsigned char buffer[kConfigBufferSize];
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer);
  bool have_status = query_service_status(service, &status, slot.name, warnings);
  if (!have_status && debug_on(4))
    write_log('t', "mss0096", "GetServiceStatus failed for : %s\n", slot.name.c_str());
  bool have_config = have_status && query_service_config(service, config, slot.name, warnings);
  if (have_status && !have_config && debug_on(4))
    write_log('t', "mss0096", "GetServiceConfiguration failed for : %s\n", slot.name.c_str());
  CloseServiceHandle(service);
  if (!have_config) return Slot::unread;
  warnings->Answer(slot.name, "");
  int state = 0;
  int code = 0;
  srvc::state_and_status(status.dwCurrentState, status.dwWin32ExitCode, &state, &code);
  printf("->%s\t%d\t%d\t%d\t%d\n", slot.name.c_str(), state, code,
         srvc::start_type_code(config->dwStartType), slot.class_code);
  return Slot::row;
}

int run_program(int argc, char** argv) {
  exits::ExitOption options[] = {
      {"-S", kServerLimit, {}},
      {"-V", kVersionLimit, {}},
      {"-D", kDatabaseLimit, {}},
      {"-N", kNamedLimit, {}},
  };
  exits::ExitOption& server = options[0];
  exits::ExitOption& version = options[1];
  exits::ExitOption& named_word = options[3];
  if (!exits::take_frame_options(argc, argv, kUsage, options, std::size(options))) return 1;
  exits::fall_back(&server, env_vars.serverid);
  exits::fall_back(&version, env_vars.dbversion);
  const exits::Required required[] = {
      {&server, "mss0096", "servername not supplied!"},
      {&version, "mss0096", "MSSQL version not supplied!"},
  };
  if (!exits::check_required(required, std::size(required))) return 4;
  if (debug_on(4)) {
    write_log('t', "mss0096", "MSSQL Version : %s\n", version.value.c_str());
    write_log('t', "mss0096", "MSSQL Server  : %s\n", server.value.c_str());
  }
  const char* named_setting = getenv("JSV_NAMED_INSTANCE");
  bool named = named_setting && named_setting[0] ? atoi(named_setting) != 0
                                                 : atoi(named_word.value.c_str()) != 0;
  SC_HANDLE manager = nullptr;
  if (OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT, &manager) != ERROR_SUCCESS) {
    write_log('w', "mss0096", "OpenSCManager failed.\n");
    manager = nullptr;
  }
  // The instance id is the settings' server id, never the name given with -S.
  const char* instance_id = getenv("COLL_SERVERID");
  std::vector<srvc::ServiceSlot> list =
      srvc::service_list(atoi(version.value.c_str()), named, instance_id ? instance_id : "");
  if (list.empty()) {
    write_log('w', "mss0096", "Invalid MSSQL server version!\n");
    printf("Invalid MSSQL server version!");
    if (manager) CloseServiceHandle(manager);
    return 4;
  }
  // Services that are not installed are an answer; one that is there but cannot be read is
  // not, wherever it stands in the list: its missing row would read as not installed.
  bool unread = false;
  Warnings warnings;
  for (const srvc::ServiceSlot& slot : list)
    unread = report_service(slot, manager, &warnings) == Slot::unread || unread;
  if (manager) CloseServiceHandle(manager);
  return unread ? 4 : 0;
}

}  // namespace

int main(int argc, char** argv) { return exits::run_main(argc, argv, run_program); }
