// The trace-log environment for child tasks. The agent's own trace file was described by the
// installer (JUT_TRC1_LOG, or "> file" in JUT_TRC1, or the LOGS directory beside the
// program); a child inherits a description of the same directory and base name in which the
// trace facility's $(systask) and $(sysutcstart) take the place of the agent's own part.
#include "task_log_env.h"

#include "jut.h"

namespace {

constexpr const char* kSettingsVar = "JUT_TRC1";
constexpr const char* kLogVar = "JUT_TRC1_LOG";
constexpr const char* kPrefixVar = "JUT_VARPREFIX";
constexpr const char* kPathSeparator = ":";

// The module's values; they live as long as the process, as the variables they describe.
struct TaskLogValues {
  std::string settings;          // JUT_TRC1
  std::string var_prefix = "$";  // JUT_VARPREFIX
  std::string description;       // the current JUT_TRC1_LOG
  std::string log_path;
  std::string base_name;         // of the files of child tasks
  std::string dir_separator = "/";
  std::string limit = "1";
  std::string count = "03";
  std::string max_files = "10";
};

TaskLogValues& values() {
  static TaskLogValues v;
  return v;
}

std::string env_text(const char* name) {
  const char* v = UTL1_GetEnv(name, 0);
  return v ? v : "";
}

// The base name of the agent's trace file less its last two "_" parts (the agent's task name
// and start time), ending in "_": HOST_ab_cdagent_4f2a gives HOST_ab_. Empty when the name has
// fewer parts.
std::string child_base_name(std::string base) {
  size_t cut = base.rfind('_');
  if (cut == std::string::npos) return "";
  base.resize(cut);
  cut = base.rfind('_');
  if (cut == std::string::npos) return "";
  std::string task = base.substr(cut + 1);
  base.resize(cut);
  // The task's name repeated in front (a file of the task's own rather than the agent's)
  // goes with it.
  if (base.find("_" + task + "_") != std::string::npos) base.resize(base.rfind('_'));
  return base + "_";
}

// A token of the description replaces a default only when it is there.
void take_token(const std::string& upper_description, const char* key, std::string* value) {
  std::string token = getTokenValue(upper_description, key);
  if (!token.empty()) *value = token;
}

}  // namespace

void addBinPathToPath() {
  const char* bin = UTL1_GetEnv("COLL_BINPATH", 0);
  if (!bin) return;
  const char* path = UTL1_GetEnv("PATH", 0);
  std::string assignment = "PATH=";
  if (path) assignment += std::string(path) + kPathSeparator;
  assignment += bin;
  UTL1_PutEnv(assignment.c_str());
}

void setJutTrc1EnvironmentVariable(const char*) {
  TaskLogValues& v = values();
  if (const char* s = UTL1_GetEnv(kSettingsVar, 0)) v.settings = s;
  if (const char* d = UTL1_GetEnv(kLogVar, 0)) v.description = d;
  if (const char* p = UTL1_GetEnv(kPrefixVar, 0)) v.var_prefix = p;
  setTaskLogEnvVariables();
}

std::string getLogPath() {
  TaskLogValues& v = values();
  if (!v.description.empty()) {
    size_t end = v.description.find("-.");
    if (end == std::string::npos) {
      v.log_path.clear();
      return "";
    }
    std::string base = v.description.substr(0, end);
    size_t slash = base.find_last_of("\\/");
    if (slash != std::string::npos) {
      v.log_path = base.substr(0, slash);
      v.dir_separator = base.substr(slash, 1);
      base.erase(0, slash + 1);
    }
    v.base_name = child_base_name(base);
    // Tokens are read from an upper-cased copy: the description keeps its case, which a
    // file name here depends on.
    std::string upper = v.description;
    UTL1_ToUpper(upper.data(), static_cast<int>(upper.size()));
    take_token(upper, "LIMIT", &v.limit);
    take_token(upper, "MAXFILES", &v.max_files);
    take_token(upper, "COUNT", &v.count);
    return v.log_path;
  }
  size_t gt = v.settings.find('>');
  if (gt == std::string::npos) return env_text("AVIX_LOG_PATH");
  // Blanks after ">" are no part of the file's name; left in, they would open the path and
  // split the description's INVENTORY= token from its value.
  std::string file = expandEnvVarReferences(
      trimLeft(trimRight(v.settings.substr(gt + 1), " \t\r\n"), " \t"));
  size_t slash = file.find_last_of("\\/");
  if (slash == std::string::npos) return file;
  v.dir_separator = file.substr(slash, 1);
  return file.substr(0, slash);
}

