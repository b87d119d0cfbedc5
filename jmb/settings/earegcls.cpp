// CRegistry over the registry call layer. No locking: an object belongs to one thread.
#include "earegcls.h"

#include <string.h>
#include <strings.h>

#include <memory>
#include <new>

#include "jut.h"

namespace {

// Copies at most width-1 characters and always terminates.
void copy_bounded(char* dst, const char* src, size_t width) {
  if (width == 0) return;
  size_t n = src ? strnlen(src, width - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

// The parent of a path as an absolute path, in place: cut at the last backslash, then a
// backslash in front unless the rest already begins with one.
void up_key_absolute(char* path) {
  char* last = strrchr(path, '\\');
  if (!last) {
    strcpy(path, "\\");
    return;
  }
  *last = '\0';
  if (path[0] == '\\') return;
  size_t n = strlen(path);
  memmove(path + 1, path, n + 1);
  path[0] = '\\';
}

// Joins the current path and a relative path; false when the result does not fit.
bool join_path(const char* current, const char* path, char* out, size_t width) {
  size_t a = strlen(current), b = strlen(path);
  size_t need = (a ? a + 1 : 0) + b;
  if (need >= width) return false;
  if (a) {
    memcpy(out, current, a);
    out[a] = '\\';
    memcpy(out + a + 1, path, b + 1);
  } else {
    memcpy(out, path, b + 1);
  }
  return true;
}

// A misuse that the class reports instead of stopping the process.
void report_assertion(const char* text) {
  TRC1_RECORD(trc, "CRegistry::Open");
  if (TRC1_Sync(&trc) & (TRC1_ERROR | TRC1_DETAIL))
    TRC1_Printf(&trc, __LINE__, "Assertion failed: %s", text);
}

// True when `prefix` names the key `path` or one of its parents, case ignored.
bool is_key_or_parent(const char* prefix, const char* path) {
  size_t n = strlen(prefix);
  if (strncasecmp(prefix, path, n) != 0) return false;
  return path[n] == '\0' || path[n] == '\\';
}

}  // namespace

CRegistry::CRegistry(const char* machine, HKEY root, const char* path, int create)
    : path_{},
      class_name_{},
      current_(nullptr),
      root_(nullptr),
      machine_(nullptr),
      machine_name_{},
      attributes_set_(0),
      enumeration_(kEnumNone),
      from_end_(0),
      copy_(0),
      index_(0),
      last_call_{},
      last_result_(0),
      disposition_(0),
      last_operation_{},
      access_(KEY_READ),
      options_(0),
      security_(nullptr),
      shared_(nullptr) {
  reset(1);
  record_operation("Constructor");
  if (machine || root) Open(machine, root, path, create);
}

CRegistry::CRegistry(const CRegistry& other) : CRegistry() {
  copy_from(other);
  record_operation("Copy Constructor");
}

CRegistry& CRegistry::operator=(const CRegistry& other) {
  if (this == &other) return *this;
  // Keys this object opened itself would otherwise stay open for the life of the process.
  if (IsOpen()) Close();
  copy_from(other);
  record_operation("Operator =");
  return *this;
}

CRegistry::~CRegistry() {
  record_operation("Destructor");
  if (IsOpen()) Close();
}

void CRegistry::copy_from(const CRegistry& other) {
  attributes_set_ = other.attributes_set_;
  options_ = other.options_;
  access_ = other.access_;
  root_ = other.root_;
  current_ = other.current_;
  memcpy(last_call_, other.last_call_, sizeof last_call_);
  memcpy(path_, other.path_, sizeof path_);
  memcpy(machine_name_, other.machine_name_, sizeof machine_name_);
  memcpy(class_name_, other.class_name_, sizeof class_name_);
  memcpy(last_operation_, other.last_operation_, sizeof last_operation_);
  enumeration_ = kEnumNone;
  from_end_ = 0;
  index_ = 0;
  last_result_ = 0;
  disposition_ = 0;
  security_ = nullptr;
  copy_ = 1;
  shared_ = other.current_;
  machine_ = machine_name_[0] ? machine_name_ : nullptr;
}

void CRegistry::record_operation(const char* name) {
  copy_bounded(last_operation_, name, sizeof last_operation_);
}

void CRegistry::record_call(const char* name, LONG result) {
  copy_bounded(last_call_, name, sizeof last_call_);
  last_result_ = result;
}

void CRegistry::Init(int full) {
  record_operation("Init");
  reset(full);
}

void CRegistry::reset(int full) {
  current_ = nullptr;
  root_ = nullptr;
  shared_ = nullptr;
  machine_ = nullptr;
  machine_name_[0] = '\0';
  path_[0] = '\0';
  enumeration_ = kEnumNone;
  index_ = 0;
  from_end_ = 0;
  copy_ = 0;
  if (full) {
    attributes_set_ = 0;
    last_operation_[0] = '\0';
    last_call_[0] = '\0';
    last_result_ = 0;
  }
  if (!attributes_set_) {
    access_ = KEY_READ;
    options_ = 0;
    class_name_[0] = '\0';
    security_ = nullptr;
  }
}

int CRegistry::IsOpen() const { return current_ != nullptr; }

LONG CRegistry::open_key(HKEY parent, const char* subkey, int create, HKEY* result) {
  LONG rc;
  for (REGSAM extra : {REGSAM{0}, KEY_WOW64_32KEY}) {
    *result = nullptr;
    if (create) {
      rc = RegCreateKeyExA(parent, subkey, 0, nullptr, options_, access_ | extra, security_,
                           result, &disposition_);
      record_call("RegCreateKeyEx", rc);
    } else {
      rc = RegOpenKeyExA(parent, subkey, 0, access_ | extra, result);
      record_call("RegOpenKeyEx", rc);
    }
    if (rc == ERROR_SUCCESS) break;
  }
  return rc;
}

int CRegistry::Open(const char* machine, HKEY root, const char* path, int create) {
  record_operation("Open");
  if (IsOpen()) return kAlreadyOpen;
  if (copy_) return kCopy;
  HKEY key = nullptr;
  if (machine && *machine) {
    if (root == nullptr) root = HKEY_LOCAL_MACHINE;
    if (root != HKEY_USERS && root != HKEY_LOCAL_MACHINE) {
      report_assertion("(hKey==HKEY_USERS)||(hKey==HKEY_LOCAL_MACHINE)");
      return kBadArgument;
    }
    copy_bounded(machine_name_, machine, sizeof machine_name_);
    // The name as given: one cut to fit the member could name another machine.
    LONG rc = RegConnectRegistryA(machine, root, &key);
    record_call("RegConnectRegistry", rc);
    if (rc != ERROR_SUCCESS) {
      machine_name_[0] = '\0';
      return kSystemCall;
    }
    machine_ = machine_name_;
  } else {
    if (root == nullptr) root = HKEY_LOCAL_MACHINE;
    if (root != HKEY_LOCAL_MACHINE && root != HKEY_USERS && root != HKEY_CLASSES_ROOT &&
        root != HKEY_CURRENT_USER) {
      report_assertion(
          "(hKey==HKEY_LOCAL_MACHINE) || (hKey==HKEY_USERS) || (hKey==HKEY_CLASSES_ROOT) || "
          "(hKey==HKEY_CURRENT_USER)");
      return kBadArgument;
    }
    // An object left standing on no key would look open to every later operation.
    if (open_key(root, nullptr, 0, &key) != ERROR_SUCCESS) return kSystemCall;
  }
  current_ = key;
  root_ = key;
  path_[0] = '\0';
  if (path) return Position(path, create);
  return kOk;
}

void CRegistry::close_own_key(HKEY key) {
  if (key && key != root_ && key != shared_) record_call("RegCloseKey", RegCloseKey(key));
}

int CRegistry::Close() {
  record_operation("Close");
  if (!IsOpen()) return kNotOpen;
  if (copy_) {
    // Only a key the copy moved to is its own; the source's handles stay open.
    close_own_key(current_);
    reset(0);
    return kOk;
  }
  LONG rc = ERROR_SUCCESS;
  if (current_ != root_) rc = RegCloseKey(current_);
  record_call("RegCloseKey", rc);
  rc = RegCloseKey(root_);
  record_call("RegCloseKey", rc);
  reset(0);
  return rc == ERROR_SUCCESS ? kOk : kSystemCall;
}

int CRegistry::Position(const char* path, int create) {
  record_operation("Position");
  if (!IsOpen()) return kNoKey;
  if (!path || !*path) return kBadArgument;
  char given[kPathWidth + 1];
  // A path cut to fit would put the object on one key while it names another.
  if (strnlen(path, kPathWidth) >= kPathWidth) return kBadArgument;
  strcpy(given, path);
  if (strcmp(given, "..") == 0) {
    strcpy(given, path_);
    up_key_absolute(given);
  }
  char next[kPathWidth];
  HKEY parent;
  const char* subkey;
  if (given[0] == '\\') {
    parent = root_;
    subkey = given + 1;
    strcpy(next, subkey);
  } else {
    parent = current_;
    subkey = given;
    if (!join_path(path_, given, next, sizeof next)) return kBadArgument;
  }
  HKEY key = nullptr;
  if (open_key(parent, subkey, create, &key) != ERROR_SUCCESS) return kSystemCall;
  HKEY previous = current_;
  current_ = key;
  strcpy(path_, next);
  if (previous != key) close_own_key(previous);
  return last_result_ == ERROR_SUCCESS ? kOk : kSystemCall;
}

void CRegistry::UpKeyAbsolute(char* path) {
  record_operation("UpKeyAbsolute");
  if (path) up_key_absolute(path);
}

int CRegistry::PutValue(const char* name, const char* text) {
  record_operation("PutValue");
  if (!IsOpen()) return kNoKey;
  if (!text) return kBadArgument;
  LONG rc = RegSetValueExA(current_, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>(strlen(text) + 1));
  record_call("RegSetValueEx", rc);
  return rc == ERROR_SUCCESS ? kOk : kSystemCall;
}

int CRegistry::PutValue(const char* name, const void* data, DWORD type, DWORD size) {
  record_operation("PutValue");
  if (!IsOpen()) return kNoKey;
  LONG rc = RegSetValueExA(current_, name, 0, type, static_cast<const BYTE*>(data), size);
  record_call("RegSetValueEx", rc);
  return rc == ERROR_SUCCESS ? kOk : kSystemCall;
}

int CRegistry::GetValue(const char* name, void* data, DWORD* type, DWORD* size) {
  record_operation("GetValue");
  if (!IsOpen()) return kNoKey;
  LONG rc = RegQueryValueExA(current_, name, nullptr, type, static_cast<BYTE*>(data), size);
  record_call("RegQueryValueEx", rc);
  if (rc == ERROR_SUCCESS) return kOk;
  return rc == ERROR_FILE_NOT_FOUND ? kValueNotFound : kSystemCall;
}

int CRegistry::begin_enumeration(int kind, int from_end) {
  if (enumeration_ != kEnumNone) return kOk;
  from_end_ = from_end ? 1 : 0;
  index_ = 0;
  if (from_end_) {
    DWORD values = 0, subkeys = 0;
    LONG rc = RegQueryInfoKeyA(current_, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr);
    record_call("RegQueryInfoKey", rc);
    if (rc != ERROR_SUCCESS) {
      from_end_ = 0;
      return kSystemCall;
    }
    // With no items the index wraps round; the first read then ends the enumeration.
    index_ = (kind == kEnumValues ? values : subkeys) - 1;
  }
  enumeration_ = kind;
  return kOk;
}

int CRegistry::finish_enumeration(LONG rc) {
  // The index moves whatever the outcome, so one bad item never stops the walk.
  index_ = from_end_ ? index_ - 1 : index_ + 1;
  switch (rc) {
    case ERROR_SUCCESS:
      return kOk;
    case ERROR_MORE_DATA:
      return kMoreData;
    case ERROR_NO_MORE_ITEMS:
      enumeration_ = kEnumNone;
      from_end_ = 0;
      index_ = 0;
      return kNoMoreItems;
    default:
      return kSystemCall;
  }
}

int CRegistry::start_enumeration(const EnumKind& kind, int from_end, char* name,
                                 DWORD* name_size, void* extra, DWORD* extra_size) {
  record_operation(kind.operation);
  if (!IsOpen()) return kNoKey;
  if (enumeration_ != kEnumNone && enumeration_ != kind.kind) return kOtherEnumeration;
  if (int rc = begin_enumeration(kind.kind, from_end)) return rc;
  if (!name || !name_size || *name_size == 0) return kind.no_name_size;
  memset(name, 0, *name_size);
  if (extra) {
    if (!extra_size || *extra_size == 0) return kind.no_extra_size;
    memset(extra, 0, *extra_size);
  }
  return kProceed;
}

const CRegistry::EnumKind CRegistry::kValueEnumeration = {kEnumValues, "EnumVals",
                                                          kNoValueNameSize, kNoDataSize};
const CRegistry::EnumKind CRegistry::kKeyEnumeration = {kEnumKeys, "EnumKeys", kNoKeyNameSize,
                                                        kNoClassSize};

int CRegistry::EnumVals(char* name, DWORD* name_size, void* data, DWORD* data_size, DWORD* type,
                        DWORD* index, int from_end) {
  TRC1_RECORD(trc, "CRegistry::EnumVals");
  int start = start_enumeration(kValueEnumeration, from_end, name, name_size, data, data_size);
  if (start != kProceed) return start;
  DWORD read_at = index_;
  LONG rc = RegEnumValueA(current_, read_at, name, name_size, nullptr, type,
                          static_cast<BYTE*>(data), data_size);
  record_call("RegEnumValue", rc);
  if (index) *index = read_at;
  int result = finish_enumeration(rc);
  if (result == kMoreData && (TRC1_Sync(&trc) & (TRC1_ERROR | TRC1_DETAIL)))
    TRC1_Printf(&trc, __LINE__,
                "There is more data from registry entry but the buffer isn't big enough. "
                "dwEnumIndex = %d",
                static_cast<int>(index_));
  return result;
}

int CRegistry::EnumKeys(char* name, DWORD* name_size, char* cls, DWORD* cls_size,
                        FILETIME* last_write, DWORD* index, int from_end) {
  int start = start_enumeration(kKeyEnumeration, from_end, name, name_size, cls, cls_size);
  if (start != kProceed) return start;
  DWORD read_at = index_;
  LONG rc = RegEnumKeyExA(current_, read_at, name, name_size, nullptr, cls,
                          cls ? cls_size : nullptr, last_write);
  record_call("RegEnumKeyEx", rc);
  if (index) *index = read_at;
  return finish_enumeration(rc);
}

int CRegistry::QueryKey(char* key_name, DWORD* key_name_size, DWORD* values, DWORD* subkeys,
                        char* cls, DWORD* cls_size, DWORD* max_subkey_len, DWORD* max_class_len,
                        DWORD* max_value_name_len, DWORD* max_value_len, FILETIME* last_write,
                        DWORD* security_size) {
  record_operation("QueryKey");
  if (!IsOpen()) return kNoKey;
  if (key_name) {
    if (!key_name_size || *key_name_size == 0) return kNoKeyNameSize;
    DWORD given = *key_name_size;
    copy_bounded(key_name, path_, given);
    *key_name_size = static_cast<DWORD>(strlen(path_));
    if (given < static_cast<DWORD>(kPathWidth)) return kMoreData;
  }
  LONG rc = RegQueryInfoKeyA(current_, cls_size ? cls : nullptr, cls_size, nullptr, subkeys,
                             max_subkey_len, max_class_len, values, max_value_name_len,
                             max_value_len, security_size, last_write);
  record_call("RegQueryInfoKey", rc);
  if (rc == ERROR_SUCCESS) return kOk;
  return rc == ERROR_MORE_DATA ? kMoreData : kSystemCall;
}

int CRegistry::DeleteValue(const char* name) {
  record_operation("DeleteValue");
  if (!IsOpen()) return kNoKey;
  LONG rc = RegDeleteValueA(current_, name);
  record_call("RegDeleteValue", rc);
  if (rc == ERROR_SUCCESS) return kOk;
  return rc == ERROR_FILE_NOT_FOUND ? kValueNotFound : kSystemCall;
}

void CRegistry::attach_to_root(CRegistry& other) const {
  other.root_ = root_;
  other.current_ = root_;
  other.shared_ = root_;
  other.copy_ = 1;
  other.access_ = access_;
  other.options_ = options_;
  other.attributes_set_ = 1;
  memcpy(other.machine_name_, machine_name_, sizeof machine_name_);
  other.machine_ = other.machine_name_[0] ? other.machine_name_ : nullptr;
}

int CRegistry::key_exists(const char* path) const {
  if (!path || !*path) return 0;
  std::unique_ptr<CRegistry> probe(new (std::nothrow) CRegistry());
  if (!probe) return 0;
  attach_to_root(*probe);
  return probe->Position(path, 0) == kOk ? 1 : 0;
}

int CRegistry::KeyExists(const char* path) {
  record_operation("KeyExists");
  return key_exists(path);
}

int CRegistry::DeleteKey(const char* path, int keep) {
  record_operation("DeleteKey");
  // Refused rather than cut or emptied: a shortened path would delete another key.
  if (!path || !*path || strcmp(path, "\\") == 0) return kBadArgument;
  const bool absolute = path[0] == '\\';
  char full[kPathWidth];
  if (absolute) {
    if (strnlen(path + 1, kPathWidth - 1) > static_cast<size_t>(kPathWidth - 2))
      return kBadArgument;
    strcpy(full, path + 1);
  } else if (!join_path(path_, path, full, sizeof full)) {
    return kBadArgument;
  }
  // Empty elements are passed over, so a path of backslashes alone names the root itself.
  if (full[strspn(full, "\\")] == '\0') return kBadArgument;
  if (!key_exists(full)) return kKeyNotFound;

  std::unique_ptr<CRegistry> target(new (std::nothrow) CRegistry());
  if (!target) return kSystemCall;
  attach_to_root(*target);
  if (target->Position(full, 0) != kOk) return kSystemCall;
  DWORD values = 0, subkeys = 0;
  target->QueryKey(nullptr, nullptr, &values, &subkeys, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr);

  int result = kOk;
  DWORD left = subkeys;
  // From the end, so that deleting an item does not shift the ones still to come.
  for (DWORD round = 0; round < subkeys; ++round) {
    char name[kPathWidth];
    DWORD name_size = sizeof name;
    if (target->EnumKeys(name, &name_size, nullptr, nullptr, nullptr, nullptr, 1) != kOk)
      continue;
    int rc = target->DeleteKey(name, keep);
    if (rc == kOk)
      --left;
    else if (rc != kKeyKept)
      result = rc;
  }
  if (result != kOk) return result;
  if (left > 0 || (keep && values > 0)) return kKeyKept;

  // The target's own handle on the doomed key is let go before the key goes.
  target->Position("\\", 0);
  LONG rc = absolute ? RegDeleteKeyA(root_, full) : RegDeleteKeyA(current_, path);
  record_call("RegDeleteKey", rc);
  if (rc == ERROR_FILE_NOT_FOUND) return kKeyNotFound;
  if (rc != ERROR_SUCCESS) return kSystemCall;

  if (path_[0] && is_key_or_parent(full, path_) && !key_exists(path_)) {
    char parent[kPathWidth + 1];
    strcpy(parent, full);
    up_key_absolute(parent);
    int moved = Position(parent, 0);
    return moved == kOk ? kMovedToParent : moved;
  }
  return kOk;
}

int CRegistry::NotifyChange(int subtree, HANDLE event, DWORD filter) {
  record_operation("NotifyChange");
  if (!IsOpen()) {
    record_call("RegNotifyChangeKeyValue", ERROR_INVALID_HANDLE);
    return kInvalidHandle;
  }
  LONG rc = RegNotifyChangeKeyValue(current_, subtree ? 1 : 0, filter, event, event ? 1 : 0);
  record_call("RegNotifyChangeKeyValue", rc);
  if (rc == ERROR_SUCCESS) return kOk;
  return rc == ERROR_INVALID_HANDLE ? kInvalidHandle : kSystemCall;
}

int CRegistry::Attributes(REGSAM access, DWORD options, LPSECURITY_ATTRIBUTES security,
                          const char* cls) {
  record_operation("Attributes");
  int changed = 0;
  int result = kOk;
  access_ = access;
  if (access != KEY_ALL_ACCESS) changed = 1;
  options_ = options;
  if (options != 0) changed = 1;
  if (security) result = kNoSecurity;
  if (cls) {
    copy_bounded(class_name_, cls, sizeof class_name_);
    changed = 1;
  }
  attributes_set_ = changed;
  return result;
}

LONG CRegistry::QueryError(char* call_name) {
  record_operation("QueryError");
  if (call_name) strcpy(call_name, last_call_);
  return last_result_;
}

int CRegistry::Status(int* open, char* operation, DWORD operation_size, char* path,
                      DWORD path_size, char* call, DWORD call_size, LONG* result, char* machine,
                      DWORD machine_size) {
  char before[kNameWidth];
  memcpy(before, last_operation_, sizeof before);
  record_operation("Status");
  int rc = kOk;
  auto give = [&rc](char* buffer, DWORD size, const char* text) {
    if (!buffer) return;
    if (size == 0) {
      rc = kMoreData;
      return;
    }
    if (strlen(text) + 1 > size) rc = kMoreData;
    copy_bounded(buffer, text, size);
  };
  if (open) *open = IsOpen();
  give(operation, operation_size, before);
  give(path, path_size, path_);
  give(call, call_size, last_call_);
  give(machine, machine_size, machine_name_);
  if (result) *result = last_result_;
  return rc;
}

void CRegistry::Report() { record_operation("Report"); }
