// SQL Server discovery: the instances of SQL Server 2008 and 2005 from SQL Server's own
// registry keys. The two routines differ only in the data of their table; each instance is
// found by both and let through by the major number of its version in one of them.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "instance_types.h"
#include "jmbdisc.h"
#include "regscan.h"
#include "win32_errors.h"

namespace {

constexpr char kWow64Key[] = "Software\\Wow6432Node";
constexpr char kInstanceRoot[] = "Software\\Microsoft\\Microsoft SQL Server\\";
constexpr char kInstanceNames[] = "Software\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL";
constexpr char kDefaultInstance[] = "MSSQLSERVER";
constexpr char kSkipped[] =
    "Unable to Open the Reg Key '%s' for instance '%s';So this instance will not be added";
constexpr DWORD kWidth = 255;
constexpr size_t kMaxInstances = 50;
constexpr DWORD kView64 = KEY_WOW64_64KEY;

// What tells the two per-version routines apart; a null line is not written.
struct VersionRoutine {
  const char* root;
  int major;
  const char* root_missing;  // "%d": the view flags
  const char* root_present;  // "%d": the view flags
  const char* names_missing;
  const char* cluster_found;  // "%s": the cluster name
  const char* before_home;
  const char* after_home;  // instance, home
  const char* port_ending;
  const char* before_port;  // instance, port key
  const char* port_missing;
  const char* before_params;
  const char* after_params;  // instance, master file, error log
  const char* added;         // instance
  DWORD path_port_width;     // data of "SQLPath" and "TcpPort"
};

const VersionRoutine k2008 = {
    "Software\\Microsoft\\Microsoft SQL Server\\100",
    10,
    "SQL Server 2008 is Not Installed. hkey_options:%d",
    "SQL Server 2008 Reg key found. hkey_options:%d",
    "SQL Server 2008 Reg Key for Instance names NOT found",
    " Cluster Server is '%s' \n",
    nullptr,
    nullptr,
    "\\MSSQLSERVER\\SuperSocketNetLib\\TCP\\IPALL",
    nullptr,
    "Reg Key for Setup NOT Found",
    nullptr,
    nullptr,
    "SQL server 2008 Instance '%s' is found \n",
    2047,
};

const VersionRoutine k2005 = {
    "Software\\Microsoft\\Microsoft SQL Server\\90",
    9,
    "SQL Server 2005 is Not Installed. hkey_options:%d",
    "SQL Server 2005 key found. hkey_options:%d",
    "Reg key not found for sql server 2005 instances",
    nullptr,
    "Obtaining SQL Server 2005 instance home directory...",
    "SQL Server '%s'; Home Directory: '%s'",
    "\\MSSQLSERVER\\SuperSocketNetLib\\Tcp\\IPALL",
    "Locating Server '%s' port dir: using key '%s'",
    "Unable to open key  for sql server 2005 PORT",
    "Obtaining SQL Server instance master file and errorlog paths...",
    "SQL Server '%s'; Master File: '%s'; ERRORLOG File: '%s'",
    "SQL Server 2005 instance '%s' is found \n",
    255,
};

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The values of one instance, read afresh for every instance.
struct Instance {
  std::string cluster;
  std::string home;
  std::string port;
  std::string version;
  std::string master_file;
  std::string errorlog;
};

// Reads one instance's keys; false (after its line, or silently for another version) when
// the instance is not to be listed.
bool read_instance(const VersionRoutine& r, REGSAM access, const std::string& name,
                   const std::string& id, Instance* out) {
  const std::string base = kInstanceRoot + id;
  const DWORD room = room_for(kWidth);
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, base + "\\Cluster", access) != ERROR_SUCCESS) {
    out->cluster = win::computer_name();
  } else if (find_value(key.get(), "ClusterName", room, room, &out->cluster) && r.cluster_found) {
    local_config_log(r.cluster_found, out->cluster.c_str());
  }

  if (r.before_home) local_config_log("%s", r.before_home);
  const std::string setup = base + "\\Setup";
  if (key.Open(HKEY_LOCAL_MACHINE, setup, access) != ERROR_SUCCESS) {
    local_config_log(kSkipped, setup.c_str(), name.c_str());
    return false;
  }
  find_value(key.get(), "SQLPath", room, room_for(r.path_port_width), &out->home);
  if (r.after_home) local_config_log(r.after_home, name.c_str(), out->home.c_str());

  const std::string port_key = base + r.port_ending;
  if (r.before_port) local_config_log(r.before_port, name.c_str(), port_key.c_str());
  if (key.Open(HKEY_LOCAL_MACHINE, port_key, access) != ERROR_SUCCESS) {
    local_config_log("%s", r.port_missing);
    return false;
  }
  std::string port_text;
  find_value(key.get(), "TcpPort", room, room_for(r.path_port_width), &port_text);
  // The integer the text begins with: "" gives 0, "1433,1434" its first port.
  out->port = std::to_string(decimal_value(port_text.c_str()));

  const std::string version_key = base + "\\MSSQLServer\\CurrentVersion";
  if (key.Open(HKEY_LOCAL_MACHINE, version_key, access) != ERROR_SUCCESS) {
    local_config_log(kSkipped, version_key.c_str(), name.c_str());
    return false;
  }
  find_value(key.get(), "CurrentVersion", room, room, &out->version);
  if (!is_major_version(out->version.c_str(), r.major)) return false;

  if (r.before_params) local_config_log("%s", r.before_params);
  const std::string params_key = base + "\\MSSQLServer\\Parameters";
  if (key.Open(HKEY_LOCAL_MACHINE, params_key, access) != ERROR_SUCCESS) {
    local_config_log(kSkipped, params_key.c_str(), name.c_str());
    return false;
  }
  scan_values(key.get(), room, room, [&](const std::string&, const std::string& data) {
    std::string arg = trimmed(data);
    if (arg.starts_with("-d")) out->master_file = arg.substr(2);
    if (arg.starts_with("-e")) out->errorlog = arg.substr(2);
    return true;
  });
  if (r.after_params)
    local_config_log(r.after_params, name.c_str(), out->master_file.c_str(), out->errorlog.c_str());
  return true;
}

