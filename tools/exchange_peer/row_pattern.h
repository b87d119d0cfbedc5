// Rows that the exchange peer answers with, and their digest, shared by the peer and the
// tests so both sides know what a whole, in-order answer looks like.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace exchange_peer {

// A 64-bit mix of k (a bijection, so different k give different values).
inline uint64_t mix(uint64_t k) {
  uint64_t x = (k + 1) * 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

constexpr size_t kLetterBlock = 65536;

// Two copies of a run of kLetterBlock letters without a period, made once: any kLetterBlock
// bytes from an offset below kLetterBlock are a window of the run.
inline const std::vector<char>& letter_run() {
  static const std::vector<char> run = [] {
    std::vector<char> r(2 * kLetterBlock);
    for (size_t i = 0; i < kLetterBlock; ++i)
      r[i] = r[i + kLetterBlock] = static_cast<char>('A' + mix(i) % 26);
    return r;
  }();
  return run;
}

// Writes numrow rows of lenrow bytes to out. Every byte is a letter that depends on its place
// in the whole answer: block b of kLetterBlock bytes is the window of the letter run that
// starts at an offset drawn from b, so the rows have no period, and a piece of an answer
// moved to another place by any number of bytes (a chunk out of its order, one lost, or a
// chunk of another answer) changes them. Copied a block at a time: a sender can build a large
// answer afresh for every request.
inline void fill_rows(char* out, int32_t numrow, int32_t lenrow) {
  if (numrow <= 0 || lenrow <= 0) return;
  const size_t total = static_cast<size_t>(numrow) * static_cast<size_t>(lenrow);
  const char* run = letter_run().data();
  for (size_t at = 0, block = 0; at < total; at += kLetterBlock, ++block) {
    const size_t n = total - at < kLetterBlock ? total - at : kLetterBlock;
    memcpy(out + at, run + mix(block) % kLetterBlock, n);
  }
}

inline std::vector<char> make_rows(int32_t numrow, int32_t lenrow) {
  std::vector<char> rows(static_cast<size_t>(numrow) * static_cast<size_t>(lenrow));
  fill_rows(rows.data(), numrow, lenrow);
  return rows;
}

// FNV-1a over the bytes.
inline uint64_t digest(const char* data, size_t len) {
  uint64_t h = 1469598103934665603ULL;
  for (size_t i = 0; i < len; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace exchange_peer
