// Guarded arithmetic of the operating-system exit.
#include "os_figures.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "disk.h"

namespace osfig {

bool space_figures(uint64_t total, uint64_t total_free, uint64_t avail, SpaceFigures* out) {
  *out = SpaceFigures{};
  out->size_kb = total / 1024;
  if (out->size_kb == 0) return false;
  // Free space above the size (a bad reading) would give a negative used figure.
  if (total_free > total) total_free = total;
  if (avail > total_free) avail = total_free;
  out->free_kb = avail / 1024;
  double c = std::trunc(win::available_share100(total, total_free, avail) + 0.5);
  out->free_pct100 = static_cast<int>(c);
  out->used_pct100 = 10000 - out->free_pct100;
  out->used_kb = out->size_kb - total_free / 1024;
  return true;
}

int64_t cpu_busy(int64_t idle1, int64_t now1, int64_t idle2, int64_t now2, uint32_t processors) {
  if (now2 <= now1) return -1;
  if (processors == 0) processors = 1;
  int64_t idle = idle2 - idle1;
  if (idle < 0) idle = 0;
  int64_t busy = 100 - idle * 100 / (now2 - now1) / static_cast<int64_t>(processors);
  return busy < 0 ? 0 : busy;
}

int64_t whole_seconds(int64_t now, int64_t start, int64_t frequency) {
  if (frequency <= 0) return 1;
  int64_t seconds = (now - start) / frequency;
  return seconds > 0 ? seconds : 1;
}

double fraction_seconds(int64_t now, int64_t start, int64_t frequency) {
  if (frequency <= 0 || now - start <= 0) return 1.0;
  return static_cast<double>(now - start) / static_cast<double>(frequency);
}

bool number_word(const std::string& word, uint64_t* out) {
  if (word.empty() || word[0] == '-' || word[0] == '+' || isspace(static_cast<unsigned char>(word[0])))
    return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = strtoull(word.c_str(), &end, 0);
  if (errno != 0 || end == word.c_str() || *end != '\0') return false;
  *out = value;
  return true;
}

std::vector<std::string> statement_chunks(const unsigned char* block, size_t size) {
  std::vector<std::string> chunks;
  if (size < 9) return chunks;
  size_t offset = block[8] == '!' ? 14 : 8;
  uint16_t length_field = 0;  // host byte order, as the other process keeps it
  memcpy(&length_field, block + 2, sizeof length_field);
  if (length_field <= offset) return chunks;
  size_t end = length_field < size ? length_field : size;
  if (end <= offset) return chunks;
  std::string text(reinterpret_cast<const char*>(block) + offset, end - offset);
  size_t at = 0;
  while (at < text.size()) {
    size_t left = text.size() - at;
    size_t take = left;
    if (left > 60) {
      size_t line_end = text.substr(at, 60).find('\n');
      take = line_end == std::string::npos ? 60 : line_end + 1;
    }
    std::string chunk = text.substr(at, take);
    for (char& c : chunk) {
      unsigned char u = static_cast<unsigned char>(c);
      if (c == '"') c = '\'';
      else if (u < '!' || u > '~') c = ' ';
    }
    chunks.push_back(chunk);
    at += take;
  }
  return chunks;
}

}  // namespace osfig