void discover(DbServerList& list, REGSAM view, const VersionRoutine& r) {
  const REGSAM access = KEY_QUERY_VALUE | view;
  const DWORD room = room_for(kWidth);
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, r.root, access) != ERROR_SUCCESS) {
    local_config_log(r.root_missing, static_cast<int>(view));
    return;
  }
  local_config_log(r.root_present, static_cast<int>(view));
  if (key.Open(HKEY_LOCAL_MACHINE, kInstanceNames, access) != ERROR_SUCCESS) {
    local_config_log("%s", r.names_missing);
    return;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  scan_values(key.get(), room, room, [&](const std::string& name, const std::string& id) {
    entries.emplace_back(trimmed(name), trimmed(id));
    return entries.size() < kMaxInstances;
  });
  key.Close();

  for (const auto& [name, id] : entries) {
    Instance found;
    if (!read_instance(r, access, name, id, &found)) continue;
    auto server = std::make_unique<DbServerSql>();
    server->SetServerName(name == kDefaultInstance ? found.cluster.c_str() : name.c_str());
    server->SetHomeDir(found.home.c_str());
    server->SetServerVersion(found.version.c_str());
    server->SetServiceName("MSSQLServer");
    server->SetMasterFile(found.master_file.c_str());
    server->SetErrorlogName(found.errorlog.c_str());
    server->SetClusterServer(found.cluster.c_str());
    server->SetExtendedParms("");
    server->SetTcpPort(found.port);
    list.AddServer(std::move(server), DB_TYPE_MSSQL);
    local_config_log(r.added, name.c_str());
  }
}

}  // namespace

bool is_major_version(const char* version, int major) {
  const char* dot = version ? strchr(version, '.') : nullptr;
  if (!dot) return major == 0;
  return decimal_value(std::string(version, dot).c_str()) == major;
}

void DiscoverSqlServers2008(DbServerList& list, REGSAM view) { discover(list, view, k2008); }
void DiscoverSqlServers2005(DbServerList& list, REGSAM view) { discover(list, view, k2005); }

void DiscoverSqlServers(DbServerList& list) {
  RegKey probe;
  bool is_64bit = probe.Open(HKEY_LOCAL_MACHINE, kWow64Key, KEY_READ) == ERROR_SUCCESS;
  probe.Close();
  list.Set64BitWindows(is_64bit);
  local_config_log("%s", is_64bit ? "Windows is 64-bit" : "Windows is 32-bit");
  if (is_64bit) {
    local_config_log("\n Checking SQL instances for 64 bit\n");
    DiscoverSqlServers2008(list, kView64);
    DiscoverSqlServers2005(list, kView64);
  }
  local_config_log("Scanning Done ");
}
