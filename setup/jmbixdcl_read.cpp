// Reading the configured instances back: their names from the type's include file, their
// settings from the registry key that the installer made of each instance ini file, and one
// line of the agent's environment file.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "instance_types.h"
#include "jmbixdcl.h"
#include "jut.h"
#include "jutfile.h"
#include "regscan.h"
#include "textlines.h"

namespace {

constexpr int kMaxNames = 50;
constexpr char kAddKeyword[] = "Add=";
constexpr char kEnvFile[] = "JSVENV";
constexpr char kMasked[] = "********";

// Database types as bits, for the values that only some types use.
constexpr unsigned bit(int type) { return 1u << type; }
constexpr unsigned kAllTypes = bit(DB_TYPE_ORACLE) | bit(DB_TYPE_SYBASE) | bit(DB_TYPE_MSSQL);

using Store = void (*)(DbConfig&, const std::string&);
template <void (DbConfig::*Set)(const char*)>
void text(DbConfig& c, const std::string& v) {
  (c.*Set)(v.c_str());
}
template <void (DbConfig::*Set)(int)>
void number(DbConfig& c, const std::string& v) {
  (c.*Set)(decimal_value(v.c_str()));
}
void port(DbConfig& c, const std::string& v) { c.SetTcpPort(v); }

struct SettingValue {
  const char* name;
  unsigned types;
  Store store;
};

constexpr SettingValue kSettings[] = {
    {"COLL_SERVERID", kAllTypes, text<&DbConfig::SetServerName>},
    {"COLL_LOGON", kAllTypes, text<&DbConfig::SetLogin>},
    {"COLL_PASSWORD", kAllTypes, text<&DbConfig::SetPassword>},
    {"COLL_DBVERSION", kAllTypes, text<&DbConfig::SetServerVersion>},
    {"COLL_DBHOME", kAllTypes, text<&DbConfig::SetHomeDir>},
    {"COLL_ERRORLOG", kAllTypes, text<&DbConfig::SetErrorlogName>},
    {"COLL_WINAUTHENTICATION", kAllTypes, text<&DbConfig::SetWinAuthentication>},
    {"COLL_LONG_LIVE_CONNECT", kAllTypes, text<&DbConfig::SetLongLiveConnect>},
    {"COLL_INCLUDE_DBNAMES", kAllTypes, text<&DbConfig::SetIncludeDbnames>},
    {"COLL_PORT", kAllTypes, port},
    {"COLL_SERVICENUMBER", kAllTypes, number<&DbConfig::SetServiceNumber>},
    {"COLL_TBLD_DAILY_FREQUENCY", kAllTypes, number<&DbConfig::SetTbldDailyFrequency>},
    {"COLL_TBLD_WEEKLY_FREQUENCY", kAllTypes, number<&DbConfig::SetTbldWeeklyFrequency>},
    {"COLL_TBLD_MONTHLY_FREQUENCY", kAllTypes, number<&DbConfig::SetTbldMonthlyFrequency>},
    {"COLL_TBLD_CTIME_HRS", kAllTypes, number<&DbConfig::SetTbldCtimeHrs>},
    {"COLL_TBLD_CTIME_MINS", kAllTypes, number<&DbConfig::SetTbldCtimeMins>},
    {"COLL_ERRORLOG_STARTUP_MAX_EVENT_ROW", kAllTypes,
     number<&DbConfig::SetErrorlogStartupMaxEventRow>},
    {"COLL_ERRORLOG_STARTUP_MAX_TIME", kAllTypes, number<&DbConfig::SetErrorlogStartupMaxTime>},
    {"COLL_ERRORLOG_MAX_EVENT_ROW", kAllTypes, number<&DbConfig::SetErrorlogMaxEventRow>},
    {"COLL_CLUSTERSERVER", bit(DB_TYPE_MSSQL), text<&DbConfig::SetClusterServer>},
    {"COLL_DISABLE_CURSORS", bit(DB_TYPE_MSSQL) | bit(DB_TYPE_ORACLE),
     text<&DbConfig::SetExtendedParms>},
    {"SYBASE_OCS", bit(DB_TYPE_SYBASE), text<&DbConfig::SetOcsDir>},
    {"TNS_ADMIN", bit(DB_TYPE_ORACLE), text<&DbConfig::SetTnsAdmin>},
};
constexpr size_t kSettingCount = std::size(kSettings);
constexpr size_t kServiceNumberSetting = 10;
constexpr size_t kClusterSetting = 19;
static_assert(kSettings[kServiceNumberSetting].store == number<&DbConfig::SetServiceNumber>);
static_assert(kSettings[kClusterSetting].store == text<&DbConfig::SetClusterServer>);

const SettingValue* setting_named(const std::string& name) {
  for (const SettingValue& s : kSettings)
    if (strcasecmp(s.name, name.c_str()) == 0) return &s;
  return nullptr;
}

// The instance name that an instance ini path carries: the text between the prefix that
// starts the file name and the final ".ini". A "." elsewhere, in a directory or in the name
// itself, belongs to them.
std::optional<std::string> name_in_path(const std::string& path, const std::string& prefix) {
  size_t slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string ending = ".ini";
  if (file.size() < prefix.size() + ending.size() || !file.starts_with(prefix) ||
      !file.ends_with(ending))
    return std::nullopt;
  return file.substr(prefix.size(), file.size() - prefix.size() - ending.size());
}

}  // namespace

