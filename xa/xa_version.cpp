// The SQL Server version lookup: which release is installed, whether it is a 64-bit
// installation, and which key holds the instance's "CurrentVersion". On this machine the keys
// live in the settings store, where the 64-bit view is the same store.
#include "xa_version.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "instance_types.h"
#include "jut.h"
#include "winreg.h"
#include "xa_report.h"

namespace xa {

namespace {

constexpr char kRoot[] = "Software\\Microsoft\\Microsoft SQL Server\\";
constexpr char kInstanceNames[] = "Software\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL";
constexpr char kDefaultKey[] = "Software\\Microsoft\\MSSQLServer\\MSSQLServer\\CurrentVersion";

enum class Kind { with_setup_key, sql2000, sql7, none };

// The releases in the order they are looked for, with their trace lines.
struct Release {
  const char* key;
  Kind kind;
  const char* installed;
  const char* setup_key;
  const char* unable;
  const char* assuming;
  const char* edition;
  const char* is64;
  const char* is32;
};

const Release kReleases[] = {
    {"Software\\Microsoft\\Microsoft SQL Server\\100", Kind::with_setup_key,
     "getMSSQLVersion SQL Server 2008 Installed",
     "Software\\Microsoft\\Microsoft SQL Server\\100\\Tools\\Setup",
     "getMSSQLVersion Unable to access key '%s'",
     "getMSSQLVersion Unable to determine 64/32 bit SQL Server 2008 edition; assuming 32-bit",
     "getMSSQLVersion SQL Server 2008 edition is %s",
     "getMSSQLVersion SQL Server 2008 edition is 64-bit",
     "getMSSQLVersion SQL Server 2008 edition is 32-bit"},
    {"Software\\Microsoft\\Microsoft SQL Server\\90", Kind::with_setup_key,
     "SQL Server 2005 Installed", "Software\\Microsoft\\Microsoft SQL Server\\90\\Tools\\Setup",
     "Unable to access key '%s'",
     "Unable to determine 64/32 bit SQL Server 2005 edition; assuming 32-bit",
     "SQL Server 2005 edition is '%s'", "SQL Server 2005 edition is 64-bit",
     "SQL Server 2005 edition is 32-bit"},
    {"Software\\Microsoft\\Microsoft SQL Server\\80", Kind::sql2000, "SQL Server 2000 Installed",
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"Software\\Microsoft\\MSSQLServer", Kind::sql7, "getMSSQLVersion SQL Server 7.0 Installed",
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

REGSAM access(bool view64) { return KEY_QUERY_VALUE | (view64 ? KEY_WOW64_64KEY : 0); }

// The key opened for querying values, or null.
HKEY open_key(const char* path, bool view64) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access(view64), &key) != 0) return nullptr;
  return key;
}

// Calls visit (name, text) for each value from index 0 until the enumeration fails; a value
// whose name or data does not fit its buffer of 256 bytes fails it. With trace_rc each step's
// result is traced.
template <typename Visit>
void each_value(HKEY key, bool trace_rc, Visit visit) {
  TRC1_RECORD(xa_trace_rec, "getMSSQLVersion");
  for (DWORD index = 0;; ++index) {
    char name[256] = "";
    BYTE data[256] = {};
    DWORD name_size = sizeof name;
    DWORD data_size = sizeof data;
    DWORD type = 0;
    LONG rc = RegEnumValueA(key, index, name, &name_size, nullptr, &type, data, &data_size);
    if (trace_rc) XA_TRACE("RegEnumValue rc = %ld", static_cast<long>(rc));
    if (rc != 0) return;
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data),
                                                                  std::min<size_t>(data_size, 255)));
    visit(std::string(name), text);
  }
}

std::string trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::string computer_name() {
  std::string name = jut::get_env("COMPUTERNAME").value_or("");
  if (!name.empty()) return name;
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  name = host;
  return upper_name(name.substr(0, name.find('.')));
}

