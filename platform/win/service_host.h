// The service host: what the service control manager does for a program of ours that runs as
// a service. There is no dispatcher to connect to here: the program runs in the foreground
// under the init system, the calling thread of the dispatcher runs the service's main
// routine, and the controls come as signals taken by the signal thread: SIGTERM stop,
// SIGUSR1 pause, SIGUSR2 continue. Each state reported is published through the pid lock of
// the service's installed name (where check_service_status reads it) and, when the init
// system gave NOTIFY_SOCKET, as a notify datagram. The agent and the collector both run on it.
#pragma once

#include <string>

#include "services.h"
#include "wintypes.h"

struct jmb_service_status;
using SERVICE_STATUS_HANDLE = jmb_service_status*;

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRYA {
  const char* lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

// Controls beyond stop (SERVICE_STATUS and SERVICE_CONTROL_STOP come with services.h).
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;

// Runs the first service of the table (ended by an entry without a name) on the calling
// thread and returns once its main routine has returned. ERROR_SUCCESS; 1056 when the
// dispatcher already runs in this process; ERROR_INVALID_PARAMETER for an empty table; or
// why the signal thread could not start. take_control_signals must have run first in main.
LONG StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);

// Registers the control handler of the service named in the dispatch table and takes the
// pid lock of its installed name, publishing SERVICE_START_PENDING. From then on the stop,
// pause and continue signals call the handler on the signal thread. 1056 when a live process
// holds the lock, or why the lock could not be taken.
LONG RegisterServiceCtrlHandlerA(const char* name, LPHANDLER_FUNCTION handler,
                                 SERVICE_STATUS_HANDLE* result);

// Publishes the status. SERVICE_STOPPED also lets the pid lock go (its file is removed) and
// gives the control signals their default handling back. ERROR_INVALID_HANDLE for a handle
// that is not registered; ERROR_INVALID_PARAMETER for a state outside 1 to 7.
LONG SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

namespace win {

// The installed name that a dispatch-table name stands for, which names the pid lock: the
// installer names a service "JSVCOLL1" while the program calls itself "jmbsrv" in its table.
// A table name without one stands for itself.
void set_installed_service_name(const std::string& table_name, const std::string& installed);
// The prefix followed by COLL_SERVICENUMBER, read as a decimal number (unset, empty or not
// a number counts as 0): "JSVCOLL" gives "JSVCOLL1".
std::string numbered_service_name(const std::string& prefix);

// Sends one datagram to the init system's NOTIFY_SOCKET (a path, or an abstract name written
// with a leading "@"); nothing when it is unset. ERROR_SUCCESS or why it could not be sent.
LONG notify_service_manager(const std::string& text);

// Whether this process is the main process of an init system's service unit, which restarts it
// after a failure as the unit says: systemd names the process it started for ExecStart= in
// SYSTEMD_EXEC_PID and gives every process of the unit INVOCATION_ID. A process that inherited
// both from an ancestor in a unit (a terminal's shell, a program a script started) has another
// pid.
bool runs_as_unit_main_process();

// The notify datagram of a status: "STATUS=<state>", with READY=1 when running, STOPPING=1
// when stop pending and EXTEND_TIMEOUT_USEC from a pending state's wait hint.
std::string service_notify_text(const SERVICE_STATUS& status);

}  // namespace win