void setTaskLogEnvVariables() {
  std::string path = getLogPath();
  TaskLogValues& v = values();
  const std::string& sep = v.dir_separator;
  const std::string& x = v.var_prefix;
  std::string task = v.base_name + x + "(systask)";
  std::string file = task + "_" + x + "(sysutcstart)-.log";
  std::string inventory = task + ".inv";
  std::string description;
  if (path.empty()) {
    description = file + " INVENTORY=" + inventory;
  } else {
    // A quoted path was cut behind its last separator, with its closing quote.
    std::string quote = path[0] == '"' ? "\"" : "";
    description = path + sep + file + quote + " INVENTORY=" + path + sep + inventory + quote +
                  " COUNT=" + v.count + " PRESERVE=0 LIMIT=" + v.limit +
                  " MAXFILES=" + v.max_files;
  }
  setVar(kSettingsVar, v.settings);
  setVar(kPrefixVar, x);
  setVar(kLogVar, description);
}

void setVar(const std::string& name, const std::string& value) {
  TRC1_RECORD(rec, "setVar");
  bool trace = TRC1_Sync(&rec) & TRC1_DETAIL;
  if (const char* old = UTL1_GetEnv(name.c_str(), 0); old && trace)
    TRC1_Printf(&rec, __LINE__, "resetting the value of %s from %s to %s", name.c_str(), old,
                value.c_str());
  std::string assignment = name + "=" + value;
  UTL1_PutEnv(assignment.c_str());
  if (trace) TRC1_Printf(&rec, __LINE__, "Adding env variable: %s\n", assignment.c_str());
}

std::string setTaskLogEnvVarsForBat(const std::string& suffix, const std::string& stamp) {
  std::string path = getLogPath();
  const TaskLogValues& v = values();
  std::string name = v.base_name + suffix;
  std::string append = env_text("GVP_ACTION_LOG_APPEND_TIMESTAMP");
  if (append == "YES" || append == "yes" || append == "Y" || append == "y") name += "_" + stamp;
  name += ".log";
  return path.empty() ? name : path + v.dir_separator + name;
}

void setEnvVarForBat(const std::string& name, const std::string& suffix,
                     const std::string& stamp) {
  TRC1_RECORD(rec, "setEnvVarForBat");
  if (const char* d = UTL1_GetEnv(kLogVar, 0)) values().description = d;
  std::string assignment = name + "=" + setTaskLogEnvVarsForBat(suffix, stamp);
  if (TRC1_Sync(&rec) & TRC1_ROWS)
    TRC1_Printf(&rec, __LINE__, "calling putenv with value: %s\n", assignment.c_str());
  UTL1_PutEnv(assignment.c_str());
}

std::string expandEnvVarReferences(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find('|', at);
    size_t close = open == std::string::npos ? open : text.find('|', open + 1);
    if (close == std::string::npos) {
      out.append(text, at, std::string::npos);
      break;
    }
    out.append(text, at, open - at);
    std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : UTL1_GetEnv(name.c_str(), 0);
    if (value)
      out += value;
    else
      out.append(text, open, close - open + 1);
    at = close + 1;
  }
  return out;
}

std::string trimRight(const std::string& text, const std::string& set) {
  size_t last = text.find_last_not_of(set);
  return last == std::string::npos ? "" : text.substr(0, last + 1);
}

std::string trimLeft(const std::string& text, const std::string& set) {
  size_t first = text.find_first_not_of(set);
  return first == std::string::npos ? "" : text.substr(first);
}

std::string getTokenValue(const std::string& text, const std::string& key) {
  if (key.empty()) return "";
  // A whole word only: COUNT inside a directory named ACCOUNTS is no token.
  size_t at = text.find(key);
  for (; at != std::string::npos; at = text.find(key, at + 1)) {
    size_t after = at + key.size();
    bool starts = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t';
    bool ends = after == text.size() || text[after] == ' ' || text[after] == '=';
    if (starts && ends) break;
  }
  if (at == std::string::npos) return "";
  std::string rest = trimLeft(text.substr(at + key.size()), " =");
  return rest.substr(0, rest.find(' '));
}

namespace detail {
void reset_task_log_values() { values() = TaskLogValues{}; }
}  // namespace detail
