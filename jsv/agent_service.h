// The agent as the service "jsvsrv": ServiceMain on the dispatcher's thread, its handler
// behind the stop, pause and continue controls, and the worker thread that runs agent_main.
#pragma once

#include "service_host.h"

// The name in the dispatch table; the installed service is kAgentInstalledPrefix +
// COLL_SERVICENUMBER.
inline constexpr const char* kAgentServiceName = "jsvsrv";
inline constexpr const char* kAgentInstalledPrefix = "JSVAGENT";

// The arguments of main, which the worker thread passes to agent_main.
void keep_arguments(int argc, char** argv);

void ServiceMain(DWORD argc, char** argv);
void ServiceCtrlHandler(DWORD control);
// Publishes the state; the Win32 exit code reads 1066 when a service-specific code is given.
LONG ReportServiceStatus(DWORD state, DWORD win32_exit_code, DWORD service_exit_code,
                         DWORD check_point, DWORD wait_hint);
// Reports the service stopped (when its handler was registered) with the exit codes.
void ServiceCleanup(DWORD win32_exit_code, DWORD service_exit_code = 0);
// 1 when the worker thread runs, else 0.
int StartAgentThread();
void AgentThreadProc();
// The pause and its end: the framework takes no request while paused.
void SuspendAgentThread();
void ResumeAgentThread();
void SetStopEvent();

// What main returns once the dispatcher has returned: 0 after a stop on the stop control,
// 1 when ServiceMain failed or the agent ended on its own.
int agent_service_exit_code();
