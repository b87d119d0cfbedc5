// The installation entry of the monitored instance: where its Setup key keeps "SQLPath".
#pragma once

#include <string>

// Reads "SQLPath" (any case) of the instance's Setup key under the local machine, opened
// plain and then in the 64-bit view: 0 found (its text in *home), -1 key not opened, -2 no
// such value.
int get_database_home(std::string* home, const std::string& server_name, bool named);
