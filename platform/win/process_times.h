// Another process as Win32 lets a program look at it: opened by its pid, and its creation
// time read as a file time. Start times come from /proc.
#pragma once

#include <cstdint>

#include "wintypes.h"

struct jmb_process_handle;
using PROCESS_HANDLE = jmb_process_handle*;

constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// ERROR_INVALID_PARAMETER (87) when no process of that pid lives, as Win32 answers.
LONG OpenProcess(DWORD access, BOOL inherit, DWORD pid, PROCESS_HANDLE* result);
// The process's creation time (100-ns units since 1601, UTC); the exit, kernel and user
// times are given as 0 (each may be null). ERROR_INVALID_PARAMETER when the process has
// gone since it was opened (its pid now names another process, or none).
LONG GetProcessTimes(PROCESS_HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                     FILETIME* user);
LONG CloseHandle(PROCESS_HANDLE process);

namespace win {

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeEpochOffset = 116444736000000000ULL;

// Seconds since 1970 of a file time (negative before it), and the file time of such seconds.
int64_t file_time_to_unix(const FILETIME& time);
FILETIME unix_to_file_time(int64_t seconds);

// The start time of a live process in 100-ns units since 1970, or -1 when it does not live.
int64_t process_start_time(DWORD pid);

}  // namespace win
