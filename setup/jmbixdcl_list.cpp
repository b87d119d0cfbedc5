// The configuration list: its configurations by type, the installation directories in their
// four forms, and the dumps of configurations into the configuration log.
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "instance_types.h"
#include "jmbixdcl.h"
#include "jmbutil.h"

DbConfigList::DbConfigList() = default;

DbConfigList::~DbConfigList() {
  WriteConfigLog(LOG_CONFIG, "~DbConfigList: Enter\n");
  for (auto& array : configs_) {
    while (!array.empty()) {
      DbConfig* config = array.back().get();
      WriteConfigLog(LOG_CONFIG, "~DbConfigList: deleting DbConfig '%s'\n",
                     config->GetServerName().c_str());
      WriteConfigLog(LOG_CONFIG, "~DbConfigList: deleting DbConfig addr 0x%lx\n",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(config)));
      array.pop_back();
    }
  }
  // A writer always finishes its file; one left open here was never completed.
  for (OutputFile* file : {&ini_file_, &bat_file_, &inc_file_}) {
    if (!file->stream) continue;
    close_output(*file);
    place_output(*file, false);
  }
  if (config_log_) CloseConfigLog();
  WriteConfigLog(LOG_CONFIG, "~DbConfigList: Exit\n");
}

const std::vector<std::unique_ptr<DbConfig>>* DbConfigList::configs_of(int type) const {
  return type >= 0 && type < DB_TYPE_SLOTS ? &configs_[type] : nullptr;
}

int DbConfigList::GetConfigCount(int type) const {
  const auto* array = configs_of(type);
  return array ? static_cast<int>(array->size()) : 0;
}

DbConfig* DbConfigList::GetConfigAt(int index, int type) const {
  const auto* array = configs_of(type);
  if (!array || index < 0 || index >= static_cast<int>(array->size())) return nullptr;
  return (*array)[index].get();
}

int DbConfigList::AddConfig(std::unique_ptr<DbConfig> config, int type) {
  if (!config || !configs_of(type)) return -1;
  configs_[type].push_back(std::move(config));
  return static_cast<int>(configs_[type].size()) - 1;
}

