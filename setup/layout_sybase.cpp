// The Sybase agent's instance ini file "JSBRZA_<name>.ini" and batch file "Sybase_<name>.bat",
// line by line.
#include <cstdio>

#include "instance_types.h"
#include "layout.h"

namespace {

// Describes the two files of the Sybase agent as tables for write_layout, together with the values
// that only they need. The collector name is worked out from the server version and goes into both
// files. The client library directory differs: the ini file gets it through kOcsDir as the
// configuration holds it, while the batch file has ocs_dir build it from version and home
// directory. Only kSybaseIni and kSybaseBat are visible outside; kIni, kBat and collector also
// exist in the Oracle layout and are kept apart by the unnamed namespaces.
constexpr TextOf kOcsDir = field<&DbConfig::GetOcsDir>;

// The dot is part of the test. "11.9" and "12.5" give JSB12COL; everything else, such as "15.0" or
// an empty version, gives JSB15COL.
std::string collector(WriteContext& ctx) {
  std::string version = ctx.config.GetServerVersion();
  return version.starts_with("11.") || version.starts_with("12.") ? "JSB12COL" : "JSB15COL";
}

// From version 12 on the client library lies in "OCS-<major>_<minor digit>" below the home
// directory; without a "." the version's first character stands for the minor digit.
std::string ocs_dir(WriteContext& ctx) {
  std::string version = ctx.config.GetServerVersion();
  std::string home = ctx.config.GetHomeDir();
  int major = decimal_value(version.c_str());
  // Older versions have no such subdirectory, so the home directory itself is the answer.
  if (major < 12) return home;
  size_t dot = version.find('.');
  // Only one character after the dot counts: "15.7.1" with home "C:\sybase" gives major 15 and
  // minor "7", so "C:\sybase\OCS-15_7". A version that ends in its dot gives an empty minor part,
  // not an error.
  std::string minor = dot == std::string::npos ? version.substr(0, 1) : version.substr(dot + 1, 1);
  // The 32 extra characters cover the fixed text, the longest int and the closing zero: 6, 11 and
  // 1. A longer fixed text in the format has to stay within that room.
  std::string text(home.size() + minor.size() + 32, '\0');
  int n = snprintf(text.data(), text.size(), "%s\\OCS-%i_%s", home.c_str(), major, minor.c_str());
  // Cuts the unused zeros off, which would otherwise stay part of the string; a formatting error
  // gives an empty text.
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// COLL_VERSION is fixed here, unlike in the Oracle table, so the server version shows only in
// COLL_DBVERSION and the collector's name. The "Add=" names have to match the later headings:
// service number 2 gives "Add=DGASybaseCollector2" and "[DGASybaseCollector2]".
const LayoutLine kIni[] = {
    {"[Identity]\n"},
    {"OsrProd=JSB\n"},
    {"OsrVers=610\n"},
    {"OsrDesc=Vantor Parvon Monitoring for Databases: Sybase Server Agent\n"},
    {"OsrTask=%s\n", kServerName},
    {"JstDesc=Monitoring Agent for Sybase Server\n"},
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
    {"COLL_VERSION=JSB\n"},
    {"COLL_DBVERSION=%s\n", kVersion},
    {"COLL_DBHOME=%s\n", kHome},
    {"SYBASE_OCS=%s\n", kOcsDir},
    {"COLL_SERVERID=@INSTANCENAME@\n"},
    {"COLL_HOSTNAME=@COMPUTERNAME@\n"},
    {"COLL_PREFIX=TEMP\n"},
    {"COLL_USESHM=1\n"},
    {"COLL_SERVICENUMBER=%d\n", nullptr, service_number},
    {"COLL_HOLD_SYSMON=0\n"},
    {.format = "", .action = &DbConfigList::WriteIniBinPath},
    {"COLL_HOME=%s\n", kLogPlaceholder},
    {"AVIX_PRODUCT=AFF_ALL_SYBASE\n"},
    {"CONFIG_VERSION=2.0.0\n"},
    {"\n"},
    {"[Services]\n"},
    {"Add=DGASybaseAgent%d\n", nullptr, service_number},
    {"Add=DGASybaseCollector%d\n", nullptr, service_number},
    {"\n"},
    {"[DGASybaseAgent%d]\n", nullptr, service_number},
    {"Name=JSBAGENT%d\n", nullptr, service_number},
    {"Label=Monitoring Agent for Sybase Server - %s\n", kServerName},
    {"Service=JSBAGENT.EXE -Hkey \"@OsrProd@\\@OsrVers@\\@OsrTask@\"\n"},
    {"Path=%s\n", kBinPlaceholder},
    {"Start=Auto\n"},
    {"Action=NOStart\n"},
    {"\n"},
    {"[DGASybaseCollector%d]\n", nullptr, service_number},
    {"Name=JSBCOLL%d\n", nullptr, service_number},
    {"Label=Monitoring Agent for Sybase Server - Collector %s\n", kServerName},
    {"Service=%s.EXE -Hkey \"@OsrProd@\\@OsrVers@\\@OsrTask@\"\n", collector},
    {"Path=%s\n", kBinPlaceholder},
    {"Start=Auto\n"},
    {"Action=NOStart\n"},
};

// Unlike the other batch files this one opens with its REM line.
const LayoutLine kBat[] = {
    {"REM BATCH FOR STARTING UP JSB AGENT\n"},
    {"REM MODIFY THESE ENVIRONMENT VARIABLES\n"},
    {"\n"},
    {"SET JCM_PORTS=(2 135 %s)\n", kPortEffective},
    {"SET AVIX_HIST_DIR=%s\n", history_dir},
    {"SET INST=%s\n", kServerName},
    {"SET COLL_LOGON=%s\n", kLogin},
    {"SET COLL_PASSWORD=%s\n", kPassword},
    {.format = "", .action = &DbConfigList::WriteBatBinPath},
    {"\n"},
    {"REM DON'T MODIFY THE FOLLOWING\n"},
    {"\n"},
    {"SET COLL_ERRORLOG=%s\n", kErrorlog},
    {"SET COLL_SERVERID=%%INST%%\n"},
    {"SET COLL_HOSTNAME=%%COMPUTERNAME%%\n"},
    {"SET COLL_PREFIX=TEMP\n"},
    {"SET COLL_USESHM=1\n"},
    {"SET COLL_CTL_HOME=%s\n", kEtcEffective},
    {"SET COLL_VERSION=JSB\n"},
    {"SET COLL_DBVERSION=%s\n", kVersion},
    {"SET COLL_DBHOME=%s\n", kHome},
    {"SET COLL_HOLD_SYSMON=0\n"},
    {"SET SYBASE_OCS=%s\n", ocs_dir},
    {"SET COLL_HOME=%s\n", kLogEffective},
    {"SET AVIX_PRODUCT=AFF_ALL_SYBASE\n"},
    {"\n"},
    {"REM START COLLECTOR and AGENT\n"},
    {"START /MIN %s -console \n", collector},
    {"START /MIN JSBAGENT -console -hkey \"JSB\\610\\%s\"\n", kServerName},
};

}  // namespace

// DB_TYPE_SYBASE is the key by which ini_layout_of finds this entry, so no two layouts may share a
// type.
const IniLayout kSybaseIni = {"write_single_sybase_ini", DB_TYPE_SYBASE, "%s/JSBRZA_%s.ini",
                              part(kIni), false};
// The history format is filled with the etc directory and the server name, in that order. Its JSB
// has to agree with OsrProd in the ini table, from which the installed agent's history path is
// made.
const BatLayout kSybaseBat = {"write_single_sybase_bat", "%s/Sybase_%s.bat",
                              "%s/logs/History/JSB/%s", part(kBat)};
