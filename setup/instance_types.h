// What the instance files of each database type are called: the instance ini file's prefix
// and its service-section key, the include file and the template ini.
#pragma once

#include <string>

struct DbTypeFiles {
  const char* instance_prefix;  // "JSVRZA_": the instance ini is prefix, name, ".ini"
  const char* section_key;      // "[DGAMSSQLAgent": the header of the agent's service section
  const char* include_file;     // "jsvinc.ini"
  const char* template_file;    // "jsvrza.ini"; null for a type without instance files
};

// The names of types 1 to 4; null for any other type.
const DbTypeFiles* type_files(int type);
// "<etc>/<prefix><name>.ini"
std::string instance_ini_path(const std::string& etc, const DbTypeFiles& files,
                              const std::string& server_name);
// A signed decimal after leading blanks, up to the first other character; 0 without digits;
// held within the range of int.
int decimal_value(const char* text);
