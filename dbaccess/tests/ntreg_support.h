// What the counter reader's tests share: a fixture provider from a text, a message log in the
// scratch directory, title files, and a fixture of SQL Server's default instance.
#pragma once

#include <string>

#include "jmbntreg.h"

namespace ntreg_test {

// Writes the fixture text into the scratch directory and makes it this process's
// performance data (JSV_PERF_SOURCE=file:...).
void use_fixture(const std::string& text);

// Messages go to a file of the scratch directory from here on.
void open_log();
// Everything logged so far.
std::string log_text();

// Writes a file of the scratch directory; returns its path.
std::string write_scratch(const std::string& name, const std::string& text);
// The path as the reader holds it.
std::u16string wide(const std::string& text);
std::string narrow(std::u16string_view text);

// SQL Server's default instance: the buffer manager (2000; two 4-byte counters and an 8-byte
// one), locks (2010; instances "_Total" and "Page"), SQL Server Agent's jobs (20000), and
// the operating system's "System" (2, outside both ranges).
std::string sql_server_fixture();

// The entry of a key, or a failed test.
const tdsTitle2NameEntry& entry(const char16_t* key);

}  // namespace ntreg_test
