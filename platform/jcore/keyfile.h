// Key files of the cipher functions: naming, reading and creating "<key_store>.key" files.
#pragma once

#include <cstddef>
#include <string>

namespace jcore {

constexpr size_t KEY_BYTES = 32;

// A key held in memory; wiped when it goes out of scope.
struct Key {
  unsigned char bytes[KEY_BYTES] = {};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key();
};

// True for a label that may name a key store or a key: 1 to 64 characters of letters, digits,
// "_", "-" and ".", not beginning with "." (so that it never leaves its directory).
bool valid_label(const char* label);

// Reads the key of key_store from KEYFILE_DIR. When expected_label is given, the file's key
// must carry that label. Returns a CPH_ result.
int read_key(const char* key_store, const char* expected_label, Key& key);

}  // namespace jcore
