// The parent's side of a line dialogue with a child of start_exec: lines to its standard
// input, exit record lines from its standard output.
#include <cerrno>
#include <cstring>
#include <string>

#include "jmbuexe.h"
#include "jmbutil.h"
#include "jut.h"
#include "process.h"

namespace {

constexpr int RECORD_READ_MAX = 3003;
constexpr int RECORD_BLANKED = 13;
constexpr char END_OF_FILE_CHAR = 26;
constexpr int SEND_TRIES = 8;

}  // namespace

int get_exec_pipes(exec_control* ctl, int* child_stdin, int* child_stdout) {
  if (child_stdin) *child_stdin = -1;
  if (child_stdout) *child_stdout = -1;
  if (!ctl || !ctl->ccp) return 4;
  int result = 0;
  const createProcessComm* ccp = ctl->ccp;
  if (ccp->hChildStdinWr < 0) result |= 1;
  int out = ccp->hChildStdoutRd >= 0 ? ccp->hChildStdoutRd : ccp->hStdoutFile;
  if (out < 0) result |= 2;
  if (child_stdin) *child_stdin = ccp->hChildStdinWr;
  if (child_stdout) *child_stdout = out;
  return result;
}

int send_to_child(exec_control* ctl, const char* text) {
  int fd = -1;
  if (get_exec_pipes(ctl, &fd, nullptr) & 5) {
    WRITE_LOG_AT("w", "uex4920", "No pipe handle for child stdin.\n");
    return 10;
  }
  if (debug_on(5))
    WRITE_LOG_AT("t", "uex4922", "Sending '%.100s'\n", jut::mask_secrets(text ? text : "").c_str());
  // Parameters that the pipe could not take when the child started go before the line.
  createProcessComm* ccp = ctl->ccp;
  const size_t parms_size = ccp->p_parms ? static_cast<size_t>(ccp->parmsLen) : 0;
  std::string line;
  if (ccp->parmChannel == 1 && ccp->parmsSent < parms_size)
    line.assign(ccp->p_parms + ccp->parmsSent, parms_size - ccp->parmsSent);
  line += std::string(text ? text : "") + "\n";
  for (int attempt = 0; attempt < SEND_TRIES; ++attempt) {
    if (win::pipe_write(fd, line.data(), line.size()) == static_cast<long>(line.size())) {
      if (ccp->parmChannel == 1) ccp->parmsSent = parms_size;
      return 0;
    }
    if (errno == EPIPE || errno == EBADF) break;
  }
  WRITE_LOG_AT("t", "uex4930", "WriteFile returned 0 for child's stdin pipe.\n");
  return 105;
}

int read_child_record(exec_control* ctl, char* buffer) {
  if (!buffer) return 0;
  memset(buffer, ' ', RECORD_BLANKED);
  buffer[RECORD_BLANKED] = '\0';
  int fd = -1;
  if (get_exec_pipes(ctl, nullptr, &fd) & 6) {
    WRITE_LOG_AT("e", "uex5960", "Could not get fd\n");
    buffer[1] = 'Z';
    return 0;
  }
  int length = 0;
  bool got_any = false;
  while (length < RECORD_READ_MAX) {
    char c;
    long n = win::pipe_read(fd, &c, 1);
    if (n <= 0) {
      if (debug_on(5))
        WRITE_LOG_AT("t", "uex5985", "ReadFile returned 0 for child stdout pipe.\n");
      break;
    }
    got_any = true;
    if (c == '\r' || c == '\0') continue;
    if (c == '\n' || c == END_OF_FILE_CHAR) break;
    buffer[length++] = c;
  }
  buffer[length] = '\0';
  if (!got_any) return 0;
  if (debug_on(8)) WRITE_LOG_AT("t", "uex5962", "read %.70s\n", buffer);
  return static_cast<unsigned char>(buffer[1]);
}
