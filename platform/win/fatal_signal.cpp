// The last line of a program that a fault or an abort ends. Only what may run in a signal
// handler is used there: the line is put together in a buffer of its own and written with
// write(2).
#include "fatal_signal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace win {

namespace {

struct FatalSignal {
  int number;
  const char* name;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGBUS, "SIGBUS"}, {SIGSEGV, "SIGSEGV"}, {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"},
};
constexpr size_t kCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

char g_prefix[201];
std::atomic<LogDescriptor> g_log_fd{nullptr};
struct sigaction g_before[kCount];
std::atomic<bool> g_installed{false};

void append(char* line, size_t* at, size_t size, const char* text) {
  while (*text != '\0' && *at + 1 < size) line[(*at)++] = *text++;
}

void append_number(char* line, size_t* at, size_t size, int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 11);
  while (n > 0 && *at + 1 < size) line[(*at)++] = digits[--n];
}

void write_all(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  size_t index = 0;
  while (index < kCount && kFatalSignals[index].number != sig) ++index;
  char line[300];
  size_t at = 0;
  append(line, &at, sizeof line, g_prefix);
  append(line, &at, sizeof line, " ended by signal ");
  append_number(line, &at, sizeof line, sig);
  append(line, &at, sizeof line, " (");
  append(line, &at, sizeof line, index < kCount ? kFatalSignals[index].name : "?");
  append(line, &at, sizeof line, ")\n");
  write_all(STDERR_FILENO, line, at);
  LogDescriptor log_fd = g_log_fd.load();
  int fd = log_fd != nullptr ? log_fd() : -1;
  if (fd >= 0 && fd != STDERR_FILENO) write_all(fd, line, at);
  // The action from before takes the signal: a fault happens again as the handler returns,
  // a signal that was sent or raised is raised again once the handler has returned.
  if (index < kCount) sigaction(sig, &g_before[index], nullptr);
  if (info == nullptr || info->si_code <= 0 || sig == SIGABRT) raise(sig);
}

}  // namespace

void report_fatal_signals(const char* prefix, LogDescriptor log_fd) {
  std::strncpy(g_prefix, prefix != nullptr ? prefix : "", sizeof g_prefix - 1);
  g_log_fd = log_fd;
  if (g_installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kCount; ++i) sigaction(kFatalSignals[i].number, &action, &g_before[i]);
}

}  // namespace win
