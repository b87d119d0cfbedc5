// Oracle discovery: the databases (SIDs) of every Oracle home in the registry, and the
// completion of a record from its parameter file. The older homes and the 10g and 11g homes
// share one routine and differ in how they name a database's version, alert log and
// parameter file.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "instance_types.h"
#include "jmbdisc.h"
#include "jmbufil.h"
#include "regscan.h"

namespace {

constexpr char kOracleKey[] = "Software\\Oracle";
constexpr char kAllHomes[] = "Software\\Oracle\\ALL_HOMES";
constexpr char kAutostart[] = "_AUTOSTART";
constexpr size_t kAutostartLength = sizeof kAutostart - 1;
constexpr char kSidPrefix[] = "ORA_";
constexpr size_t kSidPrefixLength = sizeof kSidPrefix - 1;
constexpr int kMaxLegacyHomes = 5;
constexpr size_t kMaxSids = 50;
// Names and data of up to 255 characters; keys read in the 64-bit view.
constexpr DWORD kRoom = room_for(255);
constexpr REGSAM kAccess = KEY_READ | KEY_WOW64_64KEY;
// Parameter file lines are read 200 characters at a time.
constexpr int kLineRoom = 201;

struct NamedHome {
  const char* key;
  const char* version;
};
constexpr NamedHome kNamedHomes[] = {
    {"Software\\Oracle\\KEY_OraDb10g_home1", "10.1"},
    {"Software\\Oracle\\KEY_OraDb10g_home2", "10.1"},
    {"Software\\Oracle\\KEY_OraDb10g_home3", "10.1"},
    {"Software\\Oracle\\KEY_OraDb11g_home1", "11.1"},
    {"Software\\Oracle\\KEY_OraDb11g_home2", "11.1"},
    {"Software\\Oracle\\KEY_OraDb11g_home3", "11.1"},
};

bool same(const std::string& a, const std::string& b) { return same_name(a, b); }

bool contains_nocase(const std::string& text, const char* part) {
  return strcasestr(text.c_str(), part) != nullptr;
}

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Hands every line of a parameter file that is neither empty nor a comment to `take`, its
// line end and trailing blanks cut.
template <typename Take>
void for_each_parameter_line(FILE* in, Take take) {
  char buf[kLineRoom];
  while (fgets(buf, sizeof buf, in)) {
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') buf[--n] = '\0';
    if (n > 0 && buf[n - 1] == '\r') buf[--n] = '\0';
    char* line = trim_chars(buf, 'T', nullptr);
    if (*line == '\0' || *line == '#') continue;
    take(line);
  }
}

// The text after the first "=" that follows `at`, blanks cut at both ends; false without one.
bool value_after(const char* at, std::string* value) {
  const char* eq = strchr(at, '=');
  if (!eq) return false;
  std::string text = eq + 1;
  *value = trim_chars(text.data(), 'B', nullptr);
  return true;
}

// What one home key holds.
struct Home {
  std::vector<std::string> sids;
  bool base_seen = false;
  bool home_seen = false;
  std::string home;
  bool tns_seen = false;
  std::string tns_admin;
  bool pfile_seen = false;  // older homes only
  std::string init_file;
  std::string pfile_version;
};

// An "_AUTOSTART" value names a database: the home's own SID, or the text between "ORA_" and
// the last ten characters of the name.
void take_autostart(const std::string& name, const std::string& own_name, bool has_sid,
                    const std::string& sid, Home* h) {
  if (has_sid && same(name, own_name)) {
    h->sids.push_back(sid);
    return;
  }
  std::string text = trimmed(name);
  if (text.compare(0, kSidPrefixLength, kSidPrefix) != 0) return;
  // A name with nothing between the prefix and "_AUTOSTART" names no database.
  if (text.size() <= kSidPrefixLength + kAutostartLength) return;
  h->sids.push_back(
      text.substr(kSidPrefixLength, text.size() - kSidPrefixLength - kAutostartLength));
}

Home read_home(HKEY key, bool legacy) {
  Home h;
  std::string sid;
  bool has_sid = find_value(key, "ORACLE_SID", kRoom, kRoom, &sid);
  std::string own_autostart, own_pfile;
  if (has_sid) {
    std::string upper = sid;
    upper_case(upper.data());
    own_autostart = kSidPrefix + upper + kAutostart;
    own_pfile = kSidPrefix + upper + "_PFILE";
  }
  scan_values(key, kRoom, kRoom, [&](const std::string& name, const std::string& data) {
    if (same(name, "ORACLE_BASE")) {
      h.base_seen = true;
    } else if (same(name, "ORACLE_HOME")) {
      h.home_seen = true;
      h.home = data;
    } else if (legacy && has_sid && same(name, own_pfile)) {
      h.pfile_seen = true;
      resolve_init_file(data.c_str(), h.init_file);
      h.pfile_version = h.init_file == data ? "8.1.X" : "9.0.1";
    } else if (contains_nocase(name, kAutostart)) {
      take_autostart(name, own_autostart, has_sid, sid, &h);
      if (h.sids.size() >= kMaxSids) return false;
    } else if (same(name, "TNS_ADMIN")) {
      h.tns_seen = true;
      h.tns_admin = data;
    }
    return true;
  });
  return h;
}

void discover_home(DbServerList& list, const char* key_path, bool legacy, const char* version) {
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, key_path, kAccess) != ERROR_SUCCESS) return;
  Home h = read_home(key.get(), legacy);
  if (!h.base_seen || !h.home_seen) return;
  for (const std::string& sid : h.sids) {
    auto server = std::make_unique<DbServerOra>(sid.c_str());
    server->SetServerName(sid.c_str());
    server->SetHomeDir(h.home.c_str());
    server->SetServiceName(("OracleService" + sid).c_str());
    // Discovered paths are the product's own texts and keep its separator.
    server->SetTnsAdmin(h.tns_seen ? h.tns_admin.c_str() : (h.home + "\\network\\admin").c_str());
    server->SetExtendedParms("");
    if (!legacy) {
      server->SetServerVersion(version);
      server->SetErrorlogName(("alert_" + sid + ".log").c_str());
    } else if (h.pfile_seen) {
      server->SetServerVersion(h.pfile_version.c_str());
      server->SetErrorlogName((sid + "alrt.log").c_str());
      server->SetInitoraFilename(h.init_file.c_str());
    } else {
      server->SetServerVersion("9.2.0");
      server->SetErrorlogName(("alert_" + sid + ".log").c_str());
    }
    list.AddServer(std::move(server), DB_TYPE_ORACLE);
  }
}

}  // namespace

