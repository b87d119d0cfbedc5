// Switch -g: the configuration of one configured instance as a stream on standard output,
// its password only in the encrypted form.
#include <string>

#include "jcf_stream.h"
#include "jmbencry.h"
#include "xa.h"
#include "xa_password.h"
#include "xa_report.h"
#include "xa_stdio.h"

namespace xa {

namespace {

constexpr unsigned kOracle = 1u << DB_TYPE_ORACLE;
constexpr unsigned kSybase = 1u << DB_TYPE_SYBASE;
constexpr unsigned kMsSql = 1u << DB_TYPE_MSSQL;
constexpr unsigned kAll = kOracle | kSybase | kMsSql;

std::string flag(const std::string& value) { return value == "true" ? "1" : "0"; }

// The entries of "DBSETTINGS", in the order written, with the database types that have them.
struct Entry {
  const char* key;
  unsigned types;
  std::string (*value)(const DbConfig& c, const std::string& password);
};

const Entry kEntries[] = {
    {"db_login", kAll, [](const DbConfig& c, const std::string&) { return c.GetLogin(); }},
    {"db_password", kAll, [](const DbConfig&, const std::string& p) { return p; }},
    {"db_ver", kAll, [](const DbConfig& c, const std::string&) { return c.GetServerVersion(); }},
    {"db_home", kAll, [](const DbConfig& c, const std::string&) { return c.GetHomeDir(); }},
    {"db_errorlog", kAll,
     [](const DbConfig& c, const std::string&) { return c.GetErrorlogName(); }},
    {"db_winauth", kMsSql,
     [](const DbConfig& c, const std::string&) { return flag(c.GetWinAuthentication()); }},
    {"db_lldbconn", kMsSql,
     [](const DbConfig& c, const std::string&) { return flag(c.GetLongLiveConnect()); }},
    {"db_extparms", kMsSql,
     [](const DbConfig& c, const std::string&) { return c.GetExtendedParms(); }},
    {"db_include", kMsSql,
     [](const DbConfig& c, const std::string&) { return c.GetIncludeDbnames(); }},
    {"db_tbld_daily", kMsSql,
     [](const DbConfig& c, const std::string&) { return std::to_string(c.GetTbldDailyFrequency()); }},
    {"db_tbld_weekly", kMsSql,
     [](const DbConfig& c, const std::string&) {
       return std::to_string(c.GetTbldWeeklyFrequency());
     }},
    {"db_tbld_monthly", kMsSql,
     [](const DbConfig& c, const std::string&) {
       return std::to_string(c.GetTbldMonthlyFrequency());
     }},
    {"db_tbld_coll_stime_hour", kMsSql,
     [](const DbConfig& c, const std::string&) { return std::to_string(c.GetTbldCtimeHrs()); }},
    {"db_tbld_coll_stime_minute", kMsSql,
     [](const DbConfig& c, const std::string&) { return std::to_string(c.GetTbldCtimeMins()); }},
    {"SYBASE_OCS", kSybase, [](const DbConfig& c, const std::string&) { return c.GetOcsDir(); }},
    {"db_tns", kOracle, [](const DbConfig& c, const std::string&) { return c.GetTnsAdmin(); }},
    {"db_extparms", kOracle,
     [](const DbConfig& c, const std::string&) { return c.GetExtendedParms(); }},
};

}  // namespace

int doConfigGet(const char* msn) {
  XA_FUNCTION("doConfigGet");
  if (!msn) return 0;
  JCF::String name;
  if (!getInstanceName(msn, name)) {
    XA_ERROR("Invalid format for MSN: %s.", msn);
    return 2;
  }
  const std::string instance = text_of(name);
  XA_TRACE("Getting config for instance: %s", instance.c_str());
  std::unique_ptr<DbConfigList> list;
  DbConfig* config = nullptr;
  if (int rc = find_configuration(name, list, &config); rc != 0) return rc;
  const int type = database_type();
  JCF::String password(config->GetPassword().c_str());
  std::string why;
  if (!convertFromJMBPassword(password, config->GetLogin(), instance, &why)) {
    XA_ERROR_BLANK("Unable to convert db_password: %s", why.c_str());
    return 6;
  }
  JCF::AgentConfig agent;
  JCF::ConfigSection* section = agent.createInstance(name)->addSection("DBSETTINGS");
  const std::string password_text = text_of(password);
  for (const Entry& e : kEntries)
    if (e.types & (1u << type))
      section->writeEntry(e.key, e.value(*config, password_text).c_str());
  JCF::String stream;
  if (!JCF::ConfigWriter(true).writeStream(agent, stream)) return 6;
  write_all(std_descriptors().out, text_of(stream));
  return 0;
}

}  // namespace xa
