// The version of a SQL Server instance of this machine, read from the settings store where
// the server's setup records it.
#pragma once

#include <cstddef>
#include <string>

namespace xa {

constexpr size_t kVersionBufferSize = 256;

// The instance's "CurrentVersion" into the caller's buffer of 256 bytes; empty when none is
// found.
void getMSSQLVersion(const char* instance_name, char* version);

// The machine's name as Windows gives it: COMPUTERNAME, else the short host name upper-cased.
std::string computer_name();

}  // namespace xa
