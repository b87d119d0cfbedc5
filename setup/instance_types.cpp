// The names of the database types' files, keys and services.
#include "instance_types.h"

#include <strings.h>

#include <cctype>
#include <climits>

#include "jmbdisc.h"

namespace {
const DbTypeFiles kTypeFiles[] = {
    {"JNCRZA_", "[DGAOracleAgent", "jncinc.ini", "jncrza.ini", "Oracle_",
     "Software\\Ostrel\\JNC\\610\\", "JNC"},
    {"JSBRZA_", "[DGASybaseAgent", "jsbinc.ini", "jsbrza.ini", "Sybase_",
     "Software\\Ostrel\\JSB\\610\\", "JSB"},
    {"JSVRZA_", "[DGAMSSQLAgent", "jsvinc.ini", "jsvrza.ini", "MSMSQL_",
     "Software\\Ostrel\\JSV\\610\\", "JSV"},
    {"JFMRZA_", "[DGAInformixAgent", "jfminc.ini", nullptr, nullptr, nullptr, nullptr},
};

struct ProductWord {
  const char* word;
  int type;
};
constexpr ProductWord kProductWords[] = {
    {"ora", DB_TYPE_ORACLE},        {"oracle", DB_TYPE_ORACLE}, {"jnc", DB_TYPE_ORACLE},
    {"syb", DB_TYPE_SYBASE},        {"sybase", DB_TYPE_SYBASE}, {"jsb", DB_TYPE_SYBASE},
    {"sql", DB_TYPE_MSSQL},         {"jsv", DB_TYPE_MSSQL},     {"mssql", DB_TYPE_MSSQL},
    {"informix", DB_TYPE_INFORMIX}, {"jfm", DB_TYPE_INFORMIX},  {"ifx", DB_TYPE_INFORMIX},
};

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }
}  // namespace

const DbTypeFiles* type_files(int type) {
  return type >= DB_TYPE_ORACLE && type <= DB_TYPE_INFORMIX ? &kTypeFiles[type - 1] : nullptr;
}

int type_of_service_prefix(const std::string& prefix) {
  for (int type = DB_TYPE_ORACLE; type <= DB_TYPE_INFORMIX; ++type) {
    const char* own = type_files(type)->service_prefix;
    if (own && prefix == own) return type;
  }
  return 0;
}

int type_of_product_word(const char* word) {
  for (const ProductWord& p : kProductWords)
    if (strcasecmp(word, p.word) == 0) return p.type;
  return 0;
}

std::string instance_ini_path(const std::string& etc, const DbTypeFiles& files,
                              const std::string& server_name) {
  return etc + "/" + files.instance_prefix + server_name + ".ini";
}

int decimal_value(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long long value = 0;
  for (; isdigit(static_cast<unsigned char>(*text)); ++text)
    if (value <= INT_MAX) value = value * 10 + (*text - '0');
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string instance_name_problem(const std::string& name, NameUse use) {
  if (name.empty()) return "is empty";
  if (name == "." || name == "..") return "is \".\" or \"..\"";
  if (use != NameUse::kExisting && name.size() > kMaxInstanceName)
    return "is longer than " + std::to_string(kMaxInstanceName) + " bytes";
  for (char c : name) {
    if (is_control(c)) return "holds a control character";
    if (c == '/' || c == '\\' || (use == NameUse::kNew && (c == '~' || c == '"')))
      return std::string("holds '") + c + "'";
  }
  return "";
}

bool is_instance_name(const std::string& name, NameUse use) {
  return instance_name_problem(name, use).empty();
}

std::string upper_name(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && upper_name(a) == upper_name(b);
}

std::string printable(std::string text) {
  for (char& c : text)
    if (is_control(c)) c = '?';
  return text;
}
