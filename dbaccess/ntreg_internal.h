// What the units of the counter reader share among themselves: trace lines by debug level,
// UTF-16 text helpers, and the pieces of state one unit keeps for another.
#pragma once

#include <string>
#include <string_view>

#include "jmbntreg.h"
#include "jmbutil.h"

// A line at the caller's source position when the debug level is on.
#define NTREG_TRACE(debug, level, id, ...)                                          \
  do {                                                                              \
    if (debug_on(debug)) write_log_at(nullptr, __FILE__, __LINE__, (level), (id), __VA_ARGS__); \
  } while (0)

// A message at the caller's source position.
#define NTREG_LOG(level, id, ...) write_log_at(nullptr, __FILE__, __LINE__, (level), (id), __VA_ARGS__)

namespace ntreg {

// Units before the terminator; 0 for none.
size_t wide_length(const char16_t* text);
std::u16string_view view(const char16_t* text);
// The UTF-8 form of a text for a message ("" for none).
std::string u8(std::u16string_view text);
inline std::string u8(const char16_t* text) { return u8(view(text)); }
std::u16string u16(std::string_view text);
// Equal without regard to case.
bool same_text(std::u16string_view a, std::u16string_view b);
// A UTF-16 copy from mem_alloc (free with mem_free), none when memory runs out.
char16_t* wide_copy(std::u16string_view text);

// A setting's value ("" when unset), read without a trace line.
std::string env_text(const char* name);
// True when JSV_NAMED_INSTANCE holds a number other than 0 (unset or empty: 0).
bool named_instance();

// The title file's default place: make_log_path of "regtitls.txt", from mem_alloc.
char16_t* default_title_file();
// Frees the entries, their keys and the three text stores; the map is empty afterwards.
void free_title_map();

// A value below HKEY_LOCAL_MACHINE as the performance data answer it: 0, or the Win32
// status with *opened telling whether the key itself was there.
LONG read_perf_value(const char* key, const char* name, std::string* data, bool* opened);

// The reader's message ids.
inline constexpr char kReaderId[] = "xxx0000";
inline constexpr char kValueId[] = "aaa0000";

}  // namespace ntreg
