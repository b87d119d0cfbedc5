// JMBCOMM: code look-up, the busy word that lets one call of a process through at a time,
// and the exchange switch.
#include "jmbcomm.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "jmbcomm2.h"
#include "jmbutil.h"

namespace {

constexpr const char* kCodes[] = {"init", "initc", "get", "put", "term", "shut", "initsm"};
constexpr int kBusyChecks = 30;

std::mutex busy_mutex;
std::condition_variable busy_freed;
std::atomic<int> busy{0};

// Waits for the busy word, checking it once a second at most 30 times; a call that finds it
// free but loses it to another caller waits anew. After the last check the call goes on
// regardless: a caller stuck inside must not stop every sample for good.
void take_busy_word(int code) {
  for (;;) {
    int holder = 0;
    if (busy.compare_exchange_strong(holder, code)) return;
    write_log('t', "com0010", "jmbcomm locked... entering wait (%d,%d)\n", holder, code);
    bool freed = false;
    for (int check = 1; check <= kBusyChecks; ++check) {
      std::unique_lock<std::mutex> lock(busy_mutex);
      if (busy_freed.wait_for(lock, std::chrono::seconds(1), [] { return busy.load() == 0; })) {
        freed = true;
        break;
      }
      lock.unlock();
      write_log('t', "com0012", "jmbcomm locked... still waiting (%d)\n", check);
    }
    if (!freed) {
      busy.store(code);
      return;
    }
  }
}

void release_busy_word() {
  {
    std::lock_guard<std::mutex> lock(busy_mutex);
    busy.store(0);
  }
  busy_freed.notify_all();
}

bool exchange_switched_off() {
  const char* useshm = env_vars.useshm;
  return useshm && *useshm && useshm[0] != '1';
}

}  // namespace

int comm_code_number(const char* code) {
  if (!code) return 0;
  char lower[60];
  size_t n = strnlen(code, sizeof lower - 1);
  for (size_t i = 0; i < n; ++i)
    lower[i] = static_cast<char>(tolower(static_cast<unsigned char>(code[i])));
  lower[n] = '\0';
  for (int i = 0; i < static_cast<int>(std::size(kCodes)); ++i)
    if (strcmp(lower, kCodes[i]) == 0) return i + 1;
  return 0;
}

void* JMBCOMM(const char* code, ...) {
  int number = comm_code_number(code);
  if (number == 0) {
    write_log('e', "com0100", "Invalid function code to JMBCOMM: %s\n", code ? code : "");
    return nullptr;
  }
  ipc_anchor* anchor = nullptr;
  const char* names = nullptr;
  va_list ap;
  va_start(ap, code);
  if (number == JMB_GET || number == JMB_PUT || number == JMB_TERM || number == JMB_SHUT)
    anchor = va_arg(ap, ipc_anchor*);
  if (number == JMB_GET) names = va_arg(ap, const char*);
  va_end(ap);

  // "shut" comes from the exit routine while samples may still be inside: it must not wait.
  if (number != JMB_SHUT) take_busy_word(number);
  if (exchange_switched_off()) {
    release_busy_word();
    return nullptr;
  }
  void* result = JMBCOMM2(code, anchor, names);
  release_busy_word();
  return result;
}

namespace detail {
int busy_word() { return busy.load(); }
void set_busy_word(int value) {
  if (value == 0) {
    release_busy_word();
  } else {
    busy.store(value);
  }
}
}  // namespace detail
