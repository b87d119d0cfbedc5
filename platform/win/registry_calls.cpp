// The Win32-shaped registry calls over the settings store: the table of live key handles,
// access rights, buffer sizes and the Win32 result of every case.
#include <pthread.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "jut.h"
#include "registry_store.h"
#include "win32_errors.h"
#include "winreg.h"

using regstore::KeyId;
using regstore::Txn;

namespace {

constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kAllRights = KEY_ALL_ACCESS;

// How long a waiting change notification sleeps between looks at the store.
constexpr auto kNotifyPoll = std::chrono::milliseconds(50);

struct OpenKey {
  KeyId id = 0;
  REGSAM rights = 0;
};

struct Predefined {
  HKEY handle;
  KeyId id;
};
const Predefined kPredefined[] = {
    {HKEY_CLASSES_ROOT, regstore::kClassesRoot},
    {HKEY_CURRENT_USER, regstore::kCurrentUser},
    {HKEY_LOCAL_MACHINE, regstore::kLocalMachine},
    {HKEY_USERS, regstore::kUsers},
};

// Handle values are never reused, so a closed or made-up handle stays invalid (6) and is
// looked up, never dereferenced.
struct HandleTable {
  std::mutex mu;
  std::unordered_map<uintptr_t, OpenKey> keys;
  uintptr_t next = 0x10000;
};

HandleTable& handles() {
  static HandleTable* t = [] {
    auto* made = new HandleTable;
    pthread_atfork([] { handles().mu.lock(); }, [] { handles().mu.unlock(); },
                   [] { handles().mu.unlock(); });
    return made;
  }();
  return *t;
}

REGSAM effective_rights(REGSAM sam) {
  REGSAM r = sam & kAllRights;
  if (sam & kGenericRead) r |= KEY_READ;
  if (sam & kGenericWrite) r |= KEY_WRITE;
  if (sam & (kGenericAll | kMaximumAllowed)) r |= kAllRights;
  return r;
}

LONG resolve(HKEY key, OpenKey* out) {
  for (const auto& p : kPredefined) {
    if (p.handle == key) {
      *out = {p.id, kAllRights};
      return ERROR_SUCCESS;
    }
  }
  HandleTable& t = handles();
  std::lock_guard<std::mutex> g(t.mu);
  auto it = t.keys.find(reinterpret_cast<uintptr_t>(key));
  if (it == t.keys.end()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

HKEY new_handle(KeyId id, REGSAM sam) {
  HandleTable& t = handles();
  std::lock_guard<std::mutex> g(t.mu);
  uintptr_t h = t.next;
  t.next += 16;
  t.keys[h] = {id, effective_rights(sam)};
  return reinterpret_cast<HKEY>(h);
}

// Resolves the handle, checks the rights it was opened with and opens a transaction on
// a key that still exists.
struct Call {
  OpenKey key;
  std::optional<Txn> txn;
  LONG result = 0;

  Call(HKEY handle, REGSAM needed, Txn::Mode mode) {
    result = resolve(handle, &key);
    if (result) return;
    if ((key.rights & needed) != needed) {
      result = ERROR_ACCESS_DENIED;
      return;
    }
    txn.emplace(mode);
    result = txn->result();
    if (result == 0) result = txn->key_alive(key.id);
  }
  Txn& t() { return *txn; }
};

FILETIME to_filetime(int64_t v) {
  return {static_cast<DWORD>(v & 0xffffffff), static_cast<DWORD>(static_cast<uint64_t>(v) >> 32)};
}

std::string_view text_or_empty(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// Copies a name with its terminator into a buffer of *size characters: 234 when it does not
// fit (the buffer and its size are left alone), else the size becomes the name's length.
LONG put_name(const std::string& name, char* buf, DWORD* size) {
  if (*size < name.size() + 1) return ERROR_MORE_DATA;
  memcpy(buf, name.data(), name.size());
  buf[name.size()] = '\0';
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Value data as the system hands it out: a null buffer asks for the size only; a short one
// gets 234 and the size needed.
LONG put_data(const std::string& data, BYTE* buf, DWORD* size) {
  if (!size) return buf ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(data.size());
  if (buf && *size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (buf && need) memcpy(buf, data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

LONG open_or_create(HKEY key, const char* subkey, REGSAM sam, bool create, HKEY* result,
                    DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  KeyId id = 0;
  bool created = false;
  {
    Call c(key, 0, create ? Txn::kWrite : Txn::kRead);
    if (c.result) return c.result;
    LONG rc;
    if (create) {
      // Opening what exists needs no right on the parent; making a key below it does.
      rc = c.t().create(c.key.id, text_or_empty(subkey), c.key.rights & KEY_CREATE_SUB_KEY,
                        &id, &created);
      if (rc == 0) rc = c.t().commit();
    } else {
      rc = c.t().find(c.key.id, text_or_empty(subkey), &id);
    }
    if (rc) return rc;
  }
  // The handle table's lock is never taken inside a transaction (see the fork handlers).
  *result = new_handle(id, sam);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegConnectRegistryA(const char* machine, HKEY root, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  if (!win::is_local_machine(text_or_empty(machine))) return ERROR_BAD_NETPATH;
  for (const auto& p : kPredefined) {
    if (p.handle == root) {
      *result = new_handle(p.id, kAllRights);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_INVALID_HANDLE;
}

LONG RegOpenKeyExA(HKEY key, const char* subkey, DWORD, REGSAM sam, HKEY* result) {
  return open_or_create(key, subkey, sam, false, result, nullptr);
}

LONG RegCreateKeyExA(HKEY key, const char* subkey, DWORD, char*, DWORD, REGSAM sam,
                     LPSECURITY_ATTRIBUTES, HKEY* result, DWORD* disposition) {
  return open_or_create(key, subkey, sam, true, result, disposition);
}

LONG RegCloseKey(HKEY key) {
  for (const auto& p : kPredefined)
    if (p.handle == key) return ERROR_SUCCESS;
  if (key == HKEY_PERFORMANCE_DATA) return ERROR_SUCCESS;
  HandleTable& t = handles();
  std::lock_guard<std::mutex> g(t.mu);
  return t.keys.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data,
                    DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  Call c(key, KEY_SET_VALUE, Txn::kWrite);
  if (c.result) return c.result;
  std::string_view bytes(reinterpret_cast<const char*>(data), data ? size : 0);
  LONG rc = c.t().set_value(c.key.id, text_or_empty(name), type, bytes);
  return rc ? rc : c.t().commit();
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data,
                      DWORD* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  Call c(key, KEY_QUERY_VALUE, Txn::kRead);
  if (c.result) return c.result;
  regstore::Value v;
  if (LONG rc = c.t().get_value(c.key.id, text_or_empty(name), &v)) return rc;
  if (type) *type = v.type;
  return put_data(v.data, data, size);
}

LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* name_size, DWORD*, DWORD* type,
                   BYTE* data, DWORD* data_size) {
  if (!name || !name_size) return ERROR_INVALID_PARAMETER;
  if (data && !data_size) return ERROR_INVALID_PARAMETER;
  Call c(key, KEY_QUERY_VALUE, Txn::kRead);
  if (c.result) return c.result;
  regstore::Value v;
  if (LONG rc = c.t().value_at(c.key.id, index, &v)) return rc;
  if (type) *type = v.type;
  LONG name_rc = put_name(v.name, name, name_size);
  LONG data_rc = put_data(v.data, data, data_size);
  return name_rc ? name_rc : data_rc;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* name_size, DWORD*, char* cls,
                   DWORD* cls_size, FILETIME* last_write) {
  if (!name || !name_size) return ERROR_INVALID_PARAMETER;
  if (cls && !cls_size) return ERROR_INVALID_PARAMETER;
  Call c(key, KEY_ENUMERATE_SUB_KEYS, Txn::kRead);
  if (c.result) return c.result;
  regstore::SubKey sub;
  if (LONG rc = c.t().subkey_at(c.key.id, index, &sub)) return rc;
  if (LONG rc = put_name(sub.name, name, name_size)) return rc;
  // The store keeps no class names: every class is empty.
  if (cls && *cls_size > 0) cls[0] = '\0';
  if (cls_size) *cls_size = 0;
  if (last_write) *last_write = to_filetime(sub.written);
  return ERROR_SUCCESS;
}

LONG RegQueryInfoKeyA(HKEY key, char* cls, DWORD* cls_size, DWORD*, DWORD* subkeys,
                      DWORD* max_subkey_len, DWORD* max_class_len, DWORD* values,
                      DWORD* max_value_name_len, DWORD* max_value_len, DWORD* security_size,
                      FILETIME* last_write) {
  if (cls && !cls_size) return ERROR_INVALID_PARAMETER;
  Call c(key, KEY_QUERY_VALUE, Txn::kRead);
  if (c.result) return c.result;
  regstore::KeyInfo info;
  if (LONG rc = c.t().info(c.key.id, &info)) return rc;
  if (subkeys) *subkeys = info.subkeys;
  if (max_subkey_len) *max_subkey_len = info.max_subkey_len;
  if (max_class_len) *max_class_len = 0;
  if (values) *values = info.values;
  if (max_value_name_len) *max_value_name_len = info.max_value_name_len;
  if (max_value_len) *max_value_len = info.max_value_len;
  if (security_size) *security_size = 0;
  if (last_write) *last_write = to_filetime(info.written);
  if (cls && *cls_size == 0) return ERROR_MORE_DATA;
  if (cls) cls[0] = '\0';
  if (cls_size) *cls_size = 0;
  return ERROR_SUCCESS;
}

LONG RegDeleteValueA(HKEY key, const char* name) {
  Call c(key, KEY_SET_VALUE, Txn::kWrite);
  if (c.result) return c.result;
  LONG rc = c.t().delete_value(c.key.id, text_or_empty(name));
  return rc ? rc : c.t().commit();
}

LONG RegDeleteKeyA(HKEY key, const char* subkey) {
  if (!subkey) return ERROR_INVALID_PARAMETER;
  Call c(key, 0, Txn::kWrite);
  if (c.result) return c.result;
  KeyId id = 0;
  LONG rc = c.t().find(c.key.id, subkey, &id);
  if (rc == 0) rc = c.t().delete_key(id);
  return rc ? rc : c.t().commit();
}

LONG RegNotifyChangeKeyValue(HKEY key, BOOL subtree, DWORD filter, HANDLE event, BOOL async) {
  // Signalling an event from here needs the event objects of the process layer, which the
  // store does not have: only the waiting form is offered.
  if (async || event) return ERROR_INVALID_PARAMETER;
  bool names = filter & REG_NOTIFY_CHANGE_NAME;
  bool values = filter & REG_NOTIFY_CHANGE_LAST_SET;
  int64_t start = 0, seen = 0;
  {
    Call c(key, KEY_NOTIFY, Txn::kRead);
    if (c.result) return c.result;
    if (LONG rc = c.t().sequence(&start)) return rc;
  }
  seen = start;
  // The store is shared with other processes, which cannot wake us: look at the change
  // sequence at short intervals and at the key's own stamps only when it moved.
  for (;;) {
    std::this_thread::sleep_for(kNotifyPoll);
    Call c(key, KEY_NOTIFY, Txn::kRead);
    if (c.result == ERROR_KEY_DELETED) return ERROR_SUCCESS;
    if (c.result) return c.result;
    int64_t now = 0;
    if (LONG rc = c.t().sequence(&now)) return rc;
    if (now == seen) continue;
    seen = now;
    int64_t name_stamp = 0, value_stamp = 0;
    LONG rc = c.t().stamps(c.key.id, subtree, &name_stamp, &value_stamp);
    if (rc == ERROR_KEY_DELETED) return ERROR_SUCCESS;
    if (rc) return rc;
    if ((names && name_stamp > start) || (values && value_stamp > start)) return ERROR_SUCCESS;
  }
}

DWORD ExpandEnvironmentStringsA(const char* src, char* dst, DWORD size) {
  if (!src) return 0;
  std::string out = jut::expand_env(src);
  DWORD need = static_cast<DWORD>(out.size() + 1);
  if (dst && size >= need) memcpy(dst, out.c_str(), need);
  return need;
}
