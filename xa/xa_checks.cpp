#include "xa_checks.h"

#include <unistd.h>

#include <iterator>
#include <string>

#include "instance_types.h"
#include "jmbufil.h"
#include "xa.h"
#include "xa_report.h"

namespace xa {

namespace {

// How one property is checked; the type's own values are in TypeChecks.
enum class Kind {
  login,              // required; win auth may lift it
  password,           // the same, confirmed without its value
  version,            // required; its major version at least the type's minimum
  home,               // required; holds the server program, when the type names one
  errorlog,           // required; names a readable file
  errorlog_optional,  // may be absent or empty: a default is set later
  tns,                // the network directory, by default under the home; holds listener.ora
  required,           // required, no further test
};

struct Property {
  const char* key;
  const char* shown;  // the name in the messages
  Kind kind;
};

struct TypeChecks {
  const Property* properties;
  size_t count;
  bool winauth_lifts;          // "db_winauth" exactly "1" lifts login and password
  int min_version;
  const char* server_program;  // below the home, in this machine's layout; null: no test
  int missing_errorlog;        // result when "db_errorlog" is absent
  const char* bad_errorlog;    // the report of an error log that cannot be read
};

constexpr Property kMsSql[] = {
    {"db_login", "db_login", Kind::login},
    {"db_password", "db_password", Kind::password},
    {"db_home", "db_home", Kind::home},
    {"db_errorlog", "db_errorlog", Kind::errorlog},
};
constexpr Property kOracle[] = {
    {"db_login", "db_login", Kind::login},
    {"db_password", "db_password", Kind::password},
    {"db_ver", "db_ver", Kind::version},
    {"db_home", "db_home", Kind::home},
    {"db_errorlog", "db_errorlog", Kind::errorlog_optional},
    {"db_tns", "db_tns", Kind::tns},
};
constexpr Property kSybase[] = {
    {"db_login", "db_login", Kind::login},
    {"db_password", "db_password", Kind::password},
    {"db_ver", "db_ver", Kind::version},
    {"db_home", "db_home", Kind::home},
    {"db_errorlog", "db_errorlog", Kind::errorlog},
    {"SYBASE_OCS", "COLL_SYBASE_OCS", Kind::required},
};

constexpr char kInvalidErrorlog[] = "Invalid db_errorlog: errorlog file name '%s' does not exist";
constexpr char kInvalideErrorlog[] = "Invalide db_errorlog: errorlog file name '%s' does not exist";

// SQL Server on Linux keeps its program at bin/sqlservr below its home (/opt/mssql).
constexpr TypeChecks kMsSqlChecks = {kMsSql, std::size(kMsSql), true, 0, "/bin/sqlservr",
                                     JMB_RC_BAD_ERRLOG, kInvalidErrorlog};
constexpr TypeChecks kOracleChecks = {kOracle, std::size(kOracle), false, 8, "/bin/oracle",
                                      CHECK_MISSING, kInvalideErrorlog};
constexpr TypeChecks kSybaseChecks = {kSybase, std::size(kSybase), false, 11, nullptr,
                                      CHECK_MISSING, kInvalideErrorlog};

constexpr char kNetworkAdmin[] = "/network/admin";
constexpr char kListener[] = "/listener.ora";

bool entry(const JCF::ConfigSection* section, const char* key, std::string* value) {
  JCF::String text;
  if (!section || !section->getEntryValue(key, text)) return false;
  *value = text_of(text);
  return true;
}

// A regular file that opens for reading. Nothing else counts, and nothing else is opened: a
// FIFO would keep the check (and the configuration lock it runs under) waiting for a writer,
// and a device may answer its open.
bool can_read_file(const std::string& path) {
  int fd = open_regular_file(path.c_str());
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Runs the properties in order; the first failure is the result.
int run_checks(const JCF::ConfigSection* section, const TypeChecks& checks) {
  XA_FUNCTION("run_checks");
  std::string winauth = "0";
  if (checks.winauth_lifts) entry(section, "db_winauth", &winauth);
  std::string home;
  for (size_t i = 0; i < checks.count; ++i) {
    const Property& p = checks.properties[i];
    XA_TRACE("Validating %s", p.shown);
    std::string value;
    bool present = entry(section, p.key, &value);
    switch (p.kind) {
      case Kind::login:
      case Kind::password:
        if (!present) {
          if (!(checks.winauth_lifts && winauth == "1")) {
            XA_ERROR_BLANK("Missing required property: %s", p.shown);
            return CHECK_MISSING;
          }
          XA_ERROR_BLANK("Bypassing requirement for %s with win auth", p.shown);
        } else if (p.kind == Kind::login) {
          XA_TRACE("Valid %s '%s'", p.shown, value.c_str());
        } else {
          XA_TRACE("Valid %s", p.shown);
        }
        break;
      case Kind::version: {
        if (!present) {
          XA_ERROR_BLANK("Missing required property: %s", p.shown);
          return CHECK_MISSING;
        }
        std::string text;
        int major = major_version(value, &text);
        if (major < checks.min_version) {
          XA_ERROR("Invalid version %d for db_ver property value '%s'", major, text.c_str());
          return CHECK_LOW_VERSION;
        }
        XA_TRACE("Valid %s '%s'", p.shown, value.c_str());
        break;
      }
      case Kind::home:
        if (!present) {
          XA_ERROR_BLANK("Missing required property: %s", p.shown);
          return CHECK_MISSING;
        }
        home = value;
        if (checks.server_program) {
          std::string program = home + checks.server_program;
          if (!can_read_file(program)) {
            XA_ERROR("Invalid home path db_home property value '%s'", home.c_str());
            XA_ERROR("File '%s' does not exist", program.c_str());
            return CHECK_BAD_HOME;
          }
          XA_TRACE("Valid %s '%s'", p.shown, home.c_str());
        }
        break;
      case Kind::errorlog:
        if (!present) {
          XA_TRACE("Missing required property: %s", p.shown);
          XA_ERROR_BLANK("Missing required property: %s", p.shown);
          return checks.missing_errorlog;
        }
        if (!can_read_file(value)) {
          XA_TRACE(kInvalideErrorlog, value.c_str());
          XA_ERROR(checks.bad_errorlog, value.c_str());
          return JMB_RC_BAD_ERRLOG;
        }
        XA_TRACE("Valid %s '%s'", p.shown, value.c_str());
        break;
      case Kind::errorlog_optional:
        if (!present)
          XA_TRACE("db_errorlog property not supplied. A default will be set.");
        else if (value.empty())
          XA_TRACE("db_errorlog property is blank. A default will be set.");
        else
          XA_TRACE("Valid %s '%s'", p.shown, value.c_str());
        break;
      case Kind::tns: {
        if (!present)
          XA_TRACE("db_tns property not supplied. Setting to default location.");
        else if (value.empty())
          XA_TRACE("db_tns property is blank. Setting to default location.");
        std::string dir = present && !value.empty() ? value : home + kNetworkAdmin;
        std::string listener = dir + kListener;
        if (!can_read_file(listener)) {
          XA_ERROR("Invalid home path db_tns property value '%s'", dir.c_str());
          XA_ERROR("File '%s' does not exist", listener.c_str());
          return CHECK_MISSING;
        }
        XA_TRACE("Valid %s '%s'", p.shown, dir.c_str());
        break;
      }
      case Kind::required:
        if (!present) {
          XA_ERROR_BLANK("Missing required property: %s", p.shown);
          return CHECK_MISSING;
        }
        XA_TRACE("Valid %s '%s'", p.shown, value.c_str());
        break;
    }
  }
  return CHECK_OK;
}

}  // namespace

int major_version(const std::string& version, std::string* text) {
  std::string major = version.substr(0, version.find('.'));
  if (major.empty() || major.size() > 19) major = major.substr(0, 2);
  *text = major;
  return decimal_value(major.c_str());
}

int validateCfgParms(const JCF::InstanceConfig& instance) {
  XA_FUNCTION("validateCfgParms");
  const JCF::ConfigSection* section = instance.getSection("DBSETTINGS", "");
  switch (database_type()) {
    case DB_TYPE_ORACLE:
      return validateOracleCfgParms(section);
    case DB_TYPE_SYBASE:
      return validateSybaseCfgParms(section);
    case DB_TYPE_MSSQL:
      return validateMsSqlCfgParms(section);
    default:
      return CHECK_OK;
  }
}

int validateMsSqlCfgParms(const JCF::ConfigSection* section) {
  XA_FUNCTION("validateMsSqlCfgParms");
  return run_checks(section, kMsSqlChecks);
}

int validateOracleCfgParms(const JCF::ConfigSection* section) {
  XA_FUNCTION("validateOracleCfgParms");
  return run_checks(section, kOracleChecks);
}

int validateSybaseCfgParms(const JCF::ConfigSection* section) {
  XA_FUNCTION("validateSybaseCfgParms");
  return run_checks(section, kSybaseChecks);
}

int checkFileExists(const JCF::String& path) {
  XA_FUNCTION("checkFileExists");
  std::string file = text_of(path);
  if (can_read_file(file)) {
    XA_ERROR("File '%s' is valid", file.c_str());
    return 0;
  }
  XA_ERROR("File '%s' does not exist", file.c_str());
  return 1;
}

}  // namespace xa
