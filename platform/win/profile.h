// The profile calls over ini files: one section of a file read as a list of entries, or
// replaced (appended when the file has none of that name).
#pragma once

#include "wintypes.h"

// Copies the lines of section `app_name` (names compare without case) into `returned`: each
// line trimmed, blank lines left out, each ended by a zero byte, one more zero byte after the
// last. Returns the characters copied without the final zero byte; when they do not fit, as
// many as fit, two zero bytes, and size - 2. A missing file or section gives 0.
DWORD GetPrivateProfileSectionA(const char* app_name, char* returned, DWORD size,
                                const char* file_name);

// Replaces the lines of section `app_name` by the entries of `entries` (texts ended by a zero
// byte, one more zero byte after the last), or, when the file has no such section, appends
// "[app_name]" and the entries at its end; null entries remove the section. Lines written end
// with CR LF. The file is replaced whole, so a failure leaves it as it was. Non-zero on
// success.
BOOL WritePrivateProfileSectionA(const char* app_name, const char* entries, const char* file_name);
