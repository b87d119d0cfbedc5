// Instance configurations of the installation exit: one record per configured agent instance
// (DbConfig) and the machine's list of them (DbConfigList), which owns them, knows the
// installation directories, routes every log and generated line by level, hands out service
// numbers and writes the instance ini, batch and include files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "instance_types.h"
#include "jmbdisc.h"
#include "wintypes.h"

// Reconcile states (config_state).
constexpr int CONFIG_EXISTING = 1;
constexpr int CONFIG_MODIFIED = 2;
constexpr int CONFIG_NEW = 3;
constexpr int CONFIG_UNSET = 4;
constexpr int CONFIG_DELETED = 5;

// Forms of the path getters and GetPortNumber.
constexpr int PATH_STORED = 0;
constexpr int PATH_EFFECTIVE = 1;
constexpr int PATH_PLACEHOLDER = 2;
constexpr int PATH_VARIABLE = 3;

// Destinations of WriteConfigLog; any other number is the configuration log alone.
constexpr int LOG_CONFIG = 1;
constexpr int LOG_INI_FILE = 2;
constexpr int LOG_INC_FILE = 3;
constexpr int LOG_BAT_FILE = 22;

// Longest line that WriteConfigLog writes, its line end not counted.
constexpr size_t CONFIG_LINE_WIDTH = 767;

// Instances per database type, numbered 0 to 49; index 0 is not a type.
extern const int JMBServerMaxInstances[5];

// The installation's own directories, read from its registry key; when set they win over the
// environment in the list's path setters. Shared by every list of the process.
struct InstallPaths {
  std::string etc;
  std::string bin;
  std::string dll;
  std::string log;
};
InstallPaths& install_paths();
// Reads the installation directories from the installation's registry key on the host (none,
// "" or "local": this machine) into install_paths(), printing what it reads and what fails
// to `messages` (none: nothing printed). Another host gives "Could not open remote registry"
// with 53.
void GetInstallPaths(const char* host, FILE* messages = stdout);

// The instance keys of the type that hold a service number, each name with its number.
std::vector<std::pair<std::string, int>> numbers_of_keys(int type);

class DbConfig {
 public:
  DbConfig() = default;
  DbConfig(const DbConfig&) = default;
  DbConfig& operator=(const DbConfig&) = default;
  virtual ~DbConfig() = default;

  // Fills the configuration from a discovered server; login, password and ocs_dir emptied.
  DbConfig& AssignFromServer(const DbServer& server);
  // Equal names, error logs, services, homes and ports without case, and equal numbers.
  bool operator==(const DbConfig& other) const;

