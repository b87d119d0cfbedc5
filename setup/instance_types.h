// What the instance files, registry keys and services of each database type are called: the
// instance ini and batch file prefixes, the service-section key, the include file, the
// template ini, the instances' registry key root and the service name prefix.
#pragma once

#include <string>

struct DbTypeFiles {
  const char* instance_prefix;  // "JSVRZA_": the instance ini is prefix, name, ".ini"
  const char* section_key;      // "[DGAMSSQLAgent": the header of the agent's service section
  const char* include_file;     // "jsvinc.ini"
  const char* template_file;    // "jsvrza.ini"; null for a type without instance files
  const char* batch_prefix;     // "MSMSQL_": the batch file is prefix, name, ".bat"; or null
  const char* key_root;         // "Software\Ostrel\JSV\610\": + name is the instance key; or null
  const char* service_prefix;   // "JSV": "JSVCOLL<n>" and "JSVAGENT<n>"; or null
};

// The names of types 1 to 4; null for any other type.
const DbTypeFiles* type_files(int type);
// The type whose services carry the prefix ("JSV" gives 3), or 0.
int type_of_service_prefix(const std::string& prefix);
// The type that an installer's product word names ("mssql", "ora", ... in any case), or 0.
int type_of_product_word(const char* word);
// "<etc>/<prefix><name>.ini"
std::string instance_ini_path(const std::string& etc, const DbTypeFiles& files,
                              const std::string& server_name);
// A signed decimal after leading blanks, up to the first other character; 0 without digits;
// held within the range of int.
int decimal_value(const char* text);
// True for a name that may name an instance's files and registry key: not empty, not "."
// or "..", and without "/", "\" or a control character. Any other would name a file outside
// its directory or a key other than the instance's own (an empty one names every instance).
bool is_instance_name(const std::string& name);
// The text with every control character shown as "?", for a line of a log.
std::string printable(std::string text);
