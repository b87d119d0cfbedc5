// Generated files as data: a file is a table of lines, each a printf format and where its one
// value comes from (a field of the configuration, a directory of the list, the service
// number, or a value worked out from them). One routine writes any table.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "jmbixdcl.h"

struct WriteContext {
  DbConfigList& list;
  const DbConfig& config;
  unsigned service_number = 0;
  const char* history_format = nullptr;  // batch files: "%s/logs/History/JSV/%s"
  int named = -1;  // IsNamedInstanceHome of the home directory, asked once when needed
};

using TextOf = std::string (*)(WriteContext&);
using NumberOf = int (*)(WriteContext&);
using ChoiceOf = bool (*)(WriteContext&);

struct LayoutLine {
  const char* format;
  TextOf text = nullptr;      // the value of "%s"
  NumberOf number = nullptr;  // the value of "%d"
  ChoiceOf choose = nullptr;  // when it answers true, `alternative` is written instead
  const char* alternative = nullptr;
  void (DbConfigList::*action)() = nullptr;  // a line that a list operation writes
};

struct LayoutPart {
  const LayoutLine* lines;
  size_t count;
};

template <size_t N>
constexpr LayoutPart part(const LayoutLine (&lines)[N]) {
  return {lines, N};
}

// The instance ini file of a type: the lines after the common comment block.
struct IniLayout {
  const char* writer;  // "write_single_mssql_ini", in the enter and exit lines
  int db_type;
  const char* file_format;  // "%s/JSVRZA_%s.ini" with the etc directory and the name
  LayoutPart body;
  bool keeps_overrides;  // the section "Override Local Settings" is carried over
};

struct BatLayout {
  const char* writer;
  const char* file_format;
  const char* history_format;
  LayoutPart body;
};

// The comment block and blank line that open every instance ini file.
extern const LayoutPart kIniHead;
extern const IniLayout kMssqlIni;
extern const BatLayout kMssqlBat;
extern const IniLayout kOracleIni;
extern const BatLayout kOracleBat;
extern const IniLayout kSybaseIni;
extern const BatLayout kSybaseBat;

void write_layout(int level, const LayoutPart& part, WriteContext& ctx);
// The instance ini layout of a type; null for a type without instance files.
const IniLayout* ini_layout_of(int type);
// The line that WriteIniBinPath writes with the bin directory's placeholder.
inline constexpr char kIniBinPathLine[] = "COLL_BINPATH=%s\n";

// Where the instance ini file of a type holds the installer's placeholders: an entry whose
// value the generation writes as `before`, then (when `variable`) a value of the
// configuration or one worked out from it, then `after`. Only these parts are the
// generation's own text; every other value in the file is the configuration's or the
// installation's, to be stored as written.
struct PlaceholderForm {
  std::string name;  // blanks cut
  std::string before;
  bool variable = false;
  std::string after;
};
std::vector<PlaceholderForm> placeholder_forms(int type);
// printf of a path format with two texts.
std::string format_path(const char* format, const std::string& first, const std::string& second);

// Values.
template <std::string (DbConfig::*Get)() const>
std::string field(WriteContext& ctx) {
  return (ctx.config.*Get)();
}
template <int (DbConfig::*Get)() const>
int number(WriteContext& ctx) {
  return (ctx.config.*Get)();
}
template <std::string (DbConfigList::*Get)(int) const, int Form>
std::string list_path(WriteContext& ctx) {
  return (ctx.list.*Get)(Form);
}
int service_number(WriteContext& ctx);
bool named_instance(WriteContext& ctx);
std::string history_dir(WriteContext& ctx);

// The values that several layouts write.
inline constexpr TextOf kServerName = field<&DbConfig::GetServerName>;
inline constexpr TextOf kLogin = field<&DbConfig::GetLogin>;
inline constexpr TextOf kPassword = field<&DbConfig::GetPassword>;  // as held, never decrypted
inline constexpr TextOf kErrorlog = field<&DbConfig::GetErrorlogName>;
inline constexpr TextOf kVersion = field<&DbConfig::GetServerVersion>;
inline constexpr TextOf kHome = field<&DbConfig::GetHomeDir>;
inline constexpr TextOf kExtendedParms = field<&DbConfig::GetExtendedParms>;
inline constexpr TextOf kEtcPlaceholder = list_path<&DbConfigList::GetEtcPath, PATH_PLACEHOLDER>;
inline constexpr TextOf kLogPlaceholder = list_path<&DbConfigList::GetLogPath, PATH_PLACEHOLDER>;
inline constexpr TextOf kBinPlaceholder = list_path<&DbConfigList::GetBinPath, PATH_PLACEHOLDER>;
inline constexpr TextOf kPortPlaceholder =
    list_path<&DbConfigList::GetPortNumber, PATH_PLACEHOLDER>;
inline constexpr TextOf kEtcEffective = list_path<&DbConfigList::GetEtcPath, PATH_EFFECTIVE>;
inline constexpr TextOf kLogEffective = list_path<&DbConfigList::GetLogPath, PATH_EFFECTIVE>;
inline constexpr TextOf kPortEffective = list_path<&DbConfigList::GetPortNumber, PATH_EFFECTIVE>;
