// The service control manager on this system. A service is an entry
// SYSTEM\CurrentControlSet\Services\<name> of the settings store. A service of ours runs
// while it holds the lock on its pid file ${JMB_RUN_DIR:-/run/jmb}/svc/<name>.pid; a service
// that is not ours is found by the process name (value ProcessName) or the pid file (value
// PidFile) of its entry. The calls return Win32 result numbers, as the registry calls do.
#pragma once

#include <string>

#include "wintypes.h"

struct jmb_sc_handle;
using SC_HANDLE = jmb_sc_handle*;

// Access rights (accepted, not enforced: the store's own rights apply).
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;

// Current states.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;  // 0 unless the service runs
  DWORD dwServiceFlags;
};

// The manager of the local machine (null, empty or this host's name, with or without
// leading backslashes); any other machine gives 53.
LONG OpenSCManagerA(const char* machine, const char* database, DWORD access, SC_HANDLE* result);
// The named service: 1060 when it has no entry (or the name cannot name one).
LONG OpenServiceA(SC_HANDLE manager, const char* name, DWORD access, SC_HANDLE* result);
// The state and, for a running service, its process id.
LONG QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level,
                          SERVICE_STATUS_PROCESS* status);
LONG CloseServiceHandle(SC_HANDLE handle);

namespace win {

constexpr LONG ERROR_SERVICE_ALREADY_RUNNING = 1056;

// Registry path (below HKEY_LOCAL_MACHINE) of the services' entries.
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// A name that can name a service: not empty, at most 256 characters, no "/" or "\", not
// "." or "..".
bool valid_service_name(const std::string& name);
// ${JMB_RUN_DIR:-/run/jmb}/svc
std::string service_run_dir();
// The pid file of one of our services.
std::string service_pid_path(const std::string& name);

// Reads a pid file held by our service wrapper: SERVICE_STOPPED with pid 0 when nobody
// holds its lock (also a file left by a crash, whatever process its pid names now),
// SERVICE_START_PENDING while the holder has not written its pid yet, SERVICE_STOP_PENDING
// when the pid's process is gone but a child it forked still holds the lock, else the state
// the holder published and its pid.
void read_service_pid_file(const std::string& path, DWORD* state, DWORD* pid);

// The lowest pid of a live process whose name (/proc/<pid>/comm, or the base name of its
// program) is the given name; 0 when none.
DWORD find_process_by_name(const std::string& name);
// True when the process lives (not a zombie) and, with a name given, carries that name.
bool process_alive(DWORD pid, const std::string& name);

}  // namespace win
