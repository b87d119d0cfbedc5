// The service control manager on this system. A service is an entry
// SYSTEM\CurrentControlSet\Services\<name> of the settings store. A service of ours runs
// while it holds the lock on its pid file ${JMB_RUN_DIR:-/run/jmb}/svc/<name>.pid; a service
// that is not ours is found by the process name (value ProcessName) or the pid file (value
// PidFile) of its entry; where the entry names the process, the program (ImagePath) and the
// account (ObjectName) it gives are compared too, so that (with the account given) a process
// of the same name run by anybody else is not taken for it. The calls return Win32 result
// numbers, as the registry calls do.
#pragma once

#include <cstdint>
#include <string>

#include "wintypes.h"

struct jmb_sc_handle;
using SC_HANDLE = jmb_sc_handle*;

// Access rights (accepted, not enforced: the store's own rights apply).
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_DELETE = 0x10000;  // the standard right DELETE
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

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

// Start types and error control of CreateServiceA.
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

// Controls of ControlService.
constexpr DWORD SERVICE_CONTROL_STOP = 1;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  // 0 unless the service runs. For a service of ours, the pid its holder wrote, which names its
  // process in the holder's pid namespace alone (one of the host, read from a container).
  DWORD dwProcessId;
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

// The configuration as the entry holds it: start type from the DWORD "Start" (on demand when
// absent), "ImagePath" and "DisplayName"; the texts are placed in the buffer behind the
// record. 122 with *needed set when the buffer is too small for record and texts; 5 when the
// store cannot be read by this account.
struct QUERY_SERVICE_CONFIGA {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  char* lpBinaryPathName;
  char* lpLoadOrderGroup;
  char* lpDependencies;
  char* lpServiceStartName;
  char* lpDisplayName;
  DWORD dwTagId;
};
LONG QueryServiceConfigA(SC_HANDLE service, QUERY_SERVICE_CONFIGA* config, DWORD size,
                         DWORD* needed);

// Stop (the one control offered): SIGTERM to the process that holds the service's pid lock,
// and the status after it (stop pending; check point and wait hint 0, as our services
// report no progress). 1062 when the service is not running, 1061 while it starts or stops,
// 1052 for a service that is not ours (its entry names a process or a pid file: nothing is
// signalled) and for any other control.
LONG ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
// Removes the service's entry with everything below it; a running service keeps running.
// 1060 when the entry is already gone.
LONG DeleteService(SC_HANDLE service);
// Makes the entry with ImagePath, DisplayName, Start and Type, and a handle on it: 1073 when
// the entry exists (nothing changed), 123 for a name that cannot name a service, 87 without
// an image path. Group, tag, dependencies, account and password are not kept.
LONG CreateServiceA(SC_HANDLE manager, const char* name, const char* display_name, DWORD access,
                    DWORD service_type, DWORD start_type, DWORD error_control,
                    const char* binary_path, const char* load_order_group, DWORD* tag_id,
                    const char* dependencies, const char* start_name, const char* password,
                    SC_HANDLE* result);

namespace win {

constexpr LONG ERROR_INVALID_NAME = 123;
constexpr LONG ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr LONG ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr LONG ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr LONG ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr LONG ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr LONG ERROR_SERVICE_EXISTS = 1073;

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
// with pid 0 when the holder, of this pid namespace, is gone but a child it forked still holds
// the lock, else the state the holder published. *pid is the holder's pid only where it names
// the holder in this process's pid namespace, else 0: a holder of another namespace (the
// host's, read from a container that shares the run directory, or the other way round) or one
// that this namespace does not show and that wrote no namespace (of an earlier build) is a
// service that runs, whose pid must not be used here (such a holder whose pid a process here
// has too cannot be told from one of this namespace). *written, when given, is the pid as the
// holder wrote it.
void read_service_pid_file(const std::string& path, DWORD* state, DWORD* pid,
                           DWORD* written = nullptr);
// The pid that the holder of a pid lock publishes, waiting a moment for one being written (the
// holder writes it right after it takes the lock); 0 when none appears.
DWORD published_service_pid(const std::string& path);
// This process's pid namespace (the inode of /proc/self/ns/pid), 0 when it cannot be known;
// what a holder writes in its pid file beside its pid.
uint64_t pid_namespace_id();

// True when the process lives (a thread of it runs, the first one or another) and, with a name
// given, carries that name (/proc/<pid>/comm, or the base name of its program).
bool process_alive(DWORD pid, const std::string& name);

// The process of a service that is not ours, as its entry describes it: its name
// (ProcessName), its program (ImagePath) and its account (ObjectName). A name alone is
// anybody's to take, so the program and the account are compared where given.
struct ForeignProcess {
  std::string name;
  std::string image;    // empty: not compared
  std::string account;  // a user name; empty: not compared
};
// True when the process lives, carries the name, runs the image's program (the same file, or
// the same path when the program was replaced since the process started) and runs as the
// account (its real and effective user). Where this account may not look at the process's
// program (another user's process), the program counts as the image's only when the account
// is given and matches.
bool process_is(DWORD pid, const ForeignProcess& wanted);
// The lowest pid of a process that is the one wanted; 0 when none.
DWORD find_process(const ForeignProcess& wanted);
// The process name of a service whose entry finds its process by that name alone (ProcessName
// without ImagePath, ObjectName or PidFile, as entries made for earlier builds do): any local
// user's process of that name passes for it. Empty for any other service.
std::string process_name_alone(SC_HANDLE service);

}  // namespace win