  int GetDbType() const { return db_type_; }
  void SetDbType(int v) { db_type_ = v; }
  std::string GetServerName() const { return server_name_; }
  // The one field changed on the way in: stored upper-cased.
  void SetServerName(const char* text);
  std::string GetServiceName() const { return service_name_; }
  void SetServiceName(const char* text) { assign(service_name_, text); }
  std::string GetErrorlogName() const { return errorlog_name_; }
  void SetErrorlogName(const char* text) { assign(errorlog_name_, text); }
  std::string GetHomeDir() const { return home_dir_; }
  void SetHomeDir(const char* text) { assign(home_dir_, text); }
  std::string GetServerVersion() const { return server_version_; }
  void SetServerVersion(const char* text) { assign(server_version_, text); }
  std::string GetConfigFileName() const { return config_file_name_; }
  void SetConfigFileName(const char* text) { assign(config_file_name_, text); }
  std::string GetLogin() const { return login_; }
  void SetLogin(const char* text) { assign(login_, text); }
  std::string GetPassword() const { return password_; }
  void SetPassword(const char* text) { assign(password_, text); }
  std::string GetClusterServer() const { return cluster_server_; }
  void SetClusterServer(const char* text) { assign(cluster_server_, text); }
  std::string GetOcsDir() const { return ocs_dir_; }
  void SetOcsDir(const char* text) { assign(ocs_dir_, text); }
  std::string GetExtendedParms() const { return extended_parms_; }
  void SetExtendedParms(const char* text) { assign(extended_parms_, text); }
  std::string GetTnsAdmin() const { return tns_admin_; }
  void SetTnsAdmin(const char* text) { assign(tns_admin_, text); }
  std::string GetWinAuthentication() const { return win_authentication_; }
  void SetWinAuthentication(const char* text) { assign(win_authentication_, text); }
  std::string GetLongLiveConnect() const { return long_live_connect_; }
  void SetLongLiveConnect(const char* text) { assign(long_live_connect_, text); }
  int GetConfigState() const { return config_state_; }
  void SetConfigState(int v) { config_state_ = v; }
  int GetServiceNumber() const { return service_number_; }
  void SetServiceNumber(int v) { service_number_ = v; }
  std::string GetIncludeDbnames() const { return include_dbnames_; }
  void SetIncludeDbnames(const char* text) { assign(include_dbnames_, text); }
  std::string GetTcpPort() const { return tcp_port_; }
  void SetTcpPort(const std::string& text) { tcp_port_ = text; }
  int GetTbldDailyFrequency() const { return tbld_daily_frequency_; }
  void SetTbldDailyFrequency(int v) { tbld_daily_frequency_ = v; }
  int GetTbldWeeklyFrequency() const { return tbld_weekly_frequency_; }
  void SetTbldWeeklyFrequency(int v) { tbld_weekly_frequency_ = v; }
  int GetTbldMonthlyFrequency() const { return tbld_monthly_frequency_; }
  void SetTbldMonthlyFrequency(int v) { tbld_monthly_frequency_ = v; }
  int GetTbldCtimeHrs() const { return tbld_ctime_hrs_; }
  void SetTbldCtimeHrs(int v) { tbld_ctime_hrs_ = v; }
  int GetTbldCtimeMins() const { return tbld_ctime_mins_; }
  void SetTbldCtimeMins(int v) { tbld_ctime_mins_ = v; }
  int GetErrorlogStartupMaxEventRow() const { return errorlog_startup_max_event_row_; }
  void SetErrorlogStartupMaxEventRow(int v) { errorlog_startup_max_event_row_ = v; }
  int GetErrorlogStartupMaxTime() const { return errorlog_startup_max_time_; }
  void SetErrorlogStartupMaxTime(int v) { errorlog_startup_max_time_ = v; }
  int GetErrorlogMaxEventRow() const { return errorlog_max_event_row_; }
  void SetErrorlogMaxEventRow(int v) { errorlog_max_event_row_ = v; }

  // Every text field by its name, for the checks that look at all of them.
  struct TextField {
    const char* name;
    std::string (DbConfig::*get)() const;
  };
  static const TextField kTextFields[];
  static const size_t kTextFieldCount;

 private:
  static void assign(std::string& field, const char* text) { field = text ? text : ""; }

  int db_type_ = 5;
  std::string server_name_;
  std::string service_name_;
  std::string errorlog_name_;
  std::string home_dir_;
  std::string server_version_;
  std::string config_file_name_;
  std::string login_;
  std::string password_;
  std::string cluster_server_;
  std::string ocs_dir_;
  std::string extended_parms_;
  std::string tns_admin_;
  std::string win_authentication_;
  std::string long_live_connect_;
  int config_state_ = CONFIG_UNSET;
  int service_number_ = -1;
  std::string include_dbnames_;
  std::string tcp_port_;
  int tbld_daily_frequency_ = 0;
  int tbld_weekly_frequency_ = 0;
  int tbld_monthly_frequency_ = 0;
  int tbld_ctime_hrs_ = 0;
  int tbld_ctime_mins_ = 0;
  int errorlog_startup_max_event_row_ = 0;
  int errorlog_startup_max_time_ = 0;
  int errorlog_max_event_row_ = 50;
};

// The line layouts of the instance ini and batch files (layout.h).
struct IniLayout;
struct BatLayout;

class DbConfigList {
 public:
  DbConfigList();
  DbConfigList(const DbConfigList&) = delete;
  DbConfigList& operator=(const DbConfigList&) = delete;
  // Deletes every configuration (logged) and closes the configuration log.
  virtual ~DbConfigList();

  void SetConsoleEcho(int on) { console_echo_ = on; }

  // Configurations of a type (0 to 49); the list owns every configuration added to it.
  int GetConfigCount(int type) const;
  // Null for an index outside 0 to count - 1.
  DbConfig* GetConfigAt(int index, int type) const;
  // The index of the added configuration; -1 (and the configuration deleted) for a type
  // outside 0 to 49.
  int AddConfig(std::unique_ptr<DbConfig> config, int type);
  // Removes that very object from the type's array and deletes it.
  void Delete_Config(DbConfig* config, int type);
  // The first configuration whose server_name equals the name exactly, or null.
  DbConfig* FindConfigByName(const char* name, int type) const;
  // 1 when a configuration of the type has the name without regard to case, else 0.
  int IsConfigured(const char* name, int type) const;
  // The first configuration that describes the discovered server, or null.
  DbConfig* FindConfigForServer(const DbServer* server, int type) const;

