// The server and configuration lists that the put, get and removal share.
#include "jcf_util.h"
#include "jut.h"
#include "xa.h"
#include "xa_report.h"

namespace xa {

std::unique_ptr<DbConfigList> getDbConfigList(const JCF::String& instance_name) {
  XA_FUNCTION("getDbConfigList");
  JCF::String dir(kProductCodeUpper);
  if (!JCF::Util::getOstrelConfigDir(dir)) return nullptr;
  std::string config_dir = text_of(dir.substr(0, dir.length() - 1));
  UTL1_PutEnv(("RUNHUB6_DIR=" + config_dir).c_str());
  auto list = std::make_unique<DbConfigList>();
  std::string log = config_dir + "/logs/dbcfg_" + text_of(instance_name) + ".log";
  if (list->OpenConfigLog(log.c_str()) && XA_DETAIL_ON())
    XA_TRACE("'%s' trace log opened successfully", log.c_str());
  list->SetConsoleEcho(0);
  list->WriteConfigLog(LOG_CONFIG, "\n\nStart Config -------------------------------------\n");
  list->SetEtcPath("RUNHUB6_DIR");
  list->SetPortNumber("PORTNUMBER");
  return list;
}

bool lock_configuration(DbConfigList& list, ConfigDirLock& lock) {
  XA_FUNCTION("lock_configuration");
  const std::string dir = list.GetEtcPath(PATH_EFFECTIVE);
  std::string error;
  bool locked = lock.Acquire(dir, &error, [&] {
    XA_TRACE("Waiting for another configuration run in '%s'", dir.c_str());
    list.WriteConfigLog(LOG_CONFIG, "Waiting for another configuration run in '%s'\n",
                        dir.c_str());
  });
  if (!locked) XA_ERROR("Unable to lock the configuration directory: %s", error.c_str());
  return locked;
}

int find_configuration(const JCF::String& instance_name, std::unique_ptr<DbConfigList>& list,
                       DbConfig** config, ConfigDirLock* lock) {
  XA_FUNCTION("find_configuration");
  list = getDbConfigList(instance_name);
  if (!list) {
    XA_ERROR_BLANK("ERROR: NULL DbConfigList returned");
    return 3;
  }
  if (lock && !lock_configuration(*list, *lock)) return 3;
  const int type = database_type();
  list->ScanPreConfig(type);
  XA_TRACE("Found %d configured servers", list->GetConfigCount(type));
  const std::string name = text_of(instance_name);
  *config = list->FindConfigByName(name.c_str(), type);
  if (!*config) {
    XA_ERROR("Could not find configuration for server: %s", name.c_str());
    return 2;
  }
  return 0;
}

std::unique_ptr<DbServerList> getDbServerList() {
  XA_FUNCTION("getDbServerList");
  auto list = std::make_unique<DbServerList>("");
  set_discovery_messages(0);
  static constexpr struct {
    int type;
    void (*discover)(DbServerList&);
  } kDiscovery[] = {{DB_TYPE_ORACLE, DiscoverOracleServers},
                    {DB_TYPE_SYBASE, DiscoverSybaseServers},
                    {DB_TYPE_MSSQL, DiscoverSqlServers}};
  int type = database_type();
  for (const auto& d : kDiscovery)
    if (d.type == type) d.discover(*list);
  if (XA_DETAIL_ON()) {
    int count = list->GetServerCount(type);
    XA_TRACE("Discovered %d database server instances", count);
    for (int i = 0; i < count; ++i)
      XA_TRACE("Discovered server #%d instance name = '%s'", i,
               list->GetServerAt(i, type)->GetServerName().c_str());
  }
  return list;
}

}  // namespace xa
