// What the instance files, registry keys and services of each database type are called: the
// instance ini and batch file prefixes, the service-section key, the include file, the
// template ini, the instances' registry key root and the service name prefix.
#pragma once

#include <cstddef>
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
// The rule for an instance name, which names its files, its registry key and a word of the
// installer tool's command. A new name meets all of it: not empty, not "." or "..", at most
// kMaxInstanceName bytes, and without "/", "\", "~", a double quote or a control character.
// Any other would name a file outside its directory or too long for one, a key other than the
// instance's own (an empty one names every instance), or split or quote the tool's word. An
// instance that exists may have been made before the rule grew stricter: it keeps its name,
// which need only name its own files and key, and fit a file name where its files are written.
enum class NameUse {
  kExisting,  // reading back, listing and removing an instance that exists
  kWritten,   // writing the files of an instance that may exist
  kNew,       // a name that a dialog or a put gives an instance
};
// What is wrong with the name for the use, to follow the name in a message ("is empty",
// "holds '~'"); "" when nothing is.
std::string instance_name_problem(const std::string& name, NameUse use = NameUse::kNew);
bool is_instance_name(const std::string& name, NameUse use = NameUse::kNew);
// "JSVRZA_<name>.ini" and its siblings while they are written ("<file>.XXXXXX") stay within
// the 255 bytes of a file name.
constexpr size_t kMaxInstanceName = 237;
// Instance names fold case by the ASCII rule alone, as the settings store compares key names:
// "a" to "z" become "A" to "Z", and every other byte stays, a letter of another script too.
std::string upper_name(std::string name);
bool same_name(const std::string& a, const std::string& b);
// The text with every control character shown as "?", for a line of a log.
std::string printable(std::string text);
