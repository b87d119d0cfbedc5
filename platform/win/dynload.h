// Dynamic loading of a library by name: "lib<name>.so" beside the running program first, then
// wherever the dynamic loader looks; exports found by name.
#pragma once

#include <string>

namespace win {

// The loaded library lib<name>.so: beside the program, else in ../lib from the program's
// directory, else where the loader looks. Null with *error set to the loader's text.
void* load_library(const std::string& name, std::string* error);
// The library of that file path, or null with *error set to the loader's text.
void* load_library_file(const std::string& path, std::string* error);
// The export of that name, or null.
void* find_export(void* library, const char* name);
// The directory of the running program ("" when it cannot be told).
std::string program_directory();

namespace detail {
// Seam for tests: look beside this directory instead of the program's ("" restores it).
void set_program_directory(const std::string& dir);
}  // namespace detail

}  // namespace win