  // Each setter takes the name of an environment variable.
  void SetComputerName(const char* variable);
  void SetCellName(const char* variable);
  void SetPortNumber(const char* variable);
  void SetEtcPath(const char* variable);
  void SetLogPath(const char* variable);
  void SetBinPath(const char* variable);
  void SetDllPath(const char* variable);
  std::string GetComputerName() const { return computer_name_; }
  std::string GetCellName() const { return cell_name_; }
  std::string GetEtcPath(int form) const;
  std::string GetLogPath(int form) const;
  std::string GetBinPath(int form) const;
  std::string GetDllPath(int form) const;
  std::string GetPortNumber(int form) const;

  // The configuration log, opened for appending: 1 when open, else 0.
  int OpenConfigLog(const char* path);
  void CloseConfigLog();
  // The open configuration log read from its start, the very file that is written whatever
  // its name stands for now; null when none is open or it is no regular file (/dev/null).
  FILE* ReadConfigLog();
  void LogTimestamped(const char* text);
  // Formats one line (at most 767 characters before its line end) and routes it by level:
  // 1 standard output (with echo) and the log, 2 the ini file, 3 the include file, 22 the
  // batch file, any other the log. The three files end their lines with CR LF.
  void WriteConfigLog(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void WriteIniBinPath();
  void WriteBatBinPath();
  // Open the instance ini or batch file; 1, or 0 after "Can't open file". The file takes the
  // place of one of that path only when its writer has finished it.
  int open_init(const char* path);
  int open_bat(const char* path);
  // Creates every directory on the way to the file that the path names; 1, or 0.
  int create_dir(const char* path);
  void dump_instance(const DbConfig* config);
  void PrintConfigList(int type);
  // 0 when the directory is the home of SQL Server's default instance, else 1.
  int IsNamedInstanceHome(const char* home);

  // The configured instances, read back from the include ini file and the registry.
  // The names of the instances that the type's include file lists (at most 50); their count.
  int GetPreConfigList(int type, std::string (&names)[50]);
  // Appends one configuration in CONFIG_EXISTING per instance, read from its registry key.
  void ScanPreConfig(int type);
  // The first line of the agent's environment file "<bin>/JSVENV" that sets the variable
  // (its name before "=", blanks cut), whole and without its line end; null when there is
  // none. The text lives in one buffer of the process until the next call.
  const char* GetEnvFileEntry(const char* variable);

  // Service numbers. The number in the configuration's instance ini file; the lowest number
  // that neither a configuration's ini file nor an instance key of the type holds; and such a
  // number for every configuration of the type that needs one, the others holding theirs.
  // A configuration whose own key (its instance was not read back) alone holds a number takes
  // that one instead, so that it keeps the services its key names; `name` names it for a put.
  int GetServiceNumber(int type, const DbConfig* config);
  int GetAvailServiceNumber(int type, const char* name = nullptr);
  int GetAvailServiceNumberbyConfigType(int type, int unused);
  // The number that the key of the name holds when no configuration of the type and no key of
  // another name holds it (the services of an instance that was not read back), else -1.
  int NumberOfKeyAlone(int type, const std::string& name);

  // Generation.
  int Generate_Files(int type, DbConfig* config, int service_number);
  // The configurations whose files were not written go to `unwritten` by name, when given;
  // never one of a type that has no instance files (Informix).
  int Generate_AllFiles(int type, std::vector<std::string>* unwritten = nullptr);
  int Generate_IniIncFile(int type);
  int Generate_JmbtsetIniFile(int type, const DbConfig* config);
  // The first line that the configuration's instance files or its include line would hold
  // beyond CONFIG_LINE_WIDTH, named by what precedes its value ("COLL_LOGON", "Add"); "" when
  // every one fits. Nothing is written or logged: a dialog asks while the user can still
  // change the value. A configuration without a number is measured with the widest one.
  std::string LongLineOf(int type, const DbConfig& config);
  int CopyLocalSettings(const char* source, const char* target);

  // Instance file writers: 0 written, 2 the directory cannot be made, 1 the file cannot be
  // written or the configuration cannot be written safely (the older file stays).
  int write_single_mssql_ini(const DbConfig* config, unsigned service_number);
  int write_single_mssql_bat(const DbConfig* config);
  int write_single_oracle_ini(const DbConfig* config, unsigned service_number);
  int write_single_oracle_bat(const DbConfig* config);
  int write_single_sybase_ini(const DbConfig* config, unsigned service_number);
  int write_single_sybase_bat(const DbConfig* config);

 private:
  // A file being written under a temporary name beside the one it replaces.
  struct OutputFile {
    FILE* stream = nullptr;
    std::string path;
    std::string temp;
    bool cut = false;  // a line was cut to the width: the file is not complete
  };
  // The widest line that a generation would write to the files, and the first line wider
  // than CONFIG_LINE_WIDTH, while it is measured instead of written.
  struct Measure {
    size_t widest = 0;
    std::string first_too_wide;
  };
  const std::vector<std::unique_ptr<DbConfig>>* configs_of(int type) const;
  OutputFile* output_of(int level);
  void route(int level, std::string text);
  // A line of level 1 (standard output with echo, and the log) or of a level that names no
  // file (the log alone), written as it is.
  void write_log(int level, const std::string& text);
  int open_output(OutputFile& file, const char* path);
  // Closes the stream and clears it, so that later lines for its level are dropped; false
  // when what was written did not all reach the disk, or a line of it was cut.
  bool close_output(OutputFile& file);
  // With `keep`, puts the closed file in place of the older one (false when that fails);
  // otherwise removes it and the older file stays.
  bool place_output(OutputFile& file, bool keep);
  // False, after a line saying why, when the configuration's name would not name its own
  // files in the etc directory for the use.
  bool name_is_safe(const DbConfig& config, NameUse use);
  // False, after a line naming the field, when besides that a value of the configuration or
  // a directory would add lines to a file.
  bool instance_is_safe(const DbConfig& config);
  // The lines of the configuration's instance ini and batch files measured, nothing written
  // and nothing logged: the first longer than CONFIG_LINE_WIDTH named by what precedes its
  // value ("COLL_LOGON"), or "" when every one fits.
  std::string first_long_line(const IniLayout& ini, const BatLayout& bat, const DbConfig& config,
                              unsigned service_number);
  // Whether the include line of the instance of that name fits CONFIG_LINE_WIDTH.
  bool include_line_fits(const DbTypeFiles& files, const std::string& name) const;
  // True when every line fits, else false after a line naming the first that does not.
  bool instance_lines_fit(const IniLayout& ini, const BatLayout& bat, const DbConfig& config,
                          unsigned service_number);
  int write_ini(const IniLayout& layout, const DbConfig* config, unsigned service_number);
  int write_bat(const BatLayout& layout, const DbConfig* config);
  // Marks the numbers 0 to 49 that the type's instance keys hold, each with a line naming its
  // key: a number is never handed to a second instance. Returns the keys whose number no
  // configuration (by `flags` as they came) and no key of another name holds, with it.
  std::vector<std::pair<std::string, int>> mark_numbers_of_keys(int type, bool* flags,
                                                               const char* caller);
  // The number of the configuration's own key among `owned`, taken out of it with a line; -1.
  int take_own_number(std::vector<std::pair<std::string, int>>& owned, const std::string& name,
                      const char* caller);
  // Writes each line of the text file to the ini file (its text is data, never a format).
  void merge_lines(const std::string& path);

  std::string computer_name_;
  std::string cell_name_;
  std::string port_number_;
  std::string etc_path_;
  std::string log_path_;
  std::string bin_path_;
  std::string dll_path_;
  std::string config_log_name_;
  FILE* config_log_ = nullptr;
  OutputFile ini_file_;
  OutputFile bat_file_;
  OutputFile inc_file_;
  int console_echo_ = 1;
  Measure* measure_ = nullptr;
  std::array<std::vector<std::unique_ptr<DbConfig>>, DB_TYPE_SLOTS> configs_;
};

// Seams for tests.
namespace setup_detail {
using TempFileMaker = int (*)(char* path_template);
using SectionReader = DWORD (*)(const char* section, char* buffer, DWORD size, const char* path);
using Allocator = void* (*)(size_t size, const char* file, int line, const char* label);
// Makes the temporary file that an output file is written to (mkstemp by default).
extern TempFileMaker make_temp_file;
// Reads a profile section (GetPrivateProfileSectionA by default).
extern SectionReader read_profile_section;
// Allocates the table of service-number flags (mem_alloc by default).
extern Allocator alloc_flags;
}  // namespace setup_detail
