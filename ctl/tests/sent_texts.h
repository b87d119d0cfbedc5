// The SQL texts that the cursors of the delivered control files send, read as the start-up
// loads the files (kept apart from the recorded server's headers, which meet the ODBC ones).
#pragma once

#include <map>
#include <string>

// Cursor name to its text; empty after a failed load.
std::map<std::string, std::string> sent_sql_texts();
