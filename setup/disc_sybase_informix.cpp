// Sybase and Informix discovery from the products' registry keys: the Sybase servers of type
// "SQLServer", and up to two Informix servers, one from the first "Online" subkey with an
// environment and one from its "CurrentVersion".
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "instance_types.h"
#include "jmbdisc.h"
#include "regscan.h"
#include "win32_errors.h"

namespace {

constexpr char kSybaseKey[] = "Software\\Sybase\\SQLServer";
constexpr char kSybaseServers[] = "Software\\Sybase\\Server";
constexpr char kInformixOnline[] = "Software\\Informix\\Online\\";
constexpr char kInformixSetup[] = "Software\\Informix\\DBMS\\7.30\\Setup";
constexpr char kInformixCurrent[] = "Software\\Informix\\Online\\CurrentVersion";

bool same(const std::string& a, const char* b) { return same_name(a, b); }

// ---------------------------------------------------------------------------------------------
// Sybase

constexpr DWORD kSybaseRoom = room_for(499);
constexpr DWORD kServerNameRoom = room_for(99);
constexpr DWORD kServerTypeRoom = room_for(99);
constexpr DWORD kParameterRoom = room_for(79);

bool is_sql_server(const std::string& name) {
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, std::string(kSybaseServers) + "\\" + name, KEY_READ) !=
      ERROR_SUCCESS)
    return false;
  char type[kServerTypeRoom] = {};
  DWORD size = sizeof type;
  if (RegQueryValueExA(key.get(), "ServerType", nullptr, nullptr, reinterpret_cast<BYTE*>(type),
                       &size) != ERROR_SUCCESS)
    return false;
  return std::string(type, strnlen(type, size)) == "SQLServer";
}

// An argument without the two characters of its start option ("-d", "-s", "-e").
std::string without_option(const std::string& arg) { return arg.size() < 3 ? "" : arg.substr(2); }

// ---------------------------------------------------------------------------------------------
// Informix

constexpr DWORD kInformixRoom = room_for(79);
constexpr DWORD kInformixKeyRoom = room_for(99);

// What one pass finds; the server is named after the computer until the environment names it.
struct InformixValues {
  std::string dir;
  std::string server = win::computer_name();
  std::string onconfig;
  std::string version;
};

void read_environment(HKEY key, InformixValues* v) {
  scan_values(key, kInformixRoom, kInformixRoom,
              [&](const std::string& name, const std::string& data) {
                if (same(name, "INFORMIXDIR"))
                  v->dir = data;
                else if (same(name, "INFORMIXSERVER"))
                  v->server = data;
                else if (same(name, "ONCONFIG"))
                  v->onconfig = data;
                return true;
              });
}

void read_version(HKEY key, InformixValues* v) {
  find_value(key, "Version", kInformixRoom, kInformixRoom, &v->version);
}

void add_informix(DbServerList& list, const InformixValues& v, const std::string& service) {
  auto server = std::make_unique<DbServerIfx>();
  server->SetServerName(v.server.c_str());
  server->SetHomeDir(v.dir.c_str());
  server->SetServerVersion(v.version.c_str());
  server->SetServiceName(service.c_str());
  // The product's own paths keep its separator.
  server->SetErrorlogName((v.dir + "\\online.log").c_str());
  server->SetConfigFile((v.dir + "\\etc\\" + v.onconfig).c_str());
  list.AddServer(std::move(server), DB_TYPE_INFORMIX);
}

}  // namespace

void DiscoverSybaseServers(DbServerList& list) {
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kSybaseKey, KEY_READ) != ERROR_SUCCESS) return;
  std::string root, version;
  scan_values(key.get(), kSybaseRoom, kSybaseRoom,
              [&](const std::string& name, const std::string& data) {
                if (same(name, "RootDir"))
                  root = data;
                else if (same(name, "CurrentVersion"))
                  version = data;
                return true;
              });
  if (key.Open(HKEY_LOCAL_MACHINE, kSybaseServers, KEY_READ) != ERROR_SUCCESS) return;
  std::vector<std::string> names;
  scan_subkeys(key.get(), kServerNameRoom, [&](const std::string& name) {
    if (is_sql_server(name)) names.push_back(name);
    return true;
  });
  key.Close();
  for (const std::string& name : names) {
    RegKey params;
    if (params.Open(HKEY_LOCAL_MACHINE, std::string(kSybaseServers) + "\\" + name + "\\Parameters",
                    KEY_READ) != ERROR_SUCCESS)
      continue;
    std::string master, server_name, errorlog;
    scan_values(params.get(), kParameterRoom, kParameterRoom,
                [&](const std::string& arg, const std::string& data) {
                  if (same(arg, "Arg0"))
                    master = without_option(data);
                  else if (same(arg, "Arg1"))
                    server_name = without_option(data);
                  else if (same(arg, "Arg2"))
                    errorlog = without_option(data);
                  return true;
                });
    auto server = std::make_unique<DbServerSyb>();
    server->SetServerName(server_name.c_str());
    server->SetHomeDir(root.c_str());
    server->SetServerVersion(version.c_str());
    server->SetServiceName(("Sybase SQLServer_" + server_name).c_str());
    server->SetMasterDevice(master.c_str());
    server->SetErrorlogName(errorlog.c_str());
    list.AddServer(std::move(server), DB_TYPE_SYBASE);
  }
}

void DiscoverInformixServers(DbServerList& list) {
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kInformixOnline, KEY_READ) == ERROR_SUCCESS) {
    InformixValues first;
    scan_subkeys(key.get(), kInformixKeyRoom, [&](const std::string& name) {
      RegKey env;
      if (env.Open(HKEY_LOCAL_MACHINE, kInformixOnline + name + "\\Environment", KEY_READ) !=
          ERROR_SUCCESS)
        return true;
      read_environment(env.get(), &first);
      return false;
    });
    if (key.Open(HKEY_LOCAL_MACHINE, kInformixSetup, KEY_READ) == ERROR_SUCCESS)
      read_version(key.get(), &first);
    add_informix(list, first, "ol_" + first.server);
  }
  InformixValues second;
  if (key.Open(HKEY_LOCAL_MACHINE, std::string(kInformixCurrent) + "\\Environment", KEY_READ) !=
      ERROR_SUCCESS)
    return;
  read_environment(key.get(), &second);
  if (key.Open(HKEY_LOCAL_MACHINE, std::string(kInformixCurrent) + "\\Setup", KEY_READ) !=
      ERROR_SUCCESS)
    return;
  read_version(key.get(), &second);
  add_informix(list, second, "OnLine");
}
