// JmbSetUp: the installer's call of the exit, in its order of steps.
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "config_log_file.h"
#include "config_log_records.h"
#include "instance_types.h"
#include "jmbutil.h"
#include "jsvsetx.h"
#include "stop_point.h"

using namespace jsvsetx;

namespace {

// The exit's name as the error lines quote it.
std::string g_exit_name;
constexpr char kSource[] = "jmbixext";
constexpr char kRule[] = "=========================================";

void discover(int type, DbServerList& servers) {
  switch (type) {
    case DB_TYPE_ORACLE:
      DiscoverOracleServers(servers);
      servers.ReadServerDetails(DB_TYPE_ORACLE);
      break;
    case DB_TYPE_SYBASE: DiscoverSybaseServers(servers); break;
    case DB_TYPE_MSSQL: DiscoverSqlServers(servers); break;
    default: DiscoverInformixServers(servers); break;
  }
}

// The four parts of the parameter text; false when one is missing. The description is the
// rest after the blank that ends the version, and may be empty. The log file's path may stand
// in double quotes, the text up to the closing one, so that a path holding blanks (an
// installation home such as "/opt/Vendor Agent") is not cut at its first blank; the closing
// quote must end the word.
struct Params {
  std::string log_file, product, version, description;
};
bool split_params(const char* text, Params& out) {
  std::string rest = text ? text : "";
  std::string* words[] = {&out.log_file, &out.product, &out.version};
  size_t at = 0;
  for (std::string* word : words) {
    while (at < rest.size() && rest[at] == ' ') ++at;
    size_t end = std::string::npos;
    if (word == &out.log_file && at < rest.size() && rest[at] == '"') {
      size_t close = rest.find('"', at + 1);
      if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ' ')
        return false;
      *word = rest.substr(at + 1, close - at - 1);
      end = close + 1;
    } else {
      end = rest.find(' ', at);
      *word = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    if (word->empty()) return false;
    if (end == std::string::npos) return false;
    at = end;
  }
  out.description = rest.substr(at + 1);
  return true;
}

void set_directories(DbConfigList& list) {
  list.SetCellName("CELLNAME");
  list.SetEtcPath("ETCPATH");
  list.SetComputerName("COMPUTERNAME");
  list.SetLogPath("LOGPATH");
  list.SetDllPath("DLLPATH");
  list.SetBinPath("BINPATH");
  list.SetPortNumber("PORTNUMBER");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int JmbSetUp(int probe, const char* agent_ini,
                                                               void*, char* params) {
  load_env_vars(&env_vars);
  if (debug_on(0)) open_output_file("ixcfg.out");
  if (probe) return 0;
  // Made after the probe, whose caller wants nothing written, not even the lists' farewells.
  DbServerList servers("");
  DbConfigList working;
  DbConfigList reference;
  // The exit's trace goes to its configuration log; standard output, where the set-up tells
  // the DBA what it changed, carries it too only when a trace is asked for (COLL_DEBUG).
  const bool traced = debug_on(0);
  working.SetConsoleEcho(traced);
  reference.SetConsoleEcho(traced);

  g_exit_name = "JMBSETX";
  if (debug_on(0))
    write_log_at(nullptr, kSource, __LINE__, "t", "ixe0005", "Passed parms from INI %s.\n",
                 params ? params : "");
  Params parts;
  if (!split_params(params, parts)) {
    write_log_at(nullptr, kSource, __LINE__, "e", "ixe0015",
                 "jmbsetup logfile product version description. %s.\n", g_exit_name.c_str());
    return 1;
  }
  if (!working.OpenConfigLog(parts.log_file.c_str())) {
    write_log_at(nullptr, kSource, __LINE__, "e", "ixe0020", "Could not open logfile! %s.\n",
                 g_exit_name.c_str());
    return 2;
  }
  working.WriteConfigLog(LOG_CONFIG, "\n\n%s\n\n", kRule);
  working.LogTimestamped((std::string(config_log::kRunStarts) + "\n").c_str());
  GetInstallPaths(nullptr, traced ? stdout : nullptr);
  set_directories(working);
  set_directories(reference);
  // Logs that an earlier build left open to all keep their password lines, and a put's log
  // keeps the name as typed, which no later run opens again: each run closes them all.
  close_config_logs(working.GetEtcPath(PATH_EFFECTIVE) + "/logs", "");
  const size_t slash = parts.log_file.rfind('/');
  close_config_logs(slash == std::string::npos ? "." : parts.log_file.substr(0, slash + 1),
                    parts.log_file.substr(slash + 1));
  copy_local_settings_to_tset(agent_ini);

  std::string word = parts.product;
  for (char& c : word) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  int type = type_of_product_word(word.c_str());
  if (type == 0) {
    working.WriteConfigLog(LOG_CONFIG, "%s is not a supported product\n", word.c_str());
    return 1;
  }
  working.WriteConfigLog(LOG_CONFIG, "%s%d\n", config_log::kRunType, type);
  discover(type, servers);

  working.LogTimestamped("Before ScanPreConfig\n");
  working.ScanPreConfig(type);
  reference.ScanPreConfig(type);
  working.WriteConfigLog(LOG_CONFIG, "After ScanPreConfig:config count[%d]\n",
                         working.GetConfigCount(type));
  if (const char* line = working.GetEnvFileEntry("QVXRTE_DIR")) {
    std::string entry(line);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }

  if (ShowListDialog(type, &servers, &working) != 0) return 1;
  remove_killed_run_leftovers(type, &reference, &working, &servers);

  int before = reference.GetConfigCount(type);
  int after = working.GetConfigCount(type);
  working.WriteConfigLog(LOG_CONFIG, "\n\n");
  if (before > 0) {
    reconcile_configs(type, &reference, &working);
    remove_deselected_instances(type, &reference, &servers, &working);
  }
  if (after > 0) working.GetAvailServiceNumberbyConfigType(type, 0);
  // A configuration that the user added or changed and whose files were not written is not a
  // finished configuration: the run says so in its result.
  std::vector<std::string> unwritten;
  working.Generate_AllFiles(type, &unwritten);
  for (const std::string& name : unwritten)
    working.WriteConfigLog(LOG_CONFIG, "ERROR: the files of '%s' could not be written\n",
                           printable(name).c_str());
  // A renamed instance loses its older files, key and services only once the files under
  // its new name are written, its key carried over and the new name listed, an edited one its
  // services only once its new files are written; until then each stays what it was. Every
  // key read back names the number that its instance's files hold.
  if (before > 0) {
    carry_keys(type, &reference, &working, &unwritten);
    keep_unwritten_renames(type, &reference, &working, unwritten);
    remove_edited_services(type, &reference, &working, unwritten);
  }
  jut::stop_point("include_file");
  bool listed = working.Generate_IniIncFile(type) == 0;
  if (!listed) working.WriteConfigLog(LOG_CONFIG, "ERROR: the include file could not be written\n");
  if (before > 0 && listed) remove_renamed_instances(type, &reference, &working, &servers);
  working.LogTimestamped("Finished Database Monitor Configuration\n");
  working.WriteConfigLog(LOG_CONFIG, "\n\n%s\n\n", kRule);
  working.CloseConfigLog();
  return unwritten.empty() && listed ? 0 : kFilesNotWritten;
}
