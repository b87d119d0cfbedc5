// Lines of the text files that the configuration code reads and writes: files written here
// end their lines with CR LF, as Windows text files do; readers take either line end.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Reads the next line without its line end (a CR before the line feed dropped). False at the
// end of the file. *ended tells whether the line had a line feed.
bool read_text_line(FILE* in, std::string& line, bool* ended = nullptr);
// The text without the blanks and tabs at either end.
std::string blanks_cut(const std::string& text);
// Writes the text with every line feed written as CR LF; false when a write failed.
bool write_text_mode(FILE* out, std::string_view text);