void DbConfigList::Delete_Config(DbConfig* config, int type) {
  WriteConfigLog(LOG_CONFIG, "Delete_Config: enter, num dbconfigs %d\n", GetConfigCount(type));
  if (configs_of(type)) {
    auto& array = configs_[type];
    for (size_t i = array.size(); i-- > 0;) {
      if (array[i].get() != config) continue;
      WriteConfigLog(LOG_CONFIG, "Delete_Config: deleting '%s'\n", config->GetServerName().c_str());
      array.erase(array.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  WriteConfigLog(LOG_CONFIG, "Delete_Config: exit, num dbconfigs %d\n", GetConfigCount(type));
}

DbConfig* DbConfigList::FindConfigByName(const char* name, int type) const {
  const auto* array = configs_of(type);
  if (!array) return nullptr;
  for (const auto& config : *array)
    if (config->GetServerName() == (name ? name : "")) return config.get();
  return nullptr;
}

int DbConfigList::IsConfigured(const char* name, int type) const {
  const auto* array = configs_of(type);
  if (!array) return 0;
  for (const auto& config : *array)
    if (same_name(config->GetServerName(), name ? name : "")) return 1;
  return 0;
}

DbConfig* DbConfigList::FindConfigForServer(const DbServer* server, int type) const {
  const auto* array = configs_of(type);
  if (!array || !server) return nullptr;
  for (const auto& c : *array) {
    if (c->GetServerName() == server->GetServerName() &&
        c->GetServiceName() == server->GetServiceName() &&
        c->GetErrorlogName() == server->GetErrorlogName() &&
        c->GetHomeDir() == server->GetHomeDir() &&
        c->GetServerVersion() == server->GetServerVersion() &&
        c->GetDbType() == server->GetDbType() && c->GetTcpPort() == server->GetTcpPort())
      return c.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Directories and names from the environment

namespace {

// Read in the logging mode, so that an unset variable is reported in the message log; without
// `warn` for one that is mostly unset (this machine has no cell, port or computer name of its
// own to give).
std::string read_variable(const char* variable, bool warn = true) {
  char* value = get_env(variable, warn ? 1 : 0, nullptr);
  std::string text = value ? value : "";
  mem_free(value, __FILE__, __LINE__, "value");
  return text;
}

std::string installed_or_variable(const std::string& installed, const char* variable) {
  return installed.empty() ? read_variable(variable) : installed;
}

}  // namespace

void DbConfigList::SetComputerName(const char* variable) {
  computer_name_ = read_variable(variable, false);
  // This machine has no such variable of its own: the host's short name stands for it.
  if (computer_name_.empty() && variable && strcasecmp(variable, "COMPUTERNAME") == 0) {
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) == 0) computer_name_.assign(host, strcspn(host, "."));
  }
}

void DbConfigList::SetCellName(const char* variable) {
  cell_name_ = read_variable(variable, false);
}
void DbConfigList::SetPortNumber(const char* variable) {
  port_number_ = read_variable(variable, false);
}

// The installation's own directory when its registry key gave one, else the variable's value.
void DbConfigList::SetEtcPath(const char* variable) {
  etc_path_ = installed_or_variable(install_paths().etc, variable);
}
void DbConfigList::SetLogPath(const char* variable) {
  log_path_ = installed_or_variable(install_paths().log, variable);
}
void DbConfigList::SetBinPath(const char* variable) {
  bin_path_ = installed_or_variable(install_paths().bin, variable);
}
void DbConfigList::SetDllPath(const char* variable) {
  dll_path_ = installed_or_variable(install_paths().dll, variable);
}

namespace {

// What the forms of one getter give: the stored value for form 0, the fall-back when the
// stored value is empty for form 1, the placeholder and the batch variable for forms 2 and 3,
// and for any other form the stored value or nothing.
std::string path_form(int form, const std::string& stored, const std::string& fallback,
                      const char* placeholder, const char* variable, bool others_stored) {
  switch (form) {
    case PATH_STORED:
      return stored;
    case PATH_EFFECTIVE:
      return stored.empty() ? fallback : stored;
    case PATH_PLACEHOLDER:
      return placeholder;
    case PATH_VARIABLE:
      return variable;
    default:
      return others_stored ? stored : std::string();
  }
}

std::string current_dir() {
  char* dir = getcwd(nullptr, 0);
  std::string text = dir ? dir : "";
  free(dir);
  return text;
}

}  // namespace

std::string DbConfigList::GetEtcPath(int form) const {
  return path_form(form, etc_path_, form == PATH_EFFECTIVE ? current_dir() : "", "@ETCPATH@",
                   "%ETCPATH%", true);
}
std::string DbConfigList::GetLogPath(int form) const {
  return path_form(form, log_path_, GetEtcPath(PATH_STORED) + "/logs", "@LOGPATH@", "%LOGPATH%",
                   true);
}
std::string DbConfigList::GetBinPath(int form) const {
  return path_form(form, bin_path_, GetEtcPath(PATH_EFFECTIVE), "@BINPATH@", "%BINPATH%", false);
}
std::string DbConfigList::GetDllPath(int form) const {
  return path_form(form, dll_path_, GetEtcPath(PATH_STORED), "@DLLPATH@", "%DLLPATH%", false);
}
std::string DbConfigList::GetPortNumber(int form) const {
  return path_form(form, port_number_, "1999", "@PORTNUMBER@", "%PORTNUMBER%", false);
}

// ---------------------------------------------------------------------------------------------
// Dumps

void DbConfigList::dump_instance(const DbConfig* c) {
  if (!c) return;
  WriteConfigLog(LOG_CONFIG, "\n");
  WriteConfigLog(LOG_CONFIG, "\tDatabase Server name: '%s'\n", c->GetServerName().c_str());
  WriteConfigLog(LOG_CONFIG, "\tDatabase Server Version: '%s'\n", c->GetServerVersion().c_str());
  WriteConfigLog(LOG_CONFIG, "\tDatabase Login name: '%s'\n", c->GetLogin().c_str());
  WriteConfigLog(LOG_CONFIG, "\tDatabase Errorlog: '%s'\n", c->GetErrorlogName().c_str());
  WriteConfigLog(LOG_CONFIG, "\tDatabase Home directory: '%s'\n", c->GetHomeDir().c_str());
  if (c->GetDbType() == DB_TYPE_SYBASE)
    WriteConfigLog(LOG_CONFIG, "\tSybase OCS directory: '%s'\n", c->GetOcsDir().c_str());
  WriteConfigLog(LOG_CONFIG, "\tServer Type '%d'\n", c->GetDbType());
  WriteConfigLog(LOG_CONFIG, "\tService Key '%s'\n", c->GetServiceName().c_str());
  WriteConfigLog(LOG_CONFIG, "\tConfig File '%s'\n", c->GetConfigFileName().c_str());
  WriteConfigLog(LOG_CONFIG, "\tClust Server '%s'\n", c->GetClusterServer().c_str());
  WriteConfigLog(LOG_CONFIG, "\tTNS_ADMIN '%s'\n", c->GetTnsAdmin().c_str());
  WriteConfigLog(LOG_CONFIG, "\tExtended Parameters '%s'\n", c->GetExtendedParms().c_str());
  WriteConfigLog(LOG_CONFIG, "\tServiceNumber '%d'\n", c->GetServiceNumber());
  WriteConfigLog(LOG_CONFIG, "\tDatabase names to include '%s'\n", c->GetIncludeDbnames().c_str());
}

void DbConfigList::PrintConfigList(int type) {
  static const char* const kHeadings[] = {
      nullptr,
      "\n\t\t\tList of Oracle Servers \n",
      "\n\t\t\tList of Sybase Servers \n",
      "\n\t\t\tList of MSSQL Servers \n",
      "\n\t\t\tList of INFORMIX Servers \n",
  };
  int count = GetConfigCount(type);
  if (count == 0) {
    WriteConfigLog(LOG_CONFIG, "\n\n\t\tNo Servers were found in the Configuration List\n\n");
    return;
  }
  if (type < DB_TYPE_ORACLE || type > DB_TYPE_INFORMIX) return;
  WriteConfigLog(LOG_CONFIG, "%s", kHeadings[type]);
  WriteConfigLog(LOG_CONFIG, "\n\t\t%s\n", std::string(56, '=').c_str());
  for (int i = 0; i < count; ++i) {
    dump_instance(GetConfigAt(i, type));
    WriteConfigLog(LOG_CONFIG, "\n");
  }
}
