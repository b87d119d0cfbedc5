// Stopping and deleting an instance's two services, the collector first: a collector that
// runs on after its agent is gone only collects for nobody, while an agent without its
// collector would report the collector down.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "jmbdisc.h"
#include "services.h"

namespace {

constexpr int kMaxServiceNumber = 49;
constexpr DWORD kMinPauseMs = 1000;
constexpr DWORD kMaxPauseMs = 10000;

void pause_for(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits for a service that was asked to stop. Our services report no progress (check point
// and wait hint 0), so the pause between queries is the least, one second.
int wait_until_stopped(SC_HANDLE service) {
  const auto start = std::chrono::steady_clock::now();
  DWORD state = 0;
  DWORD check_point = 0;
  for (bool first = true;; first = false) {
    SERVICE_STATUS_PROCESS status{};
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, &status) != ERROR_SUCCESS) return 0;
    if (status.dwCurrentState == SERVICE_STOPPED) return 1;
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (waited.count() > setup_detail::stop_wait.limit_ms) return ERROR_TIMEOUT;
    if (first || status.dwCurrentState != state) {
      state = status.dwCurrentState;
    } else if (status.dwCheckPoint < check_point) {
      // The service went back on its progress: it will not stop.
      return 0;
    }
    check_point = status.dwCheckPoint;
    setup_detail::stop_wait.pause_ms(std::clamp(status.dwWaitHint / 10, kMinPauseMs, kMaxPauseMs));
  }
}

}  // namespace

namespace setup_detail {
StopWait stop_wait = {90000, pause_for};
}  // namespace setup_detail

int stop_service(const char* name) {
  SC_HANDLE manager = nullptr;
  if (OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT, &manager) != ERROR_SUCCESS) return 0;
  SC_HANDLE service = nullptr;
  int result = 0;
  if (OpenServiceA(manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS, &service) == ERROR_SUCCESS) {
    SERVICE_STATUS status{};
    LONG rc = ControlService(service, SERVICE_CONTROL_STOP, &status);
    if (rc == win::ERROR_SERVICE_NOT_ACTIVE)
      result = 1;
    else if (rc == ERROR_SUCCESS || rc == win::ERROR_SERVICE_REQUEST_TIMEOUT)
      result = wait_until_stopped(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return result;
}

bool delete_service(const char* name) {
  SC_HANDLE manager = nullptr;
  if (LONG rc = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS, &manager)) {
    discovery_message("[DBG] OpenSCManager failed (%d)\n", static_cast<int>(rc));
    return false;
  }
  SC_HANDLE service = nullptr;
  bool gone = true;  // a service that does not exist counts as deleted
  if (OpenServiceA(manager, name, SERVICE_DELETE, &service) == ERROR_SUCCESS) {
    gone = DeleteService(service) == ERROR_SUCCESS;
    if (gone) discovery_message("[DBG] DeleteService [%s] succeeded\n", name);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return gone;
}

bool service_exists(const char* name) {
  SC_HANDLE manager = nullptr;
  if (OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT, &manager) != ERROR_SUCCESS) return false;
  SC_HANDLE service = nullptr;
  bool exists = OpenServiceA(manager, name, SERVICE_QUERY_STATUS, &service) == ERROR_SUCCESS;
  if (exists) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return exists;
}

bool delete_agent_services(const char* prefix, int number) {
  static const char* const kFormats[] = {"%sCOLL%d", "%sAGENT%d"};
  bool all = true;
  for (const char* format : kFormats) {
    char name[64];
    snprintf(name, sizeof name, format, prefix ? prefix : "", number);
    stop_service(name);
    bool deleted = delete_service(name);
    discovery_message(
        deleted ? "[DBG] Deleted service [%s]\n" : "[DBG] Fail to delete service [%s]\n", name);
    all = all && deleted;
  }
  return all;
}

void delete_all_agent_services(const char* prefix) {
  for (int number = 0; number <= kMaxServiceNumber; ++number) delete_agent_services(prefix, number);
}
