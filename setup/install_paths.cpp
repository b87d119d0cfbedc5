// The installation's own directories from its registry key, the newer key's four values or
// the older key's one directory.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "jmbixdcl.h"
#include "regscan.h"
#include "win32_errors.h"

namespace {

constexpr char kWindowsKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr char kNewerKey[] = "Software\\Ostrel\\Common\\CurrentVersion\\Primary\\Configuration";
constexpr char kOlderKey[] = "Software\\Ostrel\\Corvanta\\RZA";
constexpr DWORD kWindowsNameRoom = room_for(98);
constexpr DWORD kWindowsDataRoom = 264;
constexpr DWORD kNameRoom = room_for(255);
constexpr DWORD kPathRoom = room_for(4095);
// The remote computer's name: "\\" and the host, within 63 characters.
constexpr size_t kMachineName = 63;

struct PathValue {
  const char* name;
  std::string InstallPaths::*dir;
};
constexpr PathValue kNewerValues[] = {
    {"BinPath", &InstallPaths::bin},
    {"DllPath", &InstallPaths::dll},
    {"EtcPath", &InstallPaths::etc},
    {"LogPath", &InstallPaths::log},
};

void say(FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(FILE* out, const char* format, ...) {
  if (!out) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(out, format, ap);
  va_end(ap);
}

void say_error(FILE* out, LONG rc) {
  say(out, "MS err(%ld):%s\n", static_cast<long>(rc), win::error_text(static_cast<DWORD>(rc)));
}

// The installation's directories from the key that was opened.
void take_paths(HKEY key, bool newer, FILE* out) {
  InstallPaths& paths = install_paths();
  scan_values(key, kNameRoom, kPathRoom, [&](const std::string& name, const std::string& text) {
    say(out, " Ostrel: key= %s, value=%s.\n", name.c_str(), text.c_str());
    if (newer) {
      for (const PathValue& v : kNewerValues)
        if (strcasecmp(name.c_str(), v.name) == 0) paths.*v.dir = text;
    } else if (strcasecmp(name.c_str(), "Directory") == 0) {
      paths.bin = paths.dll = paths.etc = text;
      paths.log = text + "/logs";
    }
    return true;
  });
}

}  // namespace

void GetInstallPaths(const char* host, FILE* out) {
  const std::string given = host ? host : "";
  HKEY root = HKEY_LOCAL_MACHINE;
  HKEY remote = nullptr;
  if (!given.empty() && strcasecmp(given.c_str(), "local") != 0) {
    std::string machine = given.starts_with("\\\\") ? given.substr(0, kMachineName)
                                                    : "\\\\" + given.substr(0, kMachineName - 2);
    if (LONG rc = RegConnectRegistryA(machine.c_str(), HKEY_LOCAL_MACHINE, &remote)) {
      size_t name = given.find_first_not_of('\\');
      say(out, "Could not open remote registry %s\n",
          name == std::string::npos ? "" : given.c_str() + name);
      say_error(out, rc);
      return;
    }
    root = remote;
  }

  // This machine keeps no such key of its own; the installation's keys are read all the same.
  RegKey key;
  if (LONG rc = key.Open(root, kWindowsKey, KEY_QUERY_VALUE)) {
    say(out, "Could not open registry key %s\n", kWindowsKey);
    say_error(out, rc);
  } else {
    scan_values(key.get(), kWindowsNameRoom, kWindowsDataRoom,
                [&](const std::string& name, const std::string& text) {
                  say(out, " NT: key= %s, value=%s.\n", name.c_str(), text.c_str());
                  return true;
                });
    key.Close();
  }

  install_paths() = InstallPaths{};
  bool newer = true;
  if (LONG rc = key.Open(root, kNewerKey, KEY_QUERY_VALUE)) {
    say(out, "Could not open registry key %s\n", kNewerKey);
    say_error(out, rc);
    newer = false;
    if (key.Open(root, kOlderKey, KEY_QUERY_VALUE) != ERROR_SUCCESS) {
      say(out, "Could not open registry key %s\n", kOlderKey);
      if (remote) RegCloseKey(remote);
      return;
    }
  }
  take_paths(key.get(), newer, out);
  key.Close();
  if (remote) RegCloseKey(remote);
}
