// Rows that the exchange peer answers with, and their digest, shared by the peer and the
// tests so both sides know what a whole, in-order answer looks like.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace exchange_peer {

// Writes numrow rows of lenrow bytes to out; every byte depends on its row and position:
// byte i of row r is 'A' + (r * 7 + i) % 26. Each row is a window of one long alphabet run,
// so rows are copied whole instead of made byte by byte: a sender can build a large answer
// afresh for every request.
inline void fill_rows(char* out, int32_t numrow, int32_t lenrow) {
  if (numrow <= 0 || lenrow <= 0) return;
  std::string run(static_cast<size_t>(lenrow) + 26, '\0');
  for (size_t k = 0; k < run.size(); ++k) run[k] = static_cast<char>('A' + k % 26);
  for (int64_t r = 0; r < numrow; ++r)
    memcpy(out + r * lenrow, run.data() + (r * 7) % 26, static_cast<size_t>(lenrow));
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
