// Names and values placed into statement texts: identifiers between double quotes and
// literals between single quotes with their quotes doubled, and printf-formed statements.
#pragma once

#include <string>

namespace sqlreq {

// "name" with each double quote doubled.
std::string sql_identifier(const std::string& name);
// The text with each single quote doubled, for use between single quotes.
std::string sql_literal(const std::string& text);
// A name from the server as a Unicode literal, N'...' with each single quote doubled: a literal
// without the N prefix is first taken into the server's code page, which loses the letters it
// lacks (a Cyrillic name on a server of a Latin collation) and then names nothing.
std::string sql_name_literal(const std::string& name);
// " with (nolock)" when COLL_DBCC_NO_LOCK reads as the number 1, else "".
const char* no_lock();
// A statement formed as printf forms it (at most 1023 characters).
std::string sql_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sqlreq
