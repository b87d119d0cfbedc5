// Changing services: stopping one of ours through its pid lock, and making and removing the
// entries of the settings store that define services.
#include <signal.h>
#include <unistd.h>
// This C library's header declares its functions without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <new>
#include <string>

#include "registry_store.h"
#include "service_handle.h"
#include "services.h"
#include "shared_memory.h"
#include "winreg.h"

namespace {

using regstore::KeyId;
using regstore::Txn;

std::string entry_path(const std::string& name) {
  return std::string(win::kServicesKey) + "\\" + name;
}

// The pid of a running service of ours is trusted only while its lock vouches for it: the
// service may end and its pid pass to another process between reading the pid file and
// signalling. So the process is pinned by a descriptor first, the lock read again, and the
// signal sent through the descriptor only when the file still names that process.
LONG signal_stop(const std::string& name, DWORD* state) {
  const std::string path = win::service_pid_path(name);
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD pid = 0;
    win::read_service_pid_file(path, state, &pid);
    if (*state == SERVICE_STOPPED) return win::ERROR_SERVICE_NOT_ACTIVE;
    if (pid == 0 || *state == SERVICE_STOP_PENDING) return win::ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    int fd = pidfd_open(static_cast<pid_t>(pid), 0);
    if (fd < 0 && errno == ESRCH) continue;
    if (fd < 0) return static_cast<LONG>(win::error_from_errno(errno));
    DWORD again_state = 0;
    DWORD again_pid = 0;
    win::read_service_pid_file(path, &again_state, &again_pid);
    if (again_pid != pid) {
      close(fd);
      continue;
    }
    int rc = pidfd_send_signal(fd, SIGTERM, nullptr, 0);
    int err = errno;
    close(fd);
    if (rc == 0) {
      *state = SERVICE_STOP_PENDING;
      return ERROR_SUCCESS;
    }
    if (err != ESRCH) return static_cast<LONG>(win::error_from_errno(err));
  }
  // The service keeps changing hands: it is starting or stopping.
  return win::ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
}

LONG set_text(Txn& t, KeyId id, const char* name, DWORD type, const std::string& text) {
  return t.set_value(id, name, type, std::string_view(text.c_str(), text.size() + 1));
}

LONG set_dword(Txn& t, KeyId id, const char* name, DWORD value) {
  char bytes[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                   static_cast<char>((value >> 16) & 0xff),
                   static_cast<char>((value >> 24) & 0xff)};
  return t.set_value(id, name, REG_DWORD, std::string_view(bytes, sizeof bytes));
}

}  // namespace

LONG ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  if (service == nullptr || service->manager) return ERROR_INVALID_HANDLE;
  if (status == nullptr) return ERROR_INVALID_PARAMETER;
  *status = SERVICE_STATUS{};
  status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  // A service that is not ours has its own way of stopping, which is not ours to use.
  if (control != SERVICE_CONTROL_STOP || !service->process.name.empty() ||
      !service->pid_file.empty()) {
    return win::ERROR_INVALID_SERVICE_CONTROL;
  }
  DWORD state = SERVICE_STOPPED;
  LONG rc = signal_stop(service->name, &state);
  status->dwCurrentState = state;
  return rc;
}

LONG DeleteService(SC_HANDLE service) {
  if (service == nullptr || service->manager) return ERROR_INVALID_HANDLE;
  Txn t(Txn::kWrite);
  if (LONG rc = t.result()) return rc;
  KeyId id = 0;
  LONG rc = t.find(regstore::kLocalMachine, entry_path(service->name), &id);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc == ERROR_SUCCESS) rc = t.delete_tree(id);
  return rc ? rc : t.commit();
}

LONG CreateServiceA(SC_HANDLE manager, const char* name, const char* display_name, DWORD /*access*/,
                    DWORD service_type, DWORD start_type, DWORD /*error_control*/,
                    const char* binary_path, const char* /*load_order_group*/, DWORD* tag_id,
                    const char* /*dependencies*/, const char* /*start_name*/,
                    const char* /*password*/, SC_HANDLE* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (manager == nullptr || !manager->manager) return ERROR_INVALID_HANDLE;
  if (name == nullptr || !win::valid_service_name(name)) return win::ERROR_INVALID_NAME;
  if (binary_path == nullptr || *binary_path == '\0') return ERROR_INVALID_PARAMETER;
  if (tag_id != nullptr) *tag_id = 0;
  auto* handle = new (std::nothrow) jmb_sc_handle;
  if (handle == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  // The entry appears whole or not at all.
  LONG rc;
  {
    Txn t(Txn::kWrite);
    rc = t.result();
    KeyId id = 0;
    bool created = false;
    if (rc == ERROR_SUCCESS)
      rc = t.create(regstore::kLocalMachine, entry_path(name), true, &id, &created);
    if (rc == ERROR_SUCCESS && !created) rc = win::ERROR_SERVICE_EXISTS;
    if (rc == ERROR_SUCCESS) rc = set_text(t, id, "ImagePath", REG_EXPAND_SZ, binary_path);
    if (rc == ERROR_SUCCESS)
      rc = set_text(t, id, "DisplayName", REG_SZ, display_name ? display_name : name);
    if (rc == ERROR_SUCCESS) rc = set_dword(t, id, "Start", start_type);
    if (rc == ERROR_SUCCESS) rc = set_dword(t, id, "Type", service_type);
    if (rc == ERROR_SUCCESS) rc = t.commit();
  }
  if (rc != ERROR_SUCCESS) {
    delete handle;
    return rc;
  }
  handle->name = name;
  *result = handle;
  return ERROR_SUCCESS;
}
