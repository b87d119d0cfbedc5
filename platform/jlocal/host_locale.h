// The locale a program or a loaded library works in: the host's for texts and their code
// pages, the C form for numbers, since every number written or read here crosses to another
// process or a file (rows, exit output, the exchange, stored state) whose reader expects a
// decimal point whatever the machine's settings. The ODBC driver writes a float column's text
// in the same locale, so the numbers' form holds for what the driver hands over too.
#pragma once

#include <locale.h>

namespace jlocal {

// For a program's start, before its threads: the locale the environment names (LC_ALL,
// LC_*, LANG), numbers (LC_NUMERIC) kept in the C form.
void take_host_locale();

// For a library that serves hosts of any locale: while it lives, the calling thread formats
// and reads numbers in the C form, every other category as the host's process has it.
class CNumbers {
 public:
  CNumbers();
  ~CNumbers();
  CNumbers(const CNumbers&) = delete;
  CNumbers& operator=(const CNumbers&) = delete;

 private:
  locale_t previous_;
};

}  // namespace jlocal
