// The instance configuration record: filling it from a discovered server, its equality and
// the table of its text fields.
#include "instance_types.h"
#include "jmbixdcl.h"

const int JMBServerMaxInstances[5] = {0, 50, 50, 50, 50};

InstallPaths& install_paths() {
  static InstallPaths paths;
  return paths;
}

void DbConfig::SetServerName(const char* text) { server_name_ = upper_name(text ? text : ""); }

DbConfig& DbConfig::AssignFromServer(const DbServer& server) {
  db_type_ = server.GetDbType();
  server_name_ = server.GetServerName();
  service_name_ = server.GetServiceName();
  errorlog_name_ = server.GetErrorlogName();
  home_dir_ = server.GetHomeDir();
  server_version_ = server.GetServerVersion();
  config_file_name_ = server.GetConfigFileName();
  cluster_server_ = server.GetClusterServer();
  tns_admin_ = server.GetTnsAdmin();
  extended_parms_ = server.GetExtendedParms();
  ocs_dir_.clear();
  login_.clear();
  password_.clear();
  tcp_port_ = server.GetTcpPort();
  return *this;
}

bool DbConfig::operator==(const DbConfig& other) const {
  const auto same = same_name;
  return same(server_name_, other.server_name_) && same(errorlog_name_, other.errorlog_name_) &&
         same(service_name_, other.service_name_) && same(home_dir_, other.home_dir_) &&
         same(tcp_port_, other.tcp_port_) && service_number_ == other.service_number_;
}

const DbConfig::TextField DbConfig::kTextFields[] = {
    {"server_name", &DbConfig::GetServerName},
    {"service_name", &DbConfig::GetServiceName},
    {"errorlog_name", &DbConfig::GetErrorlogName},
    {"home_dir", &DbConfig::GetHomeDir},
    {"server_version", &DbConfig::GetServerVersion},
    {"config_file_name", &DbConfig::GetConfigFileName},
    {"login", &DbConfig::GetLogin},
    {"password", &DbConfig::GetPassword},
    {"cluster_server", &DbConfig::GetClusterServer},
    {"ocs_dir", &DbConfig::GetOcsDir},
    {"extended_parms", &DbConfig::GetExtendedParms},
    {"tns_admin", &DbConfig::GetTnsAdmin},
    {"win_authentication", &DbConfig::GetWinAuthentication},
    {"long_live_connect", &DbConfig::GetLongLiveConnect},
    {"include_dbnames", &DbConfig::GetIncludeDbnames},
    {"tcp_port", &DbConfig::GetTcpPort},
};
const size_t DbConfig::kTextFieldCount = std::size(DbConfig::kTextFields);
