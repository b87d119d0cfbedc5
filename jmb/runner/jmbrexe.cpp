// run_exec, start_exec and start_process: a program started directly (never through a
// shell with the caller's parameters), its pipes read while it runs, its process group ended
// at the time limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "jmbexout.h"
#include "jmbstr.h"
#include "jmbufil.h"
#include "jmbuexe.h"
#include "jmbutil.h"
#include "jut.h"
#include "jutfile.h"
#include "process.h"

namespace {

constexpr int32_t CMDLINE_MAX = 248;
constexpr size_t SQUEEZE_LIMIT = 599;
constexpr size_t SQUEEZED_MAX = 250;

// Commands of the command interpreter itself, run through it when no program has the name.
constexpr const char* INTERPRETER_WORDS[] = {"cd",  "chdir", "del", "dir",   "echo", "erase",
                                             "for", "md",    "mkdir", "rem", "type"};

std::once_flag g_evpath_once;
std::string g_evpath;
std::atomic<unsigned> g_work_counter{0};

void trace_errno(int error) {
  WRITE_LOG_AT("t", "gle0095", "GetLastError = %ld\n", static_cast<long>(error));
}

// The search path for commands: the bin directory, then PATH, fixed at first use. Never the
// current directory first: a program planted where the collector was started from would run
// in place of an exit of the same name.
const std::string& evpath() {
  std::call_once(g_evpath_once, [] {
    if (env_vars.bin_home && env_vars.bin_home[0]) g_evpath += std::string(env_vars.bin_home) + ":";
    g_evpath += jut::get_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  });
  return g_evpath;
}

char* own_copy(const std::string& text) {
  char* copy = static_cast<char*>(mem_alloc(text.size() + 1, __FILE__, __LINE__, "strlen+1"));
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

const char* interpreter_word(const char* command) {
  for (const char* word : INTERPRETER_WORDS)
    if (str_casecmp(command, word) == 0) return word;
  return nullptr;
}

// A work file of this process: named in the work directory, made anew (never an existing
// file or a link) and readable by this account alone.
int make_work_file(char* path, const char* word) {
  char name[64];
  snprintf(name, sizeof name, "%s_%ld_%u", word, static_cast<long>(getpid()),
           g_work_counter.fetch_add(1) + 1);
  make_work_path(path, name, 0);
  return jut::create_new_file(path, 0600);
}

int make_pipe(createProcessComm* ccp, int* read_end, int* write_end) {
  int fds[2];
  int rc = win::create_pipe(fds);
  if (rc != 0) {
    WRITE_LOG_AT("w", "uex6220", "Create pipe failure. Cmd= %.100s\n",
                 ccp->p_cmd ? ccp->p_cmd : "");
    trace_errno(rc);
    return rc;
  }
  *read_end = fds[0];
  *write_end = fds[1];
  return 0;
}

createProcessComm* new_comm() {
  void* block = mem_alloc(sizeof(createProcessComm), __FILE__, __LINE__,
                          "sizeof(struct createProcessComm)");
  if (!block) return nullptr;
  auto* ccp = new (block) createProcessComm{};
  ccp->hStdoutFile = -1;
  ccp->hChildStdinRd = ccp->hChildStdinWr = -1;
  ccp->hChildStdoutRd = ccp->hChildStdoutWr = -1;
  ccp->hChildStderrRd = ccp->hChildStderrWr = -1;
  return ccp;
}

const char* shown_cmd(const createProcessComm* ccp) {
  return ccp && ccp->p_cmd ? ccp->p_cmd : "";
}

ExecOutput::Rules output_rules(const exec_control* ctl) {
  return {.keep_empty = false, .split_cr_nul = true, .trim_trailing = false, .trace_lines = true,
          .line_limit = ctl->lineLimit > 0 ? ctl->lineLimit : EXEC_LINE_LIMIT_DEFAULT};
}

void close_logged(int* fd) {
  if (win::close_fd(fd) != 0) WRITE_LOG_AT("w", "uex6610", "Close Handle error\n");
}

// The program's name as a command line shows it: one word, whatever it holds.
std::string shown_program(const std::string& command) {
  return command.find_first_of(" \t") == std::string::npos ? command : "\"" + command + "\"";
}

// The parameters (with their terminating zero, as the child's reader expects) that still
// have to go down the child's standard-input pipe.
bool parms_pending(const createProcessComm* ccp) {
  return ccp->parmChannel == 1 && ccp->hChildStdinWr >= 0 && ccp->p_parms &&
         ccp->parmsSent < static_cast<size_t>(ccp->parmsLen);
}

win::ChildInput pending_parms(const exec_control* ctl, createProcessComm* ccp) {
  return {.fd = &ccp->hChildStdinWr, .data = ccp->p_parms,
          .size = static_cast<size_t>(ccp->parmsLen), .sent = &ccp->parmsSent,
          .keep_open = (ctl->flags & EXEC_STDIN_PIPE) != 0};
}

void trace_parms_written(const createProcessComm* ccp) {
  if (debug_on(8))
    WRITE_LOG_AT("t", "uex4130", "Wrote parms to stdin pipe '%.100s'\n",
                 jut::mask_secrets(ccp->p_parms).c_str());
}

}  // namespace

r_exec_chain* run_exec(const char* command, const char* parms, int time_limit,
                       exec_control* ctl) {
  if (!ctl) return nullptr;
  if (!(ctl->flags & EXEC_FLAGS_SET))
    ctl->flags |= EXEC_PARMS_STDIN | EXEC_PARMS_CMDLINE | EXEC_PARMS_TELL;
  ctl->state = EXEC_RAN;
  ctl->exitCode = -1;
  if (!(ctl->flags & EXEC_STARTED)) {
    createProcessComm* ccp = new_comm();
    if (!ccp) {
      ctl->state = EXEC_NOT_STARTED;
      return nullptr;
    }
    ctl->ccp = ccp;
    if (ctl->timeLimit == 0 && time_limit > 0) ctl->timeLimit = time_limit;
    if (create_child(command, parms, ctl, ccp) != 0) {
      ctl->state = EXEC_NOT_STARTED;
      close_exec(ctl);
      return nullptr;
    }
  }
  if (ctl->flags & EXEC_START_ONLY) return nullptr;
  if (!ctl->ccp) {
    ctl->state = EXEC_NOT_STARTED;
    close_exec(ctl);
    return nullptr;
  }
  wait_for_child(ctl, ctl->ccp);
  // Also after a time-out: what the child wrote is kept.
  r_exec_chain* chain = read_exec_results(ctl, ctl->ccp);
  close_exec(ctl);
  return chain;
}

int start_exec(const char* command, const char* parms, exec_control* ctl) {
  if (!ctl) return 1;
  if (!(ctl->flags & EXEC_FLAGS_SET)) {
    ctl->flags &= ~(EXEC_PARMS_STDIN | EXEC_PARMS_FILE | EXEC_PARMS_CMDLINE | EXEC_PARMS_TELL |
                    EXEC_STDERR_TO_OUT | EXEC_STARTED);
    ctl->flags |= EXEC_START_ONLY | EXEC_START_DEFAULT | EXEC_STDIN_PIPE;
    ctl->timeLimit = -1;
  }
  ctl->state = EXEC_RAN;
  ctl->exitCode = -1;
  createProcessComm* ccp = new_comm();
  if (!ccp) {
    ctl->state = EXEC_NOT_STARTED;
    return 1;
  }
  ctl->ccp = ccp;
  if (create_child(command, parms, ctl, ccp) != 0) {
    ctl->state = EXEC_NOT_STARTED;
    close_exec(ctl);
    return 1;
  }
  return 0;
}

int create_child(const char* command, const char* parms, exec_control* ctl,
                 createProcessComm* ccp) {
  if (!command || !command[0] || !ctl || !ccp) return 30;
  if (!parms) parms = "";
  const std::string& search = evpath();

  // Parameters holding "|", "<", ">" or "&" once went to the command interpreter whole; they
  // reach the program as plain words now, so no parameter can change what is run.
  char found[FILE_PATH_SIZE] = "";
  const char* word = nullptr;
  bool have = false;
  if (strchr(command, '/')) {
    have = access(command, X_OK) == 0;
    if (have) snprintf(found, sizeof found, "%s", command);
  } else {
    int position = 0;
    have = find_in_path(command, found, &position, search.c_str()) == 0;
  }
  if (!have) {
    word = interpreter_word(command);
    if (!word) {
      WRITE_LOG_AT("s", "uex4100", "Command not found: %s.\n", command);
      return 30;
    }
  }
  int limit = ctl->timeLimit;
  if (debug_on(5))
    WRITE_LOG_AT("t", "uex4010", "Time limit=%d, cmd=%.20s. parms=%.100s\n", limit, command,
                 jut::mask_secrets(parms).c_str());

  if (make_user_sd(&ccp->sd, nullptr) != 0) {
    WRITE_LOG_AT("e", "uex4101", "Error: Unable to create security descriptor. %d\n", errno);
    return 31;
  }

  ccp->p_cmd = own_copy(command);
  if (ccp->p_cmd) ccp->ownFlags |= CPC_OWN_CMD;
  ccp->p_parms = own_copy(parms);
  if (ccp->p_parms) ccp->ownFlags |= CPC_OWN_PARMS;
  if (!ccp->p_cmd || !ccp->p_parms) return 32;
  ccp->cmdLen = static_cast<int32_t>(strlen(command) + 1);
  ccp->parmsLen = static_cast<int32_t>(strlen(parms) + 1);
  ccp->interpreter = word != nullptr;
  ccp->p_program = own_copy(word ? "/bin/sh" : found);
  if (!ccp->p_program) return 32;
  int rc = setup_child_io(ctl, ccp);
  if (rc != 0) return rc;

  win::ChildSpec spec;
  spec.program = ccp->p_program;
  if (word) {
    // The interpreter's own command with the parameters as its arguments: they are never
    // read as interpreter text.
    spec.argv = {"sh", "-c", std::string(word) + " \"$@\"", word};
  } else {
    spec.argv = {command};
  }
  spec.argv.insert(spec.argv.end(), ccp->arguments.begin(), ccp->arguments.end());
  if (ccp->hChildStdinRd >= 0) {
    spec.in = win::ChildStream::fd;
    spec.in_fd = ccp->hChildStdinRd;
  }
  spec.out = win::ChildStream::fd;
  spec.out_fd = (ctl->flags & EXEC_OUT_FILE) ? ccp->hStdoutFile : ccp->hChildStdoutWr;
  spec.err = win::ChildStream::fd;
  spec.err_fd = (ctl->flags & EXEC_STDERR_TO_OUT) ? spec.out_fd : ccp->hChildStderrWr;
  spec.own_group = true;

  rc = win::spawn_child(spec, &ccp->child);
  // The child's ends belong to the child now.
  close_logged(&ccp->hChildStdinRd);
  close_logged(&ccp->hChildStdoutWr);
  close_logged(&ccp->hChildStderrWr);
  if (rc != 0) {
    WRITE_LOG_AT("w", "uex4110", "Create process failed. command %.50s\n", ccp->p_cFullCmd);
    trace_errno(rc);
    return 32;
  }
  if (debug_on(5))
    WRITE_LOG_AT("t", "uex4120", "Child process ID= %ld.\n", static_cast<long>(ccp->child.pid));

  if (parms_pending(ccp)) {
    // What the pipe takes now goes at once; the rest is written while the child is waited
    // for, within its time limit: a child that never reads cannot hold the caller here.
    long n = win::pipe_write_now(ccp->hChildStdinWr, ccp->p_parms,
                                 static_cast<size_t>(ccp->parmsLen));
    if (n < 0) {
      int error = errno;
      WRITE_LOG_AT("w", "uex6940", "Unable to write to un-named pipe\n");
      trace_errno(error);
      close_logged(&ccp->hChildStdinWr);
    } else {
      ccp->parmsSent = static_cast<size_t>(n);
      if (!parms_pending(ccp)) {
        if (!(ctl->flags & EXEC_STDIN_PIPE)) close_logged(&ccp->hChildStdinWr);
        trace_parms_written(ccp);
      }
    }
  }
  return 0;
}

int setup_child_io(exec_control* ctl, createProcessComm* ccp) {
  const int32_t flags = ctl->flags;
  if (flags & EXEC_OUT_FILE) {
    ccp->hStdoutFile = make_work_file(ccp->childStdoutFn, "out");
    if (ccp->hStdoutFile < 0) {
      int error = errno;
      WRITE_LOG_AT("w", "uex6010", "Can't Create file %s\n", ccp->childStdoutFn);
      WRITE_LOG_AT("w", "uex5010", "Create file for piping stdout failed.\n");
      trace_errno(error);
      ccp->childStdoutFn[0] = '\0';
      return 1;
    }
  } else {
    if (make_pipe(ccp, &ccp->hChildStdoutRd, &ccp->hChildStdoutWr) != 0) {
      WRITE_LOG_AT("w", "uex5020", "Create pipe for stdout failed.\n");
      return 2;
    }
    ccp->ownFlags |= CPC_STDOUT_PIPE;
  }
  if (!(flags & EXEC_STDERR_TO_OUT)) {
    if (make_pipe(ccp, &ccp->hChildStderrRd, &ccp->hChildStderrWr) != 0) {
      WRITE_LOG_AT("w", "uex5030", "Create pipe for stderr failed.\n");
      return 3;
    }
    ccp->ownFlags |= CPC_STDERR_PIPE;
  }

  ccp->parmChannel = (flags & EXEC_PARMS_STDIN) ? 1 : (flags & EXEC_PARMS_FILE) ? 2 : 0;
  const std::string cmd = ccp->p_cmd;
  const std::string parms = ccp->p_parms;
  // What follows the program's name: the parameters by their own rules of words and quotes,
  // or one word of the runner's (" --", " @file").
  std::string tail;
  bool on_line = false;
  if (!parms.empty() && (flags & EXEC_PARMS_CMDLINE)) {
    if (ccp->cmdLen + ccp->parmsLen < CMDLINE_MAX) {
      tail = parms;
      on_line = true;
    } else if (parms.find(')') == std::string::npos && parms.size() < SQUEEZE_LIMIT) {
      char squeezed[SQUEEZE_LIMIT + 1];
      compact_words(squeezed, sizeof squeezed, parms.c_str(), 1, '\'', ' ');
      if (strlen(squeezed) < SQUEEZED_MAX) {
        tail = squeezed;
        on_line = true;
      }
    }
  }
  if (!on_line && (ccp->parmChannel == 0 || parms.empty())) {
    tail = parms;
    on_line = true;
  }
  if (on_line) {
    ccp->parmChannel = -1;
    ccp->arguments = win::split_command_line(tail);
  }
  auto runner_word = [&](const std::string& word) {
    tail = word;
    ccp->arguments.assign(1, word);
  };

  if (ccp->parmChannel == 1 || (flags & EXEC_STDIN_PIPE)) {
    if (make_pipe(ccp, &ccp->hChildStdinRd, &ccp->hChildStdinWr) != 0) {
      WRITE_LOG_AT("w", "uex5020", "Create pipe for stdin failed.\n");
      return 2;
    }
    ccp->ownFlags |= CPC_STDIN_PIPE;
    if (ccp->parmChannel == 1 && (flags & EXEC_PARMS_TELL)) runner_word("--");
  }
  if (ccp->parmChannel == 2) {
    int fd = make_work_file(ccp->childStdinFn, "parms");
    bool written = fd >= 0 && WritePipe(fd, parms.data(), static_cast<long>(parms.size())) >= 0;
    if (fd >= 0) close(fd);
    if (!written) {
      WRITE_LOG_AT("w", "uex5040", "Can't open file %s for write\n", ccp->childStdinFn);
      return 2;
    }
    if (flags & EXEC_PARMS_TELL) runner_word(std::string("@") + ccp->childStdinFn);
  }
  std::string line = shown_program(cmd);
  if (on_line || !tail.empty()) line += " " + tail;
  ccp->p_cFullCmd = own_copy(line);
  if (!ccp->p_cFullCmd) return 2;
  ccp->ownFlags |= CPC_OWN_FULLCMD;
  return 0;
}

int wait_for_child(exec_control* ctl, createProcessComm* ccp) {
  if (!ctl || !ccp) return 3;
  if (debug_on(7)) WRITE_LOG_AT("t", "uex8099", "Waiting for process to end %.50s\n", shown_cmd(ccp));
  int limit = ctl->timeLimit > 0 ? ctl->timeLimit : EXEC_TIME_LIMIT_DEFAULT;
  if (!ccp->output) ccp->output = new ExecOutput(output_rules(ctl));
  ExecOutput* output = ccp->output;
  win::OutputSink out = [output](const char* data, size_t size) {
    if (debug_levels[9] > 2) {
      WRITE_LOG_AT("t", "uex1026", " rs=%d, buff=%4.4X, prevBuff=%4.4x, buffEnd=%4.4x\n",
                   static_cast<int>(size), 0u, 0u, static_cast<unsigned>(size));
      hex_dump("uex1026", data, static_cast<int>(size));
    }
    output->feed(data, size);
  };
  // Standard error is read so that the child never blocks on it; it is no output line.
  win::OutputSink err = [](const char* data, size_t size) {
    if (debug_on(7))
      WRITE_LOG_AT("t", "uex8112", "Child stderr: %.*s\n", static_cast<int>(size), data);
  };
  // The parameters that did not fit into the pipe at the start go while the child runs: the
  // time limit holds for them as for everything else.
  const bool feeding = parms_pending(ccp);
  const win::ChildInput input = pending_parms(ctl, ccp);
  int error = 0;
  win::WaitOutcome outcome =
      win::wait_child(&ccp->child, limit * 1000, &ccp->hChildStdoutRd, out,
                      &ccp->hChildStderrRd, err, &error, feeding ? &input : nullptr);
  if (feeding && ccp->parmsSent == static_cast<size_t>(ccp->parmsLen))
    trace_parms_written(ccp);
  int rc = 0;
  ctl->exitCode = -1;
  if (outcome == win::WaitOutcome::ended) ctl->exitCode = win::child_exit_code(ccp->child);
  if (outcome == win::WaitOutcome::timed_out) {
    ctl->state = EXEC_TIMED_OUT;
    if (verbose_switch)
      WRITE_LOG_AT("t", "uex8110", "Child process timed out %.50s\n", shown_cmd(ccp));
  } else if (outcome == win::WaitOutcome::failed) {
    ctl->state = EXEC_NOT_STARTED;
    WRITE_LOG_AT("w", "uex8100", "Wait for child failed. Command: %.50s\n", shown_cmd(ccp));
    trace_errno(error);
    rc = 3;
  }
  if (debug_on(7)) WRITE_LOG_AT("t", "uex8111", "Command ended %.50s\n", shown_cmd(ccp));
  return rc;
}

r_exec_chain* read_exec_results(exec_control* ctl, createProcessComm* ccp) {
  if (!ctl || !ccp) return nullptr;
  r_exec_chain* chain = nullptr;
  int32_t count = 0;
  if (ctl->flags & EXEC_OUT_FILE) {
    if (debug_on(7))
      WRITE_LOG_AT("t", "uex6801", "Reading results from file %s\n", ccp->childStdoutFn);
    if (ccp->hStdoutFile < 0 || lseek(ccp->hStdoutFile, 0, SEEK_SET) != 0) {
      WRITE_LOG_AT("w", "uex6120", "Could not open file %s.\n", ccp->childStdoutFn);
      WRITE_LOG_AT("e", "uex6810", "Can't open file %s\n", ccp->childStdoutFn);
      return nullptr;
    }
    ExecOutput output(output_rules(ctl));
    char buffer[65536];
    long n;
    while (!output.stopped() &&
           (n = win::pipe_read(ccp->hStdoutFile, buffer, sizeof buffer)) > 0)
      output.feed(buffer, static_cast<size_t>(n));
    output.finish();
    count = output.lines();
    chain = output.take();
    close_logged(&ccp->hStdoutFile);
    if (!debug_on(9) && ccp->childStdoutFn[0]) {
      unlink(ccp->childStdoutFn);
      ccp->childStdoutFn[0] = '\0';
    }
  } else {
    if (!(ccp->ownFlags & CPC_STDOUT_PIPE) || !ccp->output) {
      WRITE_LOG_AT("e", "uex6820", "No pipe created for child stdout\n");
      return nullptr;
    }
    ccp->output->finish();
    count = ccp->output->lines();
    chain = ccp->output->take();
    close_logged(&ccp->hChildStdoutRd);
  }
  if (verbose_switch)
    WRITE_LOG_AT("t", "uex6830", "Read %d lines for Command %.50s\n", count, shown_cmd(ccp));
  return chain;
}

void close_exec(exec_control* ctl) {
  if (!ctl || !ctl->ccp) return;
  createProcessComm* ccp = ctl->ccp;
  close_logged(&ccp->hChildStderrRd);
  close_logged(&ccp->hChildStdoutRd);
  close_logged(&ccp->hChildStdinWr);
  close_logged(&ccp->hChildStdinRd);
  close_logged(&ccp->hChildStdoutWr);
  close_logged(&ccp->hChildStderrWr);
  close_logged(&ccp->hStdoutFile);
  if (!debug_on(9)) {
    if (ccp->childStdinFn[0]) unlink(ccp->childStdinFn);
    if (ccp->childStdoutFn[0]) unlink(ccp->childStdoutFn);
  }
  win::release_child(&ccp->child);
  if (ccp->ownFlags & CPC_OWN_CMD) MEM_FREE(ccp->p_cmd);
  if (ccp->ownFlags & CPC_OWN_PARMS) MEM_FREE(ccp->p_parms);
  if (ccp->ownFlags & CPC_OWN_FULLCMD) MEM_FREE(ccp->p_cFullCmd);
  MEM_FREE(ccp->p_program);
  delete ccp->output;
  ccp->~createProcessComm();
  MEM_FREE(ccp);
  ctl->ccp = nullptr;
}

void kill_exec(exec_control* ctl) {
  if (!ctl || !ctl->ccp) return;
  // A killed child has no exit code of its own to give; SIGKILL stands for the code 44.
  win::kill_child(&ctl->ccp->child);
  close_exec(ctl);
}

long WritePipe(int pipe, const void* buffer, long count) {
  if (count < 0) return -1;
  if (debug_on(7))
    WRITE_LOG_AT("t", "uex6910", "Write to pipe: Number of bytes to write :%d\n",
                 static_cast<int>(count));
  long written = win::pipe_write(pipe, buffer, static_cast<size_t>(count));
  if (written < 0) {
    int error = errno;
    WRITE_LOG_AT("w", "uex6940", "Unable to write to un-named pipe\n");
    trace_errno(error);
    return -1;
  }
  if (debug_on(7))
    WRITE_LOG_AT("t", "uex6950", "Write to pipe successfully: num of bytes is written:%d\n",
                 static_cast<int>(written));
  return written;
}

int start_process(const char* command, const char* parms) {
  if (!command || !command[0]) return 0;
  std::string line = shown_program(command);
  if (parms && parms[0]) line = line + " " + parms;
  if (!console_mode) {
    SECURITY_DESCRIPTOR* sd = nullptr;
    if (make_shared_object_sd(&sd) != 0 || !sd) {
      WRITE_LOG_AT("s", "uex9000", "Error: Unable to create security descriptor.\n");
      return 0;
    }
  }
  win::ChildSpec spec;
  spec.program = command;
  spec.argv = {command};
  // Started as a program of its own, it writes into no stream of this process.
  spec.in = spec.out = spec.err = win::ChildStream::null;
  if (parms) {
    auto words = win::split_command_line(parms);
    spec.argv.insert(spec.argv.end(), words.begin(), words.end());
  }
  if (spec.program.find('/') == std::string::npos) {
    char found[FILE_PATH_SIZE];
    int position = 0;
    if (find_in_path(spec.program.c_str(), found, &position, evpath().c_str()) == 0)
      spec.program = found;
  }
  int error = 0;
  pid_t pid = win::start_detached(spec, &error);
  if (debug_on(5))
    WRITE_LOG_AT("t", "uex9010", "CreateProcess rc=%d, cmd=%.40s\n", pid > 0 ? 1 : 0,
                 line.c_str());
  if (pid <= 0) {
    trace_errno(error);
    return 0;
  }
  return static_cast<int>(pid);
}
