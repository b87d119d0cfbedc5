// Settings block: env_vars filled from the environment with its fall-backs, single variables
// read and set with logging, settings by variable name.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "jmbutil.h"
#include "jut.h"

EnvVars env_vars = {};
const char* disable_cursors = nullptr;

namespace {

constexpr int32_t MAXREADSZ_DEFAULT = 20480000;

std::recursive_mutex g_load_mutex;
bool g_first_load = true;
std::string g_current_dir;
bool g_current_dir_read = false;
std::string g_user_home;
std::string g_temp_dir;
bool g_temp_dir_read = false;

bool is_set(const char* text) { return text && text[0]; }

// An allocated copy, reported as the allocation wrapper does when it fails.
char* copy_text(const std::string& text) {
  char* copy = static_cast<char*>(mem_alloc(text.size() + 1, __FILE__, __LINE__, "strlen(ret)+1"));
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The variable's value; an empty value counts as unset.
std::optional<std::string> env_value(const char* name) {
  auto v = jut::get_env(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

void trace_var(const char* name, const std::optional<std::string>& value) {
  if (!debug_on(3)) return;
  if (value)
    WRITE_LOG_AT("t", "uen0025", "Env var %s=%s.\n", name, value->c_str());
  else
    WRITE_LOG_AT("t", "uen0026", "Env var %s was not set.\n", name);
}

// Reads a variable (traced with debug level 3 unless quiet) into an allocated copy.
const char* read_var(const char* name, bool traced = true) {
  auto value = env_value(name);
  if (traced) trace_var(name, value);
  return value ? copy_text(*value) : nullptr;
}

// Fills an unset field from the first of the names that is set.
void fill(const char*& field, const char* name, const char* second = nullptr,
          bool second_traced = true) {
  if (is_set(field)) return;
  field = read_var(name);
  if (!is_set(field) && second) field = read_var(second, second_traced);
}

void read_current_dir() {
  if (g_current_dir_read) return;
  g_current_dir_read = true;
  long size = pathconf(".", _PC_PATH_MAX);
  if (size <= 0) size = 4096;
  char* buf = static_cast<char*>(mem_alloc(size + 1, __FILE__, __LINE__, "dRet"));
  if (!buf) return;
  if (getcwd(buf, size + 1))
    g_current_dir = buf;
  else
    WRITE_LOG_AT("e", "uti2051", "Error in GetCurrentDirectory() . Error code:%ld\n",
                 static_cast<long>(errno));
  mem_free(buf, __FILE__, __LINE__, "dRet");
}

void read_temp_dir() {
  if (g_temp_dir_read) return;
  g_temp_dir_read = true;
  auto v = env_value("TEMP");
  if (!v) v = env_value("TMPDIR");
  g_temp_dir = v ? *v : "/tmp";
}

void read_user_home() {
  auto drive = env_value("HOMEDRIVE");
  if (drive) {
    auto path = env_value("HOMEPATH");
    g_user_home = *drive + (path ? *path : "");
  } else if (auto home = env_value("HOME")) {
    g_user_home = *home;
  }
}

std::string short_host_name() {
  char buf[256] = "";
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  buf[sizeof buf - 1] = 0;
  if (char* dot = strchr(buf, '.')) *dot = 0;
  return buf;
}

// A text variable through get_env with a default, for the fields that get_env traces.
void fill_with_default(const char*& field, const char* name, const std::string& fallback) {
  if (is_set(field)) return;
  field = get_env(name, 0, fallback.c_str());
}

}  // namespace

const char* current_directory() { return g_current_dir.c_str(); }
const char* user_home_directory() { return g_user_home.c_str(); }
const char* temp_directory() { return g_temp_dir.c_str(); }

int load_env_vars(EnvVars* vars) {
  if (!vars) vars = &env_vars;
  // The agent calls this from several sampling threads: one filler at a time.
  std::lock_guard<std::recursive_mutex> guard(g_load_mutex);
  EnvVars& v = *vars;
  if (g_first_load) {
    g_first_load = false;
    if (auto debug = env_value("COLL_DEBUG")) parse_debug_levels(debug->c_str());
    read_user_home();
  }
  read_current_dir();
  read_temp_dir();

  if (!is_set(v.user)) {
    auto user = env_value("USERNAME");
    if (!user) user = env_value("USER");
    v.user = copy_text(user ? *user : "sys");
  }
  fill_with_default(v.home, "COLL_HOME", g_current_dir);
  fill_with_default(v.ctl_home, "COLL_CTL_HOME", g_current_dir);
  fill(v.bin_home, "COLL_BINPATH");
  if (!is_set(v.hostname)) {
    fill(v.hostname, "COLL_HOSTNAME", "COMPUTERNAME", false);
    if (!is_set(v.hostname)) {
      std::string host = short_host_name();
      if (!host.empty()) v.hostname = copy_text(host);
    }
  }
  fill(v.serverid, "COLL_SERVERID");
  fill(v.logon, "COLL_LOGON", "COLL_LOGONID", false);
  fill(v.password, "COLL_PASSWORD");
  if (!is_set(v.version)) {
    fill(v.version, "COLL_VERSION", "COLL_VERSION_HOME", false);
    if (!is_set(v.version)) v.version = copy_text("jmb");
  }
  if (!is_set(v.prefix)) {
    v.prefix = read_var("COLL_PREFIX");
    if (!is_set(v.prefix)) {
      auto logdir = env_value("JMBLOGDIR");
      std::string base = logdir ? *logdir : g_temp_dir;
      v.prefix = copy_text(base + "/" + (v.user ? v.user : ""));
    }
  }
  if (!is_set(v.prefix_local)) {
    v.prefix_local = read_var("COLL_PREFIX_LOCAL");
    if (!is_set(v.prefix_local)) v.prefix_local = v.prefix;
  }
  if (!is_set(v.out)) {
    v.out = read_var("COLL_OUT");
    if (!is_set(v.out)) {
      bool same = is_set(v.prefix_local) && is_set(v.prefix) &&
                  strcmp(v.prefix_local, v.prefix) == 0;
      v.out = same ? v.home : v.prefix_local;
    }
  }
  if (!is_set(disable_cursors)) disable_cursors = read_var("COLL_DISABLE_CURSORS");
  fill(v.errorlog, "COLL_ERRORLOG");
  fill(v.dbversion, "COLL_DBVERSION");
  if (v.maxreadsz == 0) {
    auto value = env_value("MAXREADSZ_ERRORLOG");
    if (value) {
      v.maxreadsz = static_cast<int32_t>(strtol(value->c_str(), nullptr, 10));
    } else {
      v.maxreadsz = MAXREADSZ_DEFAULT;
      if (debug_on(6))
        WRITE_LOG_AT("t", "uen0021", "'%s' not set, using default of %d\n", "MAXREADSZ_ERRORLOG",
                     MAXREADSZ_DEFAULT);
    }
  }
  fill(v.useshm, "COLL_USESHM");
  fill(v.dbhome, "COLL_DBHOME");
  if (v.nosignals == 0) {
    auto value = env_value("COLL_NOSIGNALS");
    trace_var("COLL_NOSIGNALS", value);
    if (value) v.nosignals = static_cast<int16_t>(strtol(value->c_str(), nullptr, 10));
  }
  fill(v.nosec, "COLL_NOSEC");
  fill_with_default(v.cfgdir, "JMBCFGDIR", v.ctl_home ? v.ctl_home : "");
  return 1;
}

char* get_env(const char* name, int mode, const char* default_value) {
  if (!name) return nullptr;
  bool has_default = is_set(default_value);
  const char* report = has_default ? "i" : "w";
  auto raw = jut::get_env(name);
  char* result = nullptr;
  bool from_env = raw && !raw->empty();
  if (from_env) {
    result = copy_text(*raw);
  } else {
    if (mode == 1) {
      if (raw)
        WRITE_LOG_AT(report, "uen0010", "Environment variable \"%s\" is not available\n", name);
      else
        WRITE_LOG_AT(report, "uen0015", "Environment variable \"%s\" not set\n", name);
    }
    if (has_default) {
      if (mode == 1) WRITE_LOG_AT("i", "uen0020", "Using default of %s\n", default_value);
      if (mode == -1) {
        result = const_cast<char*>(set_env(name, default_value));
      } else {
        result = copy_text(default_value);
      }
    }
  }
  if (debug_on(3) && mode != 1 && mode != -2) {
    if (from_env)
      WRITE_LOG_AT("t", "uen0025", "Env var %s=%s.\n", name, raw->c_str());
    else if (result)
      WRITE_LOG_AT("t", "uen0025", "Env var %s=%s.\n", name, result);
    else
      WRITE_LOG_AT("t", "uen0026", "Env var %s was not set.\n", name);
  }
  return result;
}

const char* set_env(const char* name, const char* value) {
  if (!name) return nullptr;
  size_t size = strlen(name) + (value ? strlen(value) : 0);
  char* text = static_cast<char*>(mem_alloc(size + 1 + 1, __FILE__, __LINE__, "size+1+1"));
  if (!text) return nullptr;
  snprintf(text, size + 2, value ? "%s=%s" : "%s", name, value ? value : "");
  const char* result = nullptr;
  if (UTL1_PutEnv(text) == 0) result = UTL1_GetEnv(name, 0);
  if (!result)
    WRITE_LOG_AT("e", "uen0045", "Environment variable \"%s\" could not be set.", text);
  else if (debug_on(0))
    WRITE_LOG_AT("t", "uen0046", "Set environment variable \"%s\".", text);
  mem_free(text, __FILE__, __LINE__, "text");
  return result;
}

namespace {

struct SettingEntry {
  const char* variable;
  const char* EnvVars::*field;
  const char* jsv_fallback;  // the database product's own variable for the "jsv" agent
};

constexpr SettingEntry SETTINGS[] = {
    {"COLL_LOGON", &EnvVars::logon, nullptr},
    {"COLL_PASSWORD", &EnvVars::password, nullptr},
    {"COLL_CTL_HOME", &EnvVars::ctl_home, nullptr},
    {"COLL_HOME", &EnvVars::home, nullptr},
    {"COLL_SERVERID", &EnvVars::serverid, "MSSQL"},
    {"COLL_ERRORLOG", &EnvVars::errorlog, nullptr},
    {"COLL_VERSION", &EnvVars::version, nullptr},
    {"COLL_DBVERSION", &EnvVars::dbversion, nullptr},
    {"COLL_DBHOME", &EnvVars::dbhome, "MSSQL_HOME"},
    {"AVIX_CELL_NAME", &EnvVars::cell_name, nullptr},
};

}  // namespace

const char* get_setting(const char* name) {
  if (!name) return nullptr;
  char upper[33];
  snprintf(upper, sizeof upper, "%s", name);
  UTL1_ToUpper(upper, 32);
  std::lock_guard<std::recursive_mutex> guard(g_load_mutex);
  for (const auto& entry : SETTINGS) {
    if (strcmp(upper, entry.variable) != 0) continue;
    const char*& field = env_vars.*entry.field;
    if (is_set(field)) return field;
    field = read_var(entry.variable);
    if (is_set(field)) return field;
    if (entry.jsv_fallback && is_set(env_vars.version) &&
        strncasecmp(env_vars.version, "jsv", 3) == 0) {
      field = read_var(entry.jsv_fallback);
      if (is_set(field)) return field;
    }
    return nullptr;
  }
  return nullptr;
}

const char* product_code(int index) {
  if (index != 0) return nullptr;  // further codes exist only for the family's other agents
  static std::once_flag once;
  static char code[6];
  std::call_once(once, [] {
    const char* version = env_vars.version;
    if (!is_set(version)) {
      strcpy(code, "und");
      return;
    }
    char head[6] = "";
    size_t n = strncasecmp(version, "jnc", 3) == 0 ? 5 : 3;
    for (size_t i = 0; i < n && version[i]; ++i)
      head[i] = static_cast<char>(tolower(static_cast<unsigned char>(version[i])));
    if (strcmp(head, "jsv") == 0 || strcmp(head, "sql") == 0)
      strcpy(code, "jsv");
    else
      strcpy(code, "unk");
  });
  return code;
}
