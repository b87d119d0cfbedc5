// Start-up steps over the settings: the environment file, the password, the cursors switched
// off by COLL_DISABLE_CURSORS, the listing and check of the settings, and the start-up
// parameters they give.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "coll_startup.h"
#include "dict_parms.h"
#include "jcore.h"
#include "jmbencry.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "jut.h"
#include "jutfile.h"

namespace {

constexpr int kJsvenvLineMax = 255;

bool is_set(const char* text) { return text != nullptr && text[0] != '\0'; }

// A setting that the stop must not leave behind in memory: wiped, then released.
void wipe_and_free(const char* text) {
  if (text == nullptr) return;
  char* owned = const_cast<char*>(text);
  CPH_Wipe(owned, std::strlen(owned));
  MEM_FREE(owned);
}

// The setting fields as the collector names them when it lists them.
struct ListedSetting {
  const char* label;
  const char* EnvVars::*field;
};
constexpr ListedSetting kListedSettings[] = {
    {"coll_home", &EnvVars::home},       {"ctl_home", &EnvVars::ctl_home},
    {"bin_home", &EnvVars::bin_home},    {"coll_out", &EnvVars::out},
    {"tmpdir", &EnvVars::prefix},        {"localtmpdir", &EnvVars::prefix_local},
    {"hostname", &EnvVars::hostname},    {"hostlogonid", &EnvVars::user},
    {"serverid", &EnvVars::serverid},    {"logonid", &EnvVars::logon},
    {"db_version", &EnvVars::dbversion}, {"db_type", &EnvVars::version},
    {"db_home", &EnvVars::dbhome},       {"errorlog", &EnvVars::errorlog},
};

// The start-up parameters that the settings give, in the order they are registered.
struct SettingParameter {
  const char* name;
  const char* EnvVars::*field;
};
constexpr SettingParameter kSettingParameters[] = {
    {"rdbms", &EnvVars::serverid},      {"errlog", &EnvVars::errorlog},
    {"logonid", &EnvVars::logon},       {"dbhome", &EnvVars::dbhome},
    {"dbversion", &EnvVars::dbversion}, {"dbtype", &EnvVars::version},
    {"password", &EnvVars::password},
};

// The value of a disabled cursor's variable: two narrow the SQL of the file cursors.
struct DisabledCursor {
  const char* name;
  const char* value;
};
constexpr DisabledCursor kDisabledCursors[] = {
    {"KF1", "AND FIL.FILE_ID < 128"},
    {"KF4", "0"},
};

}  // namespace

bool load_jsvenv() {
  std::string path = is_set(env_vars.bin_home) ? std::string(env_vars.bin_home) + "/JSVENV"
                                               : std::string("JSVENV");
  FILE* in = jut::open_regular_stream(path.c_str());
  if (in == nullptr) return false;
  char line[kJsvenvLineMax + 1];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    size_t length = std::strlen(line);
    bool whole = length > 0 && line[length - 1] == '\n';
    if (!whole && !std::feof(in)) {
      // Longer than a line may be: the rest of it is no line of its own.
      int c;
      while ((c = std::fgetc(in)) != EOF && c != '\n') {
      }
      continue;
    }
    if (line[0] == '*') continue;
    // Only a line that sets one of the two: a line that merely mentions one would put any
    // other variable (a library to preload, say) into the collector and its exits.
    if (std::strncmp(line, "QVXRTE_DIR=", 11) != 0 && std::strncmp(line, "KEYFILE_DIR=", 12) != 0)
      continue;
    line[std::strcspn(line, "\r\n")] = '\0';
    UTL1_PutEnv(line);
  }
  std::fclose(in);
  return true;
}

int read_jsvenv() {
  if (load_jsvenv()) return 0;
  write_log('a', "cml1526", "Unable to open jsvenv file exiting .....\n");
  return 1;
}

int prepare_password() {
  if (!is_set(env_vars.password)) {
    write_log('a', "cml1526",
              "Please Check Agent Configurations, password not found, collector will exit for "
              "now.....\n");
    return 1;
  }
  if (std::strstr(env_vars.password, ENCRYPTED_PASSWORD_MARKER) != nullptr) return 0;
  const char* clear = unscramble_any_password(env_vars.password);
  if (clear == nullptr) return 0;
  const char* old = env_vars.password;
  if (char* encrypted = encrypt_password(clear)) {
    env_vars.password = str_dup(encrypted);
    set_env("COLL_PASSWORD", encrypted);
    CPH_Free(encrypted);
  } else {
    // Without a key the password cannot be stored safely; it is kept in this process only,
    // so that the collector still logs on with it.
    env_vars.password = str_dup(clear);
    char* key_dir = get_env("KEYFILE_DIR", 0, nullptr);
    write_log('a', "cml1526",
              "The password could not be encrypted: no usable key file in KEYFILE_DIR (%s); it "
              "is kept in memory only.\n",
              key_dir != nullptr ? key_dir : "not set");
    MEM_FREE(key_dir);
  }
  wipe_and_free(old);
  clear_password_buffers();
  return 0;
}

void apply_disable_cursors() {
  if (!is_set(disable_cursors)) {
    write_log('t', "cml1526", "Disable Cursors Environment is not set...\n");
    return;
  }
  std::string names;
  for (const char* p = disable_cursors; *p != '\0'; ++p)
    if (*p != ' ') names += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  write_log('t', "cml1526", "Disable Cursors Environment Settings:\n");
  write_log('t', "cml1527", "\t COLL_DISABLE_CURSORS=%s\n", names.c_str());
  size_t start = 0;
  while (start <= names.size()) {
    size_t comma = names.find(',', start);
    std::string name =
        names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? names.size() + 1 : comma + 1;
    if (name.empty()) continue;
    const char* value = "1";
    for (const auto& d : kDisabledCursors)
      if (name == d.name) value = d.value;
    std::string variable = "COLL_DISABLE_CURSOR_" + name;
    set_env(variable.c_str(), value);
    write_log('t', "cml1527", "\t %s=%s\n", variable.c_str(), value);
  }
}

void log_environment_settings() {
  write_log('t', "cml1526", "Environment Setting:\n");
  for (const auto& s : kListedSettings) {
    const char* value = env_vars.*s.field;
    if (is_set(value)) write_log('t', "cml1527", "\t %s=%s\n", s.label, value);
  }
}

bool required_settings_present() {
  // After step 13 an unset logon id is the process file's, possibly empty, which serves; a
  // server id must name a server.
  return is_set(env_vars.serverid) && env_vars.hostname != nullptr && env_vars.logon != nullptr &&
         env_vars.version != nullptr;
}

void add_startup_parameters() {
  for (const auto& p : kSettingParameters) {
    const char* value = env_vars.*p.field;
    if (value != nullptr) add_dict_parm(p.name, value);
  }
}
