// The calling thread's last Win32 error, the system's description of a Win32 result number,
// and the computer's own name, which decides whether a machine name means this machine.
#pragma once

#include <string>
#include <string_view>

#include "wintypes.h"

DWORD GetLastError();
void SetLastError(DWORD code);

namespace win {

// The description FormatMessage gives for a result number in the user's default language
// (English here), without the line end; "" for a number the table does not hold.
const char* error_text(DWORD code);

// This computer's name: COMPUTERNAME when set, else the host name up to its first ".".
std::string computer_name();

// True for a machine name that means this machine: none or empty, or the computer's name in
// any case, with or without leading backslashes.
bool is_local_machine(std::string_view name);

}  // namespace win
