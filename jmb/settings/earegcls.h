// CRegistry: the family's object over one open key of the settings store, local or remote.
// It remembers the path it stands on, moves, reads, writes, enumerates and deletes, and keeps
// the name and result of its last operation and of its last system call for the caller.
#pragma once

#include "winreg.h"

class CRegistry {
 public:
  // Result codes of the operations.
  enum {
    kOk = 0,
    kAlreadyOpen = 1,
    kNotOpen = 2,
    kNoKey = 3,
    kMoreData = 4,
    kBadArgument = 5,
    kKeyNotFound = 6,
    kValueNotFound = 7,
    kSystemCall = 8,
    kNoMoreItems = 9,
    kOtherEnumeration = 10,
    kNoValueNameSize = 11,
    kNoDataSize = 12,
    kNoKeyNameSize = 13,
    kNoClassSize = 14,
    kCopy = 15,
    kInvalidHandle = 16,
    kKeyKept = 17,
    kMovedToParent = 18,
    kNoSecurity = 999,
  };

  // Widths of the members that hold texts, terminator included.
  static constexpr int kPathWidth = 1024;
  static constexpr int kClassWidth = 512;
  static constexpr int kMachineWidth = 32;
  static constexpr int kNameWidth = 24;

  // With a machine or a root (either non-null) the object opens at once; `IsOpen` and
  // `Status` tell the outcome.
  explicit CRegistry(const char* machine = nullptr, HKEY root = nullptr,
                     const char* path = nullptr, int create = 0);
  // A copy shares the source's key handles and never closes them: the source must outlive it.
  CRegistry(const CRegistry& other);
  CRegistry& operator=(const CRegistry& other);
  virtual ~CRegistry();

  void Init(int full);
  int Open(const char* machine, HKEY root, const char* path, int create);
  int Close();
  // Absolute paths begin with a backslash and lie below the root key; ".." is the parent.
  int Position(const char* path, int create);
  // Rewrites the path in place into the absolute path of its parent (A\B\C -> \A\B,
  // A -> \). The buffer must hold at least two characters.
  void UpKeyAbsolute(char* path);
  // Stores the text as REG_EXPAND_SZ, its terminator counted in the size.
  int PutValue(const char* name, const char* text);
  int PutValue(const char* name, const void* data, DWORD type, DWORD size);
  int GetValue(const char* name, void* data, DWORD* type, DWORD* size);
  int EnumVals(char* name, DWORD* name_size, void* data, DWORD* data_size, DWORD* type,
               DWORD* index, int from_end);
  int EnumKeys(char* name, DWORD* name_size, char* cls, DWORD* cls_size, FILETIME* last_write,
               DWORD* index, int from_end);
  int QueryKey(char* key_name, DWORD* key_name_size, DWORD* values, DWORD* subkeys, char* cls,
               DWORD* cls_size, DWORD* max_subkey_len, DWORD* max_class_len,
               DWORD* max_value_name_len, DWORD* max_value_len, FILETIME* last_write,
               DWORD* security_size);
  int DeleteValue(const char* name);
  // Deletes the key and its subkeys; with `keep` set, keys that hold values stay (17).
  int DeleteKey(const char* path, int keep);
  int NotifyChange(int subtree, HANDLE event, DWORD filter);
  // 1 when the key below the root exists, else 0.
  int KeyExists(const char* path);
  int Attributes(REGSAM access, DWORD options, LPSECURITY_ATTRIBUTES security, const char* cls);
  LONG QueryError(char* call_name);
  int Status(int* open, char* operation, DWORD operation_size, char* path, DWORD path_size,
             char* call, DWORD call_size, LONG* result, char* machine, DWORD machine_size);
  void Report();
  int IsOpen() const;

 private:
  enum { kEnumNone = 0, kEnumValues = 1, kEnumKeys = 2 };

  void record_operation(const char* name);
  void record_call(const char* name, LONG result);
  // Opens (or creates) `subkey` below `parent` with the access mask, once more with the
  // 32-bit view flag on failure, recording the call.
  LONG open_key(HKEY parent, const char* subkey, int create, HKEY* result);
  // What the two enumerations differ in.
  struct EnumKind {
    int kind;
    const char* operation;
    int no_name_size;   // result for a missing name size
    int no_extra_size;  // result for a data or class buffer without a size
  };
  static const EnumKind kValueEnumeration;
  static const EnumKind kKeyEnumeration;
  static constexpr int kProceed = -1;
  // Checks and opening shared by EnumVals and EnumKeys: kProceed to read, else the result.
  int start_enumeration(const EnumKind& kind, int from_end, char* name, DWORD* name_size,
                        void* extra, DWORD* extra_size);
  // Begins an enumeration when none runs; 0, or 8 when the item count cannot be had.
  int begin_enumeration(int kind, int from_end);
  // Moves the enumeration on after a read and maps the system's result.
  int finish_enumeration(LONG rc);
  void copy_from(const CRegistry& other);
  // Init without recording it, for the operations that reset the object on their way.
  void reset(int full);
  // Points a fresh object at this object's root, sharing the handle, for KeyExists and
  // DeleteKey: a remote root cannot be opened a second time by its predefined name.
  void attach_to_root(CRegistry& other) const;
  int key_exists(const char* path) const;
  void close_own_key(HKEY key);

  char path_[kPathWidth];
  char class_name_[kClassWidth];
  HKEY current_;
  HKEY root_;
  const char* machine_;
  char machine_name_[kMachineWidth];
  int attributes_set_;
  int enumeration_;
  int from_end_;
  int copy_;
  DWORD index_;
  char last_call_[kNameWidth];
  LONG last_result_;
  DWORD disposition_;
  char last_operation_[kNameWidth];
  REGSAM access_;
  DWORD options_;
  LPSECURITY_ATTRIBUTES security_;
  // In a copy, the source's key that it stood on when made: shared, so never closed here.
  HKEY shared_;
};
