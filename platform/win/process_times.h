// Another process as Win32 lets a program look at it: opened by its pid, its creation time
// read as a file time, and its memory read. Start times come from /proc; memory is read
// through /proc/PID/mem, whose access the kernel checks when it is opened (the same user or
// CAP_SYS_PTRACE, and the ptrace scope).
#pragma once

#include <cstddef>
#include <cstdint>

#include "wintypes.h"

struct jmb_process_handle;
using PROCESS_HANDLE = jmb_process_handle*;

constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr LONG ERROR_PARTIAL_COPY = 299;

// ERROR_INVALID_PARAMETER (87) when no process of that pid lives, as Win32 answers. With
// PROCESS_VM_READ the process's memory is opened too: ERROR_ACCESS_DENIED (5) when this
// process may not read it.
LONG OpenProcess(DWORD access, BOOL inherit, DWORD pid, PROCESS_HANDLE* result);
// The process's creation time (100-ns units since 1601, UTC); the exit, kernel and user
// times are given as 0 (each may be null). ERROR_INVALID_PARAMETER when the process has
// gone since it was opened (its pid now names another process, or none).
LONG GetProcessTimes(PROCESS_HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                     FILETIME* user);
// Reads size bytes at the address of a process opened with PROCESS_VM_READ; *read (may be
// null) the bytes read. ERROR_PARTIAL_COPY (299) when not all of them can be read.
LONG ReadProcessMemory(PROCESS_HANDLE process, uint64_t address, void* buffer, size_t size,
                       size_t* read);
LONG CloseHandle(PROCESS_HANDLE process);

namespace win {

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeEpochOffset = 116444736000000000ULL;

// Seconds since 1970 of a file time (negative before it), and the file time of such seconds.
int64_t file_time_to_unix(const FILETIME& time);
FILETIME unix_to_file_time(int64_t seconds);

// Seconds since 1970 of the boot (btime of /proc/stat), or -1.
int64_t boot_time_seconds();

// The start time of a live process in 100-ns units since 1970, or -1 when it does not live.
int64_t process_start_time(DWORD pid);

}  // namespace win
