// The agent's calls into the framework outside its tables: the loader, the version, the parts
// of the node name, the main loop and its end, and the take-action log.
#pragma once

#include <ctime>
#include <string>
#include <vector>

// Remembers the loader that jafmain calls, once, before it answers requests. Returns 0.
int EVX_RegisterAgentLoader(int (*loader)());
// Records the product code and writes the framework's version text ("01.00.00") into the
// buffer. 0, or non-zero for no product code or a buffer shorter than 9 bytes.
int EVX_SetVersionUsingProduct(const char* product, char* version, int length);
void EVX_SetAffinity(const char* token);
void EVX_SetCurrency(int current, int reserved);
// The parts of the node name "<subsystem>:<host>:<node type>".
void EVX_SetHostname(const char* host);
void EVX_SetSubsystemId(const char* subsystem);
void EVX_SetNodeType(const char* type);
// The node name, cut to size - 1 bytes and terminated.
void DetermineLocalHost(char* buffer, int size);

// The main loop: calls the loader, answers requests on the agent's socket until SIGTERM,
// SIGINT or EVX_Shutdown, and returns 0 (1 when the socket cannot be had). SIGTERM and SIGINT
// handlers installed before it are still called.
int jafmain(int argc, char** argv);
// A call that finds jafmain running asks it to end and does no more (safe in a signal handler
// then); the first call that finds none running (before jafmain, or after it has returned)
// ends the framework: its managers' Shutdown, once. The two never overlap, whatever the timing.
void EVX_Shutdown(int code);

// The service's pause: while paused the main loop takes no request, so new clients wait in the
// socket's queue and kept ones with their next request; requests already taken, their answers
// and watches go on. The end of the loop is not held up by it.
void EVX_PauseRequests(bool paused);

// Adds a line to the framework's take-action log. Returns 0.
int AVIX_insert_log(const char* id, const char* text, const char* category);

namespace jaf {

struct ActionLogEntry {
  time_t time;
  std::string id;
  std::string text;
  std::string category;
};
// The newest entries of the take-action log (at most 1000), oldest first.
std::vector<ActionLogEntry> action_log();

// What INFO reports of the framework's settings.
struct FrameworkSettings {
  std::string product;
  std::string version;
  std::string hostname;
  std::string subsystem;
  std::string node_type;
  std::vector<std::string> affinities;
  int currency = 0;
};
FrameworkSettings framework_settings();

// The host part of the node name: set, else COMPUTERNAME, else the short host name.
std::string local_host_name();

// Why the last jafmain could not answer requests (its socket another agent's, say), as it
// said on standard error; "" when it could, or while it runs.
std::string start_failure();

}  // namespace jaf
