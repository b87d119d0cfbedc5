// The system's texts of Win32 result numbers, in US English, as a program shows them after
// "Error Message: ".
#pragma once

#include <string>

#include "wintypes.h"

constexpr LONG ERROR_HANDLE_EOF = 38;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;

namespace win {

// The text of a result number without a line end; "Error <number>." for a number the
// system has no text for.
std::string system_error_text(DWORD code);

}  // namespace win
