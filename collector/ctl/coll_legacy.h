// The legacy form of the model insert statement, "INSERT !name": the interface description
// file "name.EVX" gives the cursor's identifiers, its table and its columns, from which an
// insert statement is built.
#pragma once

#include <string>

#include "curs.h"

// The longest file-name word: with ".EVX" it fits a line of 299 characters.
constexpr int EVX_NAME_MAX = 295;
constexpr int EVX_LINE_SIZE = 300;
constexpr int EVX_TABLE_NAME_MAX = 51;

// From the "!" word on (text), builds the insert statement into *statement and the cursor's
// columns: 0, or 1 after a message.
int parse_legacy_insert(const char* text, std::string* statement, curs* cursor);
