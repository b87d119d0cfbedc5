// The file names of the database types.
#include "instance_types.h"

#include <cctype>
#include <climits>

#include "jmbdisc.h"

namespace {
const DbTypeFiles kTypeFiles[] = {
    {"JNCRZA_", "[DGAOracleAgent", "jncinc.ini", "jncrza.ini"},
    {"JSBRZA_", "[DGASybaseAgent", "jsbinc.ini", "jsbrza.ini"},
    {"JSVRZA_", "[DGAMSSQLAgent", "jsvinc.ini", "jsvrza.ini"},
    {"JFMRZA_", "[DGAInformixAgent", "jfminc.ini", nullptr},
};
}  // namespace

const DbTypeFiles* type_files(int type) {
  return type >= DB_TYPE_ORACLE && type <= DB_TYPE_INFORMIX ? &kTypeFiles[type - 1] : nullptr;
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
