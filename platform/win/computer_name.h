// The computer's name, as Windows gives it to a program: COMPUTERNAME when it is set, else
// the host name up to its first dot.
#pragma once

#include "wintypes.h"

constexpr LONG ERROR_BUFFER_OVERFLOW = 111;

// Copies the name with its terminator into buffer (size: its length in characters, set to
// the name's length on success, or to the length needed with ERROR_BUFFER_OVERFLOW).
// ERROR_SUCCESS, ERROR_BUFFER_OVERFLOW, ERROR_INVALID_PARAMETER, or the system's error number
// when the host name cannot be read.
LONG GetComputerNameA(char* buffer, DWORD* size);
