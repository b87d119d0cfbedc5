// Rows that the exchange peer answers with, and their digest, shared by the peer and the
// tests so both sides know what a whole, in-order answer looks like.
#pragma once

#include <cstdint>
#include <vector>

namespace exchange_peer {

// numrow rows of lenrow bytes; every byte depends on its row and position.
inline std::vector<char> make_rows(int32_t numrow, int32_t lenrow) {
  std::vector<char> rows(static_cast<size_t>(numrow) * static_cast<size_t>(lenrow));
  for (int64_t r = 0; r < numrow; ++r)
    for (int64_t i = 0; i < lenrow; ++i)
      rows[static_cast<size_t>(r * lenrow + i)] = static_cast<char>('A' + (r * 7 + i) % 26);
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
