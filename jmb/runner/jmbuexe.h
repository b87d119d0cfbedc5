// The external-program runner: runs a command through the command interpreter (or the SQL
// request command inside this process) or a program directly, and returns its output lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "jmbsecu.h"
#include "process.h"

// One output line; a chain belongs to the caller, who frees it with free_exec_chain.
struct r_exec_chain {
  r_exec_chain* next;
  int32_t length;
  char text[];  // zero-terminated, allocated with the node
};

// Option bits of exec_control.flags.
constexpr int32_t EXEC_FLAGS_SET = 0x001;        // the caller has set the flags
constexpr int32_t EXEC_PARMS_STDIN = 0x002;      // parameters on the child's standard input
constexpr int32_t EXEC_PARMS_FILE = 0x004;       // parameters in a parameter file
constexpr int32_t EXEC_PARMS_CMDLINE = 0x008;    // on the command line whenever they fit
constexpr int32_t EXEC_PARMS_TELL = 0x010;       // " --" or " @file" on the command line
constexpr int32_t EXEC_STDERR_TO_OUT = 0x020;    // standard error where standard output goes
constexpr int32_t EXEC_OUT_FILE = 0x040;         // standard output into a temporary file
constexpr int32_t EXEC_START_ONLY = 0x080;       // run_exec returns once the child started
constexpr int32_t EXEC_STARTED = 0x100;          // the child was started by start_exec
constexpr int32_t EXEC_START_DEFAULT = 0x200;    // set by start_exec's defaults
constexpr int32_t EXEC_STDIN_PIPE = 0x400;       // a standard-input pipe in any case

// state of exec_control.
constexpr int32_t EXEC_RAN = 0;
constexpr int32_t EXEC_TIMED_OUT = 1;
constexpr int32_t EXEC_NOT_STARTED = 2;

constexpr int32_t EXEC_LINE_LIMIT_DEFAULT = 30000;
constexpr int32_t EXEC_TIME_LIMIT_DEFAULT = 600;
// Longest output line kept whole; a longer one is cut there with a warning line.
constexpr int32_t EXEC_LINE_CAP = 65536;

class ExecOutput;

// The runner's record of one child (allocated zero-filled, freed by close_exec).
struct createProcessComm {
  win::ChildProcess child;
  SECURITY_DESCRIPTOR* sd;
  int hStdoutFile;        // the temporary output file
  int hChildStdinRd, hChildStdinWr;
  int hChildStdoutRd, hChildStdoutWr;
  int hChildStderrRd, hChildStderrWr;
  char childStdoutFn[1024];
  char childStdinFn[1024];
  int32_t cmdLen;         // with the terminating zero
  int32_t parmsLen;
  char* p_cmd;
  char* p_parms;
  char* p_cFullCmd;       // the command line given to the system, as shown
  char* p_program;        // the file that runs
  std::vector<std::string> arguments;  // the words after the program's own name
  size_t parmsSent;       // bytes of the parameters (with their zero) written to the pipe
  int32_t parmChannel;    // 1 standard input, 2 parameter file, 0 not chosen, -1 command line
  int32_t ownFlags;       // CPC_OWN_* and CPC_*_PIPE
  bool interpreter;       // a word of the command interpreter, run by /bin/sh
  ExecOutput* output;     // lines read while waiting
};

constexpr int32_t CPC_OWN_CMD = 0x01;
constexpr int32_t CPC_OWN_PARMS = 0x02;
constexpr int32_t CPC_OWN_FULLCMD = 0x04;
constexpr int32_t CPC_STDIN_PIPE = 0x08;
constexpr int32_t CPC_STDOUT_PIPE = 0x10;
constexpr int32_t CPC_STDERR_PIPE = 0x20;

// The caller's control record of run_exec and start_exec.
struct exec_control {
  int32_t flags;
  int32_t state;       // EXEC_RAN, EXEC_TIMED_OUT, EXEC_NOT_STARTED
  int32_t lineLimit;   // 0 or less: 30000
  int32_t timeLimit;   // seconds; 0 or less: 600
  createProcessComm* ccp;
  int32_t exitCode;    // the program's exit code when it ended by itself (state EXEC_RAN), else -1
};

// Runs the command with its parameters through the command interpreter, its output (standard
// output and error) in a temporary file under COLL_HOME/tmp/<version>/<server id>; serves the
// SQL request command "jsvsql" in this process for the version "jsv". The lines, empty ones
// included, or null when there was no output or nothing could be run.
r_exec_chain* u_exec(const char* command, const char* parms);
// The same, and *result tells how the run ended: 0 when the command ended with 0 (the request
// returned 0); else the command's exit code or the request's result, or -1 when nothing ran
// or the command did not end by itself. Lines of a run that did not end with 0 are no answer.
r_exec_chain* u_exec(const char* command, const char* parms, int* result);
void free_exec_chain(r_exec_chain* chain);
// 1 for a message line ("ABC1234E text", "ABCD1234W text"), else 0.
int message_severity(const char* line);

// Starts the program directly, waits at most the time limit (the record's, else time_limit,
// else 600 s) and returns its output lines, empty ones skipped. Sets ctl->state.
r_exec_chain* run_exec(const char* command, const char* parms, int time_limit,
                       exec_control* ctl);
// Starts the child without waiting: 0 started (ctl->ccp kept), 1 not (state 2).
int start_exec(const char* command, const char* parms, exec_control* ctl);
// Starts a program detached (own session, no pipes) without waiting: its pid, 0 when it did
// not start.
int start_process(const char* command, const char* parms);

// The steps of run_exec.
int create_child(const char* command, const char* parms, exec_control* ctl,
                 createProcessComm* ccp);
int setup_child_io(exec_control* ctl, createProcessComm* ccp);
int wait_for_child(exec_control* ctl, createProcessComm* ccp);
r_exec_chain* read_exec_results(exec_control* ctl, createProcessComm* ccp);
void close_exec(exec_control* ctl);
void kill_exec(exec_control* ctl);
// Writes every byte; the count written or -1.
long WritePipe(int pipe, const void* buffer, long count);

// The parent's side of a line dialogue with a child of start_exec.
int get_exec_pipes(exec_control* ctl, int* child_stdin, int* child_stdout);
int send_to_child(exec_control* ctl, const char* text);
// Reads one line (at most 3003 bytes; buffer holds 3004) and returns its record letter; 0 at
// the end of the child's output.
int read_child_record(exec_control* ctl, char* buffer);

// The SQL request library's exports, looked up by name.
extern "C" {
typedef int (*ExecSqlRequestFn)(char* parms, const char* out_file, FILE* message_file);
typedef int (*SetDebugLevelsFn)(uint16_t* levels);
}

namespace jmb_detail {
// Seam for tests: the name (without directory) of the output file of the last u_exec.
const char* last_exec_out_name();
}  // namespace jmb_detail
