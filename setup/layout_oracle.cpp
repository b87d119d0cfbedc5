// The Oracle agent's instance ini file "JNCRZA_<name>.ini" and batch file "Oracle_<name>.bat",
// line by line, with the version classes that name its collector.
#include "layout.h"

namespace {

// Describes the two files of the Oracle agent as tables that write_layout walks from top to
// bottom, so table order is file order. Values that need working out come from small functions
// here: a VersionClass ties the start of the server version to a version code and a collector
// program, and both files take them from the same lookup and so agree. The tables stay private;
// other code reaches them through kOracleIni and kOracleBat.
struct VersionClass {
  const char* prefix;  // of server_version; tested in this order
  const char* code;
  // Program name without its extension: the ini table adds ".EXE", the batch table starts it as it
  // is.
  const char* collector;
};
constexpr VersionClass kVersionClasses[] = {
    {"8.1", "JNC08", "JNC08COL"},
    {"9", "JNC09", "JNC09COL"},
    {"10", "JNC10", "JNC10COL"},
    {"11", "JNC11", "JNC11COL"},
};
// Taken when no prefix fits, as for "8.0.6", "12.1" or an empty version; its own prefix is never
// tested.
constexpr VersionClass kOtherVersions = {"", "JNC10", "JNC10COL"};

const VersionClass& version_class(WriteContext& ctx) {
  std::string version = ctx.config.GetServerVersion();
  // The loop variable has to stay a reference: the function returns a reference to the entry, and
  // one to a loop copy would dangle.
  for (const auto& v : kVersionClasses)
    if (version.starts_with(v.prefix)) return v;
  return kOtherVersions;
}

std::string version_code(WriteContext& ctx) { return version_class(ctx).code; }
std::string collector(WriteContext& ctx) { return version_class(ctx).collector; }

// Without a directory of its own, the network files lie below the home directory.
bool has_tns_admin(WriteContext& ctx) { return !ctx.config.GetTnsAdmin().empty(); }
// Goes with the has_tns_admin choice in both tables. Home "C:\ora" alone gives
// "C:\ora\network\admin"; a directory "D:\tns" selects the alternative format and is written
// without the suffix.
std::string tns_admin_or_home(WriteContext& ctx) {
  return has_tns_admin(ctx) ? ctx.config.GetTnsAdmin() : ctx.config.GetHomeDir();
}

// The names after "Add=" have to match the section headings further down, which is why both use
// service_number: number 3 gives "Add=DGAOracleAgent3" and "[DGAOracleAgent3]". Directories and
// the port are written as placeholders here, while the batch table writes the effective ones.
const LayoutLine kIni[] = {
    {"[Identity]\n"},
    {"OsrProd=JNC\n"},
    {"OsrVers=610\n"},
    {"OsrDesc=Vantor Parvon Monitoring for Databases: Oracle Agent\n"},
    {"OsrTask=%s\n", kServerName},
    {"JstDesc=Monitoring Agent for Oracle\n"},
    {"JstVers=V610\n"},
    {"\n"},
    {"INSTANCENAME=%s\n", kServerName},
    {"\n"},
    {"[Local Settings]\n"},
    {"COLL_CTL_HOME=%s\n", kEtcPlaceholder},
    {"AVIX_HIST_DIR=@LogPath@\\History\\@OsrProd@\\@OsrTask@\n"},
    {"JCM_PORTS=(2 135 %s)\n", kPortPlaceholder},
    {"JCM_FAMILIES=@Protocol@\n"},
    {"COLL_LOGON=%s\n", kLogin},
    {"COLL_PASSWORD=%s\n", kPassword},
    {"COLL_ERRORLOG=%s\n", kErrorlog},
    {"COLL_DBVERSION=%s\n", kVersion},
    {"COLL_VERSION=%s\n", version_code},
    {"COLL_SERVERID=@INSTANCENAME@\n"},
    {"COLL_HOSTNAME=@COMPUTERNAME@\n"},
    {"COLL_PREFIX=TEMP\n"},
    {"COLL_USESHM=1\n"},
    {"COLL_SERVICENUMBER=%d\n", nullptr, service_number},
    {"COLL_DISABLE_CURSORS=%s\n", kExtendedParms},
    {.format = "", .action = &DbConfigList::WriteIniBinPath},
    {"COLL_HOME=%s\n", kLogPlaceholder},
    {"ORACLE_HOME=%s\n", kHome},
    {"ORACLE_SID=%s\n", kServerName},
    {"COLL_DBHOME=%s\n", kHome},
    {"AVIX_PRODUCT=AFF_ALL_ORACLE\n"},
    {"CONFIG_VERSION=2.0.0\n"},
    {"TNS_ADMIN=%s\\network\\admin\n", tns_admin_or_home, nullptr, has_tns_admin, "TNS_ADMIN=%s\n"},
    {"\n"},
    {"[Services]\n"},
    {"Add=DGAOracleAgent%d\n", nullptr, service_number},
    {"Add=DGAOracleCollector%d\n", nullptr, service_number},
    {"\n"},
    {"[DGAOracleAgent%d]\n", nullptr, service_number},
    {"Name=JNCAGENT%d\n", nullptr, service_number},
    {"Label=Monitoring Agent for Oracle - %s\n", kServerName},
    {"Service=JNCAGENT.EXE -Hkey \"@OsrProd@\\@OsrVers@\\@OsrTask@\"\n"},
    {"Path=%s\n", kBinPlaceholder},
    {"Start=Auto\n"},
    {"Action=NOStart\n"},
    {"\n"},
    {"[DGAOracleCollector%d]\n", nullptr, service_number},
    {"Name=JNCCOLL%d\n", nullptr, service_number},
    {"Label=Monitoring Agent for Oracle - Collector %s\n", kServerName},
    {"Service=%s.EXE -Hkey \"@OsrProd@\\@OsrVers@\\@OsrTask@\"\n", collector},
    {"Path=%s\n", kBinPlaceholder},
    {"Start=Auto\n"},
    {"Action=NOStart\n"},
};

// "%%INST%%" reaches the file as "%INST%", which the command shell expands when the batch file
// runs, so the line that sets INST has to come before it. The key in the last line repeats the ini
// file's OsrProd, OsrVers and OsrTask: JNC, 610 and the server name.
const LayoutLine kBat[] = {
    {"\n"},
    {"REM BATCH FOR STARTING UP JNC AGENT\n"},
    {"REM MODIFY THESE ENVIRONMENT VARIABLES\n"},
    {"\n"},
    {"SET JCM_PORTS=(2 135 %s)\n", kPortEffective},
    {"SET AVIX_HIST_DIR=%s\n", history_dir},
    {"SET ORACLE_HOME=%s\n", kHome},
    {"SET ORACLE_SID=%s\n", kServerName},
    {"SET TNS_ADMIN=%s\\network\\admin\n", tns_admin_or_home, nullptr, has_tns_admin,
     "SET TNS_ADMIN=%s\n"},
    {"SET COLL_DBHOME=%s\n", kHome},
    {"SET COLL_ERRORLOG=%s\n", kErrorlog},
    {"SET INST=%s\n", kServerName},
    {"SET COLL_LOGON=%s\n", kLogin},
    {"SET COLL_PASSWORD=%s\n", kPassword},
    {.format = "", .action = &DbConfigList::WriteBatBinPath},
    {"\n"},
    {"REM DON'T MODIFY THE FOLLOWING\n"},
    {"\n"},
    {"SET COLL_SERVERID=%%INST%%\n"},
    {"SET COLL_HOSTNAME=%%COMPUTERNAME%%\n"},
    {"SET COLL_PREFIX=TEMP\n"},
    {"SET COLL_USESHM=1\n"},
    {"SET COLL_CTL_HOME=%s\n", kEtcEffective},
    {"SET COLL_HOME=%s\n", kLogEffective},
    {"SET COLL_DBVERSION=%s\n", kVersion},
    {"SET COLL_VERSION=%s\n", version_code},
    {"SET COLL_DISABLE_CURSORS=%s\n", kExtendedParms},
    {"SET AVIX_PRODUCT=AFF_ALL_ORACLE\n"},
    {"SET PATH=%s\\bin;%%PATH%%\n", kHome},
    {"\n"},
    {"REM START COLLECTOR and AGENT\n"},
    {"START /MIN %s -console \n", collector},
    {"START /MIN JNCAGENT -console -hkey \"JNC\\610\\%s\"\n", kServerName},
};

}  // namespace

// The fields are set by position. DB_TYPE_ORACLE is what ini_layout_of compares, and part takes
// the line count from the array, so added lines need no other change.
const IniLayout kOracleIni = {"write_single_oracle_ini", DB_TYPE_ORACLE, "%s/JNCRZA_%s.ini",
                              part(kIni), false};
// The history format ends in the same product and name as the ini file's AVIX_HIST_DIR; JNC here
// has to agree with OsrProd there.
const BatLayout kOracleBat = {"write_single_oracle_bat", "%s/Oracle_%s.bat",
                              "%s/logs/History/JNC/%s", part(kBat)};