namespace {

// Whether the release's installation is 64-bit, as its setup key or the machine tells.
bool is_64bit(const Release& r) {
  TRC1_RECORD(xa_trace_rec, "getMSSQLVersion");
  if (r.kind == Kind::with_setup_key) {
    HKEY setup = open_key(r.setup_key, false);
    if (!setup) {
      XA_TRACE(r.unable, r.setup_key);
      XA_TRACE("%s", r.assuming);
      return false;
    }
    bool is64 = false;
    each_value(setup, false, [&](const std::string& name, const std::string& text) {
      if (strcasecmp(name.c_str(), "Edition") != 0) return;
      XA_TRACE(r.edition, text.c_str());
      is64 = text.find("64-bit") != std::string::npos;
    });
    RegCloseKey(setup);
    XA_TRACE("%s", is64 ? r.is64 : r.is32);
    return is64;
  }
  if (r.kind != Kind::sql2000) return false;
  const char* wow = "Software\\Wow6432Node";
  HKEY node = open_key(wow, false);
  if (!node) {
    XA_TRACE("Windows is 32-bit; key '%s' does not exist", wow);
    XA_TRACE("SQL Server 2000 is 32-bit");
    return false;
  }
  RegCloseKey(node);
  XA_TRACE("Windows is 64-bit; key '%s' exists", wow);
  HKEY key64 = open_key(r.key, true);
  if (!key64) {
    XA_TRACE("64-bit registry key '%s' does not exist", r.key);
    XA_TRACE("SQL Server 2000 is 32-bit");
    return false;
  }
  RegCloseKey(key64);
  XA_TRACE("64-bit registry key '%s' exists", r.key);
  XA_TRACE("SQL Server 2000 is 64-bit");
  return true;
}

}  // namespace

void getMSSQLVersion(const char* instance_name, char* version) {
  XA_FUNCTION("getMSSQLVersion");
  version[0] = '\0';
  const std::string instance = instance_name ? instance_name : "";
  const std::string computer = computer_name();

  const Release* release = nullptr;
  for (const Release& r : kReleases) {
    if (HKEY key = open_key(r.key, false)) {
      RegCloseKey(key);
      release = &r;
      break;
    }
  }
  bool view64 = false;
  if (release) {
    XA_TRACE("%s", release->installed);
    view64 = is_64bit(*release);
  } else {
    XA_TRACE("getMSSQLVersion No SQL Server detected!");
  }
  XA_TRACE("getMSSQLVersion Obtaining SQL Server instance version...");

  const std::string named = kRoot + instance + "\\MSSQLServer\\CurrentVersion";
  bool use_named;
  if (release && release->kind == Kind::with_setup_key) {
    if (!view64) {
      if (HKEY key = open_key(kInstanceNames, false)) {
        RegCloseKey(key);
      } else if (HKEY key64 = open_key(kInstanceNames, true)) {
        RegCloseKey(key64);
        view64 = true;
      }
    }
    HKEY names = open_key(kInstanceNames, view64);
    if (!names) {
      XA_TRACE("No values found in key '%s'", kInstanceNames);
      use_named = true;
    } else {
      const std::string wanted = upper_name(instance);
      use_named = false;
      each_value(names, true, [&](const std::string& name, const std::string&) {
        std::string found = trimmed(name);
        XA_TRACE("Found SQL Server 2005/2008 Instance: name = %s", found.c_str());
        if (found == wanted) use_named = true;
      });
      RegCloseKey(names);
    }
  } else {
    use_named = instance != "MSSQLSERVER" && upper_name(instance) != computer;
  }

  const std::string key_path = use_named ? named : kDefaultKey;
  XA_TRACE("getMSSQLVersion Locating Server '%s' Version: using key '%s'", instance.c_str(),
           key_path.c_str());
  if (HKEY key = open_key(key_path.c_str(), view64)) {
    each_value(key, false, [&](const std::string& name, const std::string& text) {
      if (strcasecmp(name.c_str(), "CurrentVersion") == 0) {
        size_t n = std::min(text.size(), kVersionBufferSize - 1);
        memcpy(version, text.data(), n);
        version[n] = '\0';
      }
    });
    RegCloseKey(key);
  } else {
    XA_TRACE("getMSSQLVersion Unable to open key '%s' for Server '%s'", key_path.c_str(),
             instance.c_str());
  }
  XA_TRACE("getMSSQLVersion SQL Server '%s'; Current Version: '%s'", instance.c_str(), version);
}

}  // namespace xa
