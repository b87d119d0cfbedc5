// The host's locale with numbers in the C form: for a whole program, or one thread's while a
// library serves it.
#include "host_locale.h"

#include <clocale>
#include <mutex>
#include <string>
#include <vector>

namespace jlocal {

namespace {

const locale_t kNone = static_cast<locale_t>(nullptr);

std::mutex g_lock;
std::string g_made_for;  // the process's locale names the current one was made from
locale_t g_current = kNone;
// Every one made stays for the process: a thread may still use an earlier one when the host
// changed its locale meanwhile. A host changes it seldom, if ever.
std::vector<locale_t> g_made;

// The process's locale with the C numbers over it, made once for each locale the process
// takes. Made once and not per call, since newlocale costs a load and, with LOCPATH set, glibc
// keeps a little memory for good at each call. When none can be made (no memory), the C locale
// whole: numbers stay right, texts are ASCII meanwhile.
locale_t c_numbers_locale() {
  std::lock_guard<std::mutex> guard(g_lock);
  const char* names = std::setlocale(LC_ALL, nullptr);
  std::string now = names != nullptr ? names : "";
  if (g_current != kNone && now == g_made_for) return g_current;
  locale_t base = duplocale(LC_GLOBAL_LOCALE);
  locale_t made = base != kNone ? newlocale(LC_NUMERIC_MASK, "C", base) : kNone;
  if (made == kNone) {
    if (base != kNone) freelocale(base);
    return newlocale(LC_ALL_MASK, "C", kNone);
  }
  g_made.push_back(made);
  g_made_for = now;
  g_current = made;
  return made;
}

}  // namespace

void take_host_locale() {
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
}

CNumbers::CNumbers() : previous_(uselocale(c_numbers_locale())) {}

CNumbers::~CNumbers() { uselocale(previous_); }

}  // namespace jlocal