int DbConfigList::GetPreConfigList(int type, std::string (&names)[50]) {
  const DbTypeFiles* files = type_files(type);
  if (!files || type == DB_TYPE_INFORMIX) return 0;
  const std::string etc = GetEtcPath(PATH_EFFECTIVE);
  FILE* in = jut::open_regular_stream((etc + "/" + files->include_file).c_str());
  if (!in) return 0;
  int count = 0;
  std::string line;
  // Lines of any length: the writers' lines name files in an etc directory of any length.
  while (read_text_line(in, line)) {
    if (!line.starts_with("A")) continue;
    std::string entry = blanks_cut(line);
    if (!entry.starts_with(kAddKeyword)) continue;
    std::string path = entry.substr(strlen(kAddKeyword));
    // Whether it could be opened for reading, without opening it: a FIFO at the name would
    // hold the open.
    if (access(path.c_str(), R_OK) != 0) continue;
    std::optional<std::string> name = name_in_path(path, files->instance_prefix);
    WriteConfigLog(LOG_CONFIG, "GetPreConfigList: csPrefix: %s\n",
                   (kAddKeyword + etc + "/" + files->instance_prefix).c_str());
    WriteConfigLog(LOG_CONFIG, "GetPreConfigList: csTempName: %s\n", entry.c_str());
    WriteConfigLog(LOG_CONFIG, "GetPreConfigList: csTempName2: %s\n", path.c_str());
    WriteConfigLog(LOG_CONFIG, "GetPreConfigList: csServerName: %s\n",
                   printable(name.value_or("")).c_str());
    if (!name || !is_instance_name(*name, NameUse::kExisting)) {
      WriteConfigLog(LOG_CONFIG, "GetPreConfigList: '%s' names no instance; passed over\n",
                     printable(path).c_str());
      continue;
    }
    if (std::find(names, names + count, *name) != names + count) continue;
    if (count == kMaxNames) {
      WriteConfigLog(LOG_CONFIG, "GetPreConfigList: more than %d instances; '%s' passed over\n",
                     kMaxNames, name->c_str());
      continue;
    }
    names[count++] = *name;
  }
  fclose(in);
  return count;
}

