// The built-in fetch exits and the choice of one by a "fetch_exit" word.
#include "fetch_exit_names.h"

#include <cctype>
#include <cstring>

namespace {

constexpr fetch_ex exit_entry(int16_t type, const char* name, int32_t option) {
  fetch_ex entry{1, type, {}, option, FETCH_EXIT_DEFAULT_TIME};
  for (int i = 0; i < FETCH_EXIT_NAME_SIZE - 1 && name[i] != '\0'; ++i)
    entry.exit_name[i] = name[i];
  return entry;
}

// A digit run after "t" is read as the run-time library reads a number; a longer run than
// this could not be a time.
constexpr int kTimeDigitsMax = 9;

}  // namespace

// "fetchxi1" stands before "fetchxi", which is its beginning.
constexpr fetch_ex fetch_exit_names[FETCH_EXIT_COUNT] = {
    exit_entry(1, "fetchx1", 0), exit_entry(2, "fetchx2", 0), exit_entry(3, "fetchx3", 0),
    exit_entry(4, "fetchx4", 0), exit_entry(5, "fetchx5", 0), exit_entry(9, "fetchxi1", 7),
    exit_entry(9, "fetchxi", 0), exit_entry(1, "fetchxt", 0),
};

bool select_fetch_exit(const char* word, int length, fetch_ex* copy) {
  if (word == nullptr || length <= 0) return false;
  for (const fetch_ex& entry : fetch_exit_names) {
    int n = static_cast<int>(std::strlen(entry.exit_name));
    if (n > length) continue;
    bool prefix = true;
    for (int i = 0; i < n && prefix; ++i)
      prefix = std::tolower(static_cast<unsigned char>(word[i])) == entry.exit_name[i];
    if (!prefix) continue;
    *copy = entry;
    if (n < length && word[n] == 't') {
      copy->option = 1;
      int32_t time = 0;
      int digits = 0;
      for (int i = n + 1; i < length && digits < kTimeDigitsMax &&
                          std::isdigit(static_cast<unsigned char>(word[i]));
           ++i, ++digits)
        time = time * 10 + (word[i] - '0');
      copy->time_value = digits > 0 ? time : FETCH_EXIT_DEFAULT_TIME;
    } else if (n < length && word[n] == 'p') {
      copy->option = 2;
    }
    return true;
  }
  return false;
}
