// Switch -p: an instance's configuration from the stream on standard input becomes its
// configuration in the machine's list, its ini, batch and include files, and through the
// installer tool its settings and services.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "instance_types.h"
#include "jcf_stream.h"
#include "jmbencry.h"
#include "jut.h"
#include "xa.h"
#include "xa_checks.h"
#include "xa_password.h"
#include "xa_report.h"
#include "xa_runner.h"
#include "xa_stdio.h"
#include "xa_version.h"

namespace xa {

namespace {

bool entry(const JCF::ConfigSection& section, const char* key, std::string* value) {
  JCF::String text;
  if (!section.getEntryValue(key, text)) return false;
  *value = text_of(text);
  return true;
}

std::string true_false(const std::string& value) { return value == "1" ? "true" : "false"; }

// Leading blanks, an optional sign and the digits that follow; 0 without digits.
int decimal(const std::string& text) {
  errno = 0;
  long v = strtol(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The schedule values of a SQL Server instance, each 0 when absent.
struct Schedule {
  const char* key;
  const char* absent;
  void (DbConfig::*set)(int);
};
const Schedule kSchedule[] = {
    {"db_tbld_daily", "db_tbld_daily property not supplied. Setting to 0 (Not Enable).",
     &DbConfig::SetTbldDailyFrequency},
    {"db_tbld_weekly", "db_tbld_weekly property not supplied. Setting to 0 (Not Enable).",
     &DbConfig::SetTbldWeeklyFrequency},
    {"db_tbld_monthly", "db_tbld_monthly property not supplied. Setting to 0 (Not Enable).",
     &DbConfig::SetTbldMonthlyFrequency},
    {"db_tbld_coll_stime_hour", "db_tbld_coll_stime_hour property not supplied. Setting to 0 (12 AM).",
     &DbConfig::SetTbldCtimeHrs},
    {"db_tbld_coll_stime_minute",
     "db_tbld_coll_stime_minute property not supplied. Setting to 0 (00 MIN).",
     &DbConfig::SetTbldCtimeMins},
};

// The stream's password as it is stored: encrypted, so that no clear password reaches the
// ini and batch files or the settings store. A marked value and "NONE" stay; a clear or
// scrambled one is read as the collector reads it (with the login and the configuration's
// name) and encrypted. False with the reason when it cannot be.
bool password_to_store(const std::string& value, const std::string& login,
                       const std::string& name, std::string* stored, std::string* why) {
  if (value.find(ENCRYPTED_PASSWORD_MARKER) != std::string::npos || value == "NONE" ||
      value.empty()) {
    *stored = value;
    return true;
  }
  const char* clear = unscramble_password(value.c_str(), login.c_str(), name.c_str(),
                                          static_cast<const char*>(nullptr));
  if (!clear) {
    const char* error = password_error();
    *why = error ? error : "empty password";
    clear_password_buffers();
    return false;
  }
  char* encrypted = encrypt_password(clear);
  size_t clear_length = strlen(clear);
  clear_password_buffers();
  if (!encrypted) {
    *why = clear_length < MAX_DECRYPTED_PASSWORD + 1 ? "no key file in KEYFILE_DIR"
                                                    : "password of 150 characters or more";
    return false;
  }
  stored->assign(encrypted);
  CPH_Free(encrypted);
  return true;
}

// Login and password, version, home, error log and the type's own properties into the
// configuration: 0, or the result that ends the put.
int read_properties(const JCF::ConfigSection& section, const std::string& instance_name,
                    int checks, const DbServerList& servers, DbConfig& config) {
  XA_FUNCTION("read_properties");
  const int type = database_type();
  const std::string name = config.GetServerName();
  std::string winauth = "0";
  entry(section, "db_winauth", &winauth);

  std::string login;
  if (!entry(section, "db_login", &login)) {
    if (winauth != "1") {
      XA_ERROR_BLANK("Missing required property: db_login");
      return 4;
    }
    XA_ERROR_BLANK("Bypassing requirement for db login with win auth");
    login = "ostrel";
  }
  std::string password;
  if (!entry(section, "db_password", &password)) {
    if (winauth != "1") {
      XA_ERROR_BLANK("Missing required property: db_password");
      return 4;
    }
    XA_ERROR_BLANK("Bypassing requirement for db password with win auth");
    password = default_password();
  }
  std::string stored, why;
  if (!password_to_store(password, login, name, &stored, &why)) {
    XA_ERROR_BLANK("Unable to store db_password: %s", why.c_str());
    return 4;
  }

  std::string version = config.GetServerVersion();
  if (version.empty()) {
    char found[kVersionBufferSize] = "";
    getMSSQLVersion(name.c_str(), found);
    version = found;
  }

  std::string home;
  if (!entry(section, "db_home", &home)) {
    XA_ERROR_BLANK("Missing required property: db_home");
    return 4;
  }
  std::string lldbconn = "0";
  entry(section, "db_lldbconn", &lldbconn);

  std::string errorlog;
  bool home_default = checks == JMB_RC_BAD_ERRLOG;
  if (!home_default && entry(section, "db_errorlog", &errorlog)) {
    if (type == DB_TYPE_ORACLE && errorlog.empty()) {
      errorlog = "alert_" + instance_name + ".log";
      XA_TRACE("db_errorlog property is blank. Using default error log file: '%s'",
               errorlog.c_str());
    }
  } else if (!home_default) {
    XA_TRACE("db_errorlog property not supplied. Setting to default location.");
    if (type == DB_TYPE_MSSQL) {
      home_default = true;
    } else if (type == DB_TYPE_ORACLE) {
      errorlog = "alert_" + instance_name + ".log";
      XA_TRACE("db_errorlog property is missing. Using default error log file: %s",
               errorlog.c_str());
    } else {
      XA_ERROR_BLANK("Missing required property: db_errorlog");
      return 4;
    }
  }
  if (home_default) {
    errorlog = home + "/log/errorlog";
    XA_ERROR("Using default error log file location: %s", errorlog.c_str());
    checkFileExists(errorlog.c_str());
  }

  config.SetLogin(login.c_str());
  config.SetPassword(stored.c_str());
  config.SetServerVersion(version.c_str());
  config.SetHomeDir(home.c_str());
  config.SetErrorlogName(errorlog.c_str());
  config.SetDbType(type);

  std::string text;
  if (type == DB_TYPE_MSSQL) {
    config.SetWinAuthentication(true_false(winauth).c_str());
    config.SetLongLiveConnect(true_false(lldbconn).c_str());
    const DbServer* server = servers.FindServerByName(DB_TYPE_MSSQL, name.c_str());
    std::string cluster = server ? server->GetClusterServer() : computer_name();
    XA_TRACE("Cluster server = '%s' for server '%s'", cluster.c_str(), name.c_str());
    config.SetClusterServer(cluster.c_str());
    text.clear();
    if (!entry(section, "db_extparms", &text))
      XA_TRACE("db_extparms property not supplied. Setting to NULL string.");
    config.SetExtendedParms(text.c_str());
    text.clear();
    if (!entry(section, "db_include", &text))
      XA_TRACE("db_include property not supplied. Setting to NULL string.");
    config.SetIncludeDbnames(text.c_str());
    for (const Schedule& s : kSchedule) {
      text = "0";
      if (!entry(section, s.key, &text)) XA_TRACE("%s", s.absent);
      (config.*s.set)(decimal(text));
    }
  } else if (type == DB_TYPE_ORACLE) {
    std::string tns;
    bool present = entry(section, "db_tns", &tns);
    if (tns.empty()) {
      tns = home + "/network/admin";
      if (present)
        XA_TRACE("db_tns property is blank. Setting to default location %s.", tns.c_str());
      else
        XA_TRACE("db_tns property not supplied. Setting to default location %s.", tns.c_str());
    }
    config.SetTnsAdmin(tns.c_str());
    text.clear();
    if (!entry(section, "db_extparms", &text))
      XA_TRACE("db_extparms property not supplied. Setting to NULL string.");
    config.SetExtendedParms(text.c_str());
  } else if (type == DB_TYPE_SYBASE) {
    if (!entry(section, "SYBASE_OCS", &text)) {
      XA_ERROR_BLANK("Missing required property: COLL_SYBASE_OCS");
      return 4;
    }
    config.SetOcsDir(text.c_str());
  }
  return 0;
}

}  // namespace

int updateInstance(const JCF::String& instance_name, const JCF::InstanceConfig& instance) {
  XA_FUNCTION("updateInstance");
  const std::string name = text_of(instance.getName());
  const std::string inst = text_of(instance_name);
  XA_TRACE("Updating instance: InstConfig name '%s', instName '%s'", name.c_str(), inst.c_str());
  // The name becomes the instance's files, key and the tool's word: one that cannot would
  // leave files that no instance owns.
  if (std::string problem = instance_name_problem(name); !problem.empty()) {
    XA_ERROR("Invalid instance name '%s' in config stream: it %s", printable(name).c_str(),
             problem.c_str());
    return 4;
  }
  const JCF::ConfigSection* section = instance.getSection("DBSETTINGS", "");
  if (!section) {
    XA_ERROR("Could not find config section to persist: %s", "DBSETTINGS");
    return 6;
  }
  std::unique_ptr<DbServerList> servers = getDbServerList();
  if (!servers) {
    XA_ERROR_BLANK("ERROR: NULL DbServerList returned");
    return 100;
  }
  std::unique_ptr<DbConfigList> list = getDbConfigList(instance_name);
  if (!list) {
    XA_ERROR_BLANK("ERROR: NULL DbConfigList returned");
    return 101;
  }
  // From the reading of the configured instances to the tool's end: a put or removal at the
  // same time would take the same service number or write the include file without this one.
  ConfigDirLock lock;
  if (!lock_configuration(*list, lock)) return 101;
  const int type = database_type();
  list->ScanPreConfig(type);
  // The stored configuration is replaced by an updated copy only once its files are written,
  // so a put that fails leaves the list and the files as they were.
  // Stored names are upper case (the setter makes them so), and the list compares exactly:
  // "inst1" is looked up as "INST1", or it would become a second INST1 over the first's files.
  DbConfig* existing = list->FindConfigByName(upper_name(name).c_str(), type);
  std::unique_ptr<DbConfig> config;
  if (!existing) {
    config = std::make_unique<DbConfig>();
    config->SetServerName(name.c_str());
    XA_TRACE("Created new instance '%s'", config->GetServerName().c_str());
  } else {
    XA_TRACE("Using existing instance '%s'", name.c_str());
    config = std::make_unique<DbConfig>(*existing);
  }

  int checks = validateCfgParms(instance);
  if (checks == JMB_RC_BAD_ERRLOG) {
    XA_ERROR_BLANK("validateCfgParms() returned JMB_RC_BAD_ERRLOG");
  } else if (checks != 0) {
    XA_ERROR("Invalid parameter(s), error code = %d", checks);
    return checks;
  }
  if (int rc = read_properties(*section, inst, checks, *servers, *config); rc != 0) return rc;

  int number;
  if (!existing) {
    XA_TRACE("Allocating new service number for server '%s'", config->GetServerName().c_str());
    // Its own key, when it has one (its include line lost), gives it back its number.
    number = list->GetAvailServiceNumber(type, config->GetServerName().c_str());
  } else {
    XA_TRACE("Obtaining existing service number for server '%s'",
             config->GetServerName().c_str());
    number = list->GetServiceNumber(type, existing);
  }
  if (number < 0) {
    XA_ERROR("Unable to obtain an avail service number: rc=%d", number);
    return 102;
  }
  XA_TRACE("Agent service number = '%d'", number);
  config->SetServiceNumber(number);

  // Any other result than 0 is a writer's refusal or failure: no instance file of this
  // configuration, or an older one.
  if (list->Generate_Files(type, config.get(), number) != 0) {
    XA_ERROR_BLANK("Unable to generate .ini and/or .bat file");
    return 103;
  }
  XA_TRACE("Agent .ini and .bat files generated");

  list->PrintConfigList(type);
  if (!existing) {
    XA_TRACE("Adding new db configuration to list for server '%s'",
             config->GetServerName().c_str());
  } else {
    XA_TRACE("Replacing existing db configuration in list for server '%s'",
             config->GetServerName().c_str());
    list->Delete_Config(existing, type);
  }
  // The files, the key and the tool meet under the stored name, whatever the MSN names.
  const std::string stored_name = config->GetServerName();
  list->AddConfig(std::move(config), type);
  list->PrintConfigList(type);

  if (list->Generate_IniIncFile(type) != 0) {
    XA_ERROR_BLANK("Unable to generate JxxINC.INI file");
    return 104;
  }
  XA_TRACE("Agent JxxINC.INI file generated");
  int rc = runJstConfg(JSTCONFG_CREATE, JCF::String(stored_name.c_str()));
  XA_TRACE("Agent instance created via jstconfg, rc = %d", rc);
  return rc;
}

namespace {

void readStdIn(JCF::String& text) {
  XA_FUNCTION("readStdIn");
  char buffer[1024];
  for (;;) {
    long n = read_input(std_descriptors().in, buffer, sizeof buffer);
    if (n <= 0) break;
    XA_TRACE("readStdIn: read %d bytes from stdin", static_cast<int>(n));
    text.append(JCF::String().assign(buffer, static_cast<size_t>(n)));
  }
  CPH_Wipe(buffer, sizeof buffer);
}

}  // namespace

int doConfigPut(const char* msn) {
  XA_FUNCTION("doConfigPut");
  JCF::String stream;
  readStdIn(stream);
  JCF::AgentConfig agent;
  bool parsed = JCF::ConfigParser::parseConfigFromStream(stream, agent);
  JCF::Array<JCF::String> names = agent.getInstanceNames();
  if (!parsed || names.count() == 0) {
    XA_ERROR_BLANK("Error parsing config stream");
    return 4;
  }
  const JCF::InstanceConfig* first = agent.getInstance(names[0]);
  JCF::String instance_name;
  if (msn && !getInstanceName(msn, instance_name)) {
    XA_ERROR("Invalid format for MSN: %s.", msn);
    return 2;
  }
  // An MSN without an instance part (host:suffix) names the stream's instance, as no MSN
  // does: an empty name would name no log and no instance for the installer tool.
  if (instance_name.length() == 0) instance_name = first->getName();
  return updateInstance(instance_name, *first);
}

}  // namespace xa