void DiscoverOracleLegacyHome(DbServerList& list, const char* key_path) {
  discover_home(list, key_path, true, nullptr);
}

void DiscoverOracleHome(DbServerList& list, const char* key_path, const char* version) {
  discover_home(list, key_path, false, version);
}

void DiscoverOracleServers(DbServerList& list) {
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kOracleKey, kAccess) != ERROR_SUCCESS) return;
  int homes = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, kAllHomes, kAccess) == ERROR_SUCCESS) {
    std::string counter;
    if (find_value(key.get(), "HOME_COUNTER", kRoom, kRoom, &counter))
      homes = decimal_value(counter.c_str());
  }
  key.Close();
  for (int n = 0; n < homes && n < kMaxLegacyHomes; ++n)
    DiscoverOracleLegacyHome(list, ("Software\\Oracle\\HOME" + std::to_string(n)).c_str());
  for (const NamedHome& home : kNamedHomes) {
    if (key.Open(HKEY_LOCAL_MACHINE, home.key, kAccess) != ERROR_SUCCESS) continue;
    key.Close();
    DiscoverOracleHome(list, home.key, home.version);
  }
}

void resolve_init_file(const char* parameter_file, std::string& result) {
  result.clear();
  // Only a regular file: a FIFO named in the settings would hold the open, and the
  // configuration lock with it.
  FILE* in = parameter_file ? open_regular_stream(parameter_file) : nullptr;
  if (!in) return;
  for_each_parameter_line(in, [&](char* line) {
    const char* ifile = strstr(line, "IFILE");
    if (!ifile) {
      result = parameter_file;
      return;
    }
    const char* eq = strchr(ifile, '=');
    if (!eq) {
      fputs("No change in initfile\n", stdout);
      return;
    }
    discovery_message("[DEB] filename[%s]\n", eq);
    std::string target = eq + 1;
    result = trim_chars(target.data(), 'B', "' ");
    discovery_message("[DEB] filename2[%s]\n", result.c_str());
  });
  fclose(in);
}

void DbServerOra::ReadDetails() {
  if (initora_filename_.empty()) {
    SetIsServerValid(0);
    return;
  }
  if (FILE* in = open_regular_stream(initora_filename_.c_str())) {
    for_each_parameter_line(in, [&](char* line) {
      std::string value;
      if (GetServerName().empty()) {
        if (const char* at = strstr(line, "db_name"); at && value_after(at, &value))
          SetServerName(value.c_str());
      }
      if (GetErrorlogName().empty()) {
        if (const char* at = strstr(line, "user_dump_dest"); at && value_after(at, &value))
          SetErrorlogName((value + "\\" + sid_ + "ALRT.LOG").c_str());
      }
    });
    fclose(in);
  }
  if (GetServerName().empty()) SetIsServerValid(0);
}