void DbConfigList::ScanPreConfig(int type) {
  WriteConfigLog(LOG_CONFIG, "ScanPreConfig: enter\n");
  std::string names[kMaxNames];
  int count = GetPreConfigList(type, names);
  WriteConfigLog(LOG_CONFIG, "ScanPreConfig: After GetPreConfigList :ServerCount[%d]\n", count);
  const DbTypeFiles* files = type_files(type);
  for (int i = 0; i < count; ++i) {
    WriteConfigLog(LOG_CONFIG, "ScanPreConfig: discovering config for configured server #%d\n", i);
    const std::string key_name = files->key_root + names[i] + "\\Environment";
    WriteConfigLog(LOG_CONFIG, "ScanPreConfig: registry string: %s\n", key_name.c_str());
    RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, key_name, KEY_QUERY_VALUE) != ERROR_SUCCESS) {
      WriteConfigLog(LOG_CONFIG, "ScanPreConfig: accessing registry key '%s' failed\n",
                     key_name.c_str());
      continue;
    }
    std::optional<std::string> read[kSettingCount];
    for (DWORD index = 0;; ++index) {
      WriteConfigLog(LOG_CONFIG, "ScanPreConfig: acquiring registry key value #%d\n",
                     static_cast<int>(index));
      // Values of any length: a long directory in one must not end the scan before the
      // instance's name and number.
      std::string name, value;
      if (read_whole_value_at(key.get(), index, &name, &value) != ERROR_SUCCESS) {
        WriteConfigLog(LOG_CONFIG, "ScanPreConfig: acquiring registry key value #%d failed\n",
                       static_cast<int>(index));
        break;
      }
      const std::string shown = jut::is_secret_name(name) ? kMasked : value;
      const SettingValue* setting = setting_named(name);
      if (!setting) {
        WriteConfigLog(LOG_CONFIG, "ScanPreConfig: ignoring registry key value #%d: '%s'\n",
                       static_cast<int>(index), shown.c_str());
        continue;
      }
      WriteConfigLog(LOG_CONFIG, "ScanPreConfig: acquired registry key value #%d (%s) = '%s'\n",
                     static_cast<int>(index), name.c_str(), shown.c_str());
      read[setting - kSettings] = value;
    }
    key.Close();

    auto config = std::make_unique<DbConfig>();
    if (type == DB_TYPE_MSSQL)
      WriteConfigLog(LOG_CONFIG, "ScanPreConfig: setting MS SQL cluster server name '%s'\n",
                     read[kClusterSetting].value_or("").c_str());
    for (size_t s = 0; s < kSettingCount; ++s)
      if (read[s] && (kSettings[s].types & bit(type))) kSettings[s].store(*config, *read[s]);
    config->SetDbType(type);
    config->SetConfigState(CONFIG_EXISTING);
    if (!read[kServiceNumberSetting]) {
      int number = GetServiceNumber(type, config.get());
      WriteConfigLog(LOG_CONFIG,
                     "ScanPreConfig: setting missing service number for server '%s' "
                     ":GetServiceNumber:[%d]\n",
                     config->GetServerName().c_str(), number);
      config->SetServiceNumber(number);
    }
    DbConfig* added = config.get();
    AddConfig(std::move(config), type);
    WriteConfigLog(LOG_CONFIG, "ScanPreConfig: add configured server:\n");
    dump_instance(added);
  }
  WriteConfigLog(LOG_CONFIG, "ScanPreConfig: exit\n");
}

const char* DbConfigList::GetEnvFileEntry(const char* variable) {
  static std::string entry;
  const std::string path = GetBinPath(PATH_EFFECTIVE) + "/" + kEnvFile;
  if (!variable) return nullptr;
  FILE* in = jut::open_regular_stream(path.c_str());
  if (!in) return nullptr;
  const char* found = nullptr;
  std::string line;
  while (!found && read_text_line(in, line)) {
    if (line.starts_with("*")) continue;
    size_t eq = line.find('=');
    // The line that sets the variable, not one that only mentions it.
    if (eq == std::string::npos || blanks_cut(line.substr(0, eq)) != variable) continue;
    entry = line;
    found = entry.c_str();
  }
  fclose(in);
  return found;
}
