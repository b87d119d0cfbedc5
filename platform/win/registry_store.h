// The settings store under the registry call layer and jmbreg: keys and values in one SQLite
// database shared by every process of the machine, each change in one transaction.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "wintypes.h"

namespace regstore {

using KeyId = int64_t;

// The four roots live in the store as keys without parent, with these fixed ids.
constexpr KeyId kClassesRoot = 1;
constexpr KeyId kCurrentUser = 2;
constexpr KeyId kLocalMachine = 3;
constexpr KeyId kUsers = 4;

// Results besides the usual Win32 ones: the store file cannot be read or written.
constexpr LONG kStoreIoFailed = 1016;

// The longest key name (one path element) and value name the store accepts.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

struct Value {
  std::string name;  // as first written: case kept
  DWORD type = 0;
  std::string data;  // raw bytes
};

struct SubKey {
  KeyId id = 0;
  std::string name;
  int64_t written = 0;  // FILETIME units (100 ns since 1601)
};

struct KeyInfo {
  DWORD subkeys = 0;
  DWORD max_subkey_len = 0;
  DWORD values = 0;
  DWORD max_value_name_len = 0;
  DWORD max_value_len = 0;
  int64_t written = 0;
};

// Root key id from its name: HKEY_LOCAL_MACHINE or HKLM, HKEY_USERS or HKU, HKEY_CLASSES_ROOT
// or HKCR, HKEY_CURRENT_USER or HKCU (any case); 0 for anything else.
KeyId root_by_name(std::string_view name);
// The full name of a root id ("HKEY_LOCAL_MACHINE"); empty for a non-root.
std::string_view root_name(KeyId root);

// Path of the database file: ${JMB_REGISTRY_ROOT:-/var/lib/jmb}/registry.db.
std::string database_path();

// One transaction on the store, holding the process's store lock for its life. A write
// transaction takes the database's write lock at once, so two writers never deadlock on an
// upgrade; a read transaction sees one consistent state however many statements it runs.
// A lock held by another process is waited for; only one held for 10 s fails the call.
// Not committed before destruction means rolled back.
class Txn {
 public:
  enum Mode { kRead, kWrite };
  explicit Txn(Mode mode);
  ~Txn();
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;

  // 0 when the store is open and the transaction began; else the Win32 result to give.
  LONG result() const { return result_; }
  // Commits; a write is in the database file itself when this returns.
  LONG commit();
  // Why the store failed this transaction, when it can say more than the result: it could
  // not be opened ("cannot be opened: it is a symbolic link") or "stayed locked by another
  // process for 10 s". Else empty.
  std::string problem() const;

  // 0 when the key exists, 1018 when it was deleted.
  LONG key_alive(KeyId id);
  // Walks a backslash-separated path below `base` (empty elements are passed over).
  // 0 and the key, or 2.
  LONG find(KeyId base, std::string_view path, KeyId* out);
  // As find, creating the missing elements when `may_create`; 5 when one is missing and
  // creation is not allowed. *created tells whether the last element was made.
  LONG create(KeyId base, std::string_view path, bool may_create, KeyId* out, bool* created);
  LONG info(KeyId id, KeyInfo* out);
  // Subkeys in name order (case ignored), values in insertion order; 259 past the end.
  LONG subkey_at(KeyId id, DWORD index, SubKey* out);
  LONG value_at(KeyId id, DWORD index, Value* out);
  LONG subkeys(KeyId id, std::vector<SubKey>* out);
  LONG values(KeyId id, std::vector<Value>* out);
  LONG get_value(KeyId id, std::string_view name, Value* out);
  // Rewrites an existing value in place (position and name case kept) or appends a new one.
  LONG set_value(KeyId id, std::string_view name, DWORD type, std::string_view data);
  LONG delete_value(KeyId id, std::string_view name);
  // Deletes a key without subkeys (5 when it has some, or when it is a root).
  LONG delete_key(KeyId id);
  // Deletes a key with its whole subtree (5 for a root).
  LONG delete_tree(KeyId id);
  // The key's full path from its root ("HKEY_LOCAL_MACHINE\SOFTWARE\...").
  LONG path_of(KeyId id, std::string* out);

  // Change stamps for waiting on changes: the highest sequence number of a subkey added or
  // removed (names) and of a value written or deleted (values), for the key alone or its
  // whole subtree.
  LONG stamps(KeyId id, bool subtree, int64_t* names, int64_t* values);
  // The store's change sequence: it grows with every committed change.
  LONG sequence(int64_t* out);

 private:
  LONG touch(KeyId id, bool names);
  int64_t next_seq();

  std::unique_lock<std::mutex> lock_;
  LONG result_ = 0;
  bool open_ = false;
  bool write_ = false;
  int64_t seq_ = 0;
};

namespace detail {
// Seam for tests: closes this process's connection, so that the next call opens the store
// again (and reads JMB_REGISTRY_ROOT again).
void close_store();
}  // namespace detail

}  // namespace regstore
