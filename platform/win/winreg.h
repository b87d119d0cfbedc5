// The registry call layer: Win32-shaped calls over the settings store (one SQLite database,
// ${JMB_REGISTRY_ROOT:-/var/lib/jmb}/registry.db). Names of keys and values keep their case
// and compare without it; values keep their type, raw bytes and insertion order.
#pragma once

#include <cstdint>

#include "wintypes.h"

struct jmb_hkey;
using HKEY = jmb_hkey*;

// Predefined root keys.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t{0x80000000});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(uintptr_t{0x80000003});
inline HKEY const HKEY_PERFORMANCE_DATA = reinterpret_cast<HKEY>(uintptr_t{0x80000004});

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Access rights. A key opened without KEY_SET_VALUE refuses value writes with 5, one opened
// without KEY_CREATE_SUB_KEY refuses creating subkeys below it with 5.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Dispositions of RegCreateKeyExA.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Change filters of RegNotifyChangeKeyValue.
constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x1;
constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;
constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x4;
constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x8;

// Local machine (null, empty, this host's name with or without leading backslashes, any
// case) gives a handle on that root of the local store; any other machine gives 53.
LONG RegConnectRegistryA(const char* machine, HKEY root, HKEY* result);
LONG RegOpenKeyExA(HKEY key, const char* subkey, DWORD options, REGSAM sam, HKEY* result);
LONG RegCreateKeyExA(HKEY key, const char* subkey, DWORD reserved, char* cls, DWORD options,
                     REGSAM sam, LPSECURITY_ATTRIBUTES sa, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size);
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* name_size, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* data_size);
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* name_size, DWORD* reserved,
                   char* cls, DWORD* cls_size, FILETIME* last_write);
LONG RegQueryInfoKeyA(HKEY key, char* cls, DWORD* cls_size, DWORD* reserved, DWORD* subkeys,
                      DWORD* max_subkey_len, DWORD* max_class_len, DWORD* values,
                      DWORD* max_value_name_len, DWORD* max_value_len, DWORD* security_size,
                      FILETIME* last_write);
LONG RegDeleteValueA(HKEY key, const char* name);
// Deletes a key that has no subkeys (5 when it has some).
LONG RegDeleteKeyA(HKEY key, const char* subkey);
// Returns when a change named by the filter happens to the key (or, with `subtree`, below
// it), made by this or any other process, or when the key is deleted. The store has no event
// objects to signal, so the asynchronous form (an event, or `async` set) gives 87.
LONG RegNotifyChangeKeyValue(HKEY key, BOOL subtree, DWORD filter, HANDLE event, BOOL async);

// Expands %NAME% references against the environment into the buffer; returns the length
// needed including the terminator (0 on failure), as the system call does.
DWORD ExpandEnvironmentStringsA(const char* src, char* dst, DWORD size);
