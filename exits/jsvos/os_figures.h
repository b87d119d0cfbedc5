// The arithmetic of the operating-system exit, kept apart from its readers so that the
// guarded divisions and the statement chunks can be checked on their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace osfig {

// Fill level of a volume from its total, total-free and available bytes, as df gives it: free
// is what an account without privileges can write (the server's own account), used is the
// size less the total free space, and the percentages are of the used and available space, so
// that a volume refusing every write reads full. The sizes are whole in 64-bit KB, and the
// percentages come from the bytes, so that a volume past 4 TiB neither wraps nor reads as
// empty.
struct SpaceFigures {
  uint64_t size_kb = 0;
  uint64_t free_kb = 0;  // available
  uint64_t used_kb = 0;
  int free_pct100 = 0;  // hundredths of a percent
  int used_pct100 = 0;
};
// False (no figures) for a volume whose size reads as 0 KB. Nothing used and nothing available
// (all of it reserved) reads full.
bool space_figures(uint64_t total, uint64_t total_free, uint64_t avail, SpaceFigures* out);

// Busy percentage from two readings of the idle time and the performance time; -1 when the
// time did not advance. A skew that would make it negative gives 0.
int64_t cpu_busy(int64_t idle1, int64_t now1, int64_t idle2, int64_t now2, uint32_t processors);

// Whole seconds between a start and now at a frequency; 1 when the frequency is not positive
// or the result is not above 0.
int64_t whole_seconds(int64_t now, int64_t start, int64_t frequency);
// The same as a fraction.
double fraction_seconds(int64_t now, int64_t start, int64_t frequency);

// A number word: decimal, hexadecimal after "0x", octal after a leading "0". False when the
// word is not wholly such a number.
bool number_word(const std::string& word, uint64_t* out);

// The statement block's text cut into the chunks that are printed, each cleaned.
std::vector<std::string> statement_chunks(const unsigned char* block, size_t size);

}  // namespace osfig
