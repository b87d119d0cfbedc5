// The command-line options of the test peers: "--name value" pairs, each taken by the entry of
// a table that names it, and the readers of the values they share.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tds_recorded {

template <typename Options>
struct OptionForm {
  const char* name;
  bool (*take)(Options& o, const char* value);
};

// Takes every pair by its form; false, said on standard error, for an unknown name, a name
// without a value or a value its form refuses.
template <typename Options, size_t N>
bool take_options(int argc, char** argv, const OptionForm<Options> (&forms)[N], Options* o,
                  const char* program) {
  for (int i = 1; i < argc; i += 2) {
    const OptionForm<Options>* form = nullptr;
    for (const OptionForm<Options>& f : forms) {
      if (strcmp(argv[i], f.name) == 0) form = &f;
    }
    if (form == nullptr || i + 1 >= argc || !form->take(*o, argv[i + 1])) {
      fprintf(stderr, "%s: bad option \"%s\"\n", program, argv[i]);
      return false;
    }
  }
  return true;
}

inline bool port_value(const char* v, int* port) {
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  *port = static_cast<int>(n);
  return *end == '\0' && n > 0 && n <= 65535;
}

// A time bound: 0 (none) to a day.
inline bool seconds_value(const char* v, long* seconds) {
  char* end = nullptr;
  *seconds = strtol(v, &end, 10);
  return *end == '\0' && *seconds >= 0 && *seconds <= 86400;
}

// An address of the loopback network 127.0.0.0/8, never one another host reaches.
inline bool loopback_value(const char* v, in_addr* address) {
  return inet_pton(AF_INET, v, address) == 1 && (ntohl(address->s_addr) >> 24) == 127;
}

}  // namespace tds_recorded
