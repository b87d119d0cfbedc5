// "jstconfg --setup": the installer's part around the installation exit on a machine without
// the installer. It makes the installation's directories, ships the agent ini and the control
// files into etc (or renews them there), writes the installation's key, calls the exit's
// JmbSetUp, and then makes every instance that the include file lists, as the installer does
// after the exit. From the exit's reading of the configured instances to the last instance
// made it holds the lock of etc, as sv_xa does.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config_lock.h"
#include "dynload.h"
#include "config_log_records.h"
#include "instance_types.h"
#include "jstconfg.h"
#include "jutfile.h"
#include "left_by_runs.h"
#include "regscan.h"
#include "ship_files.h"
#include "stop_point.h"
#include "textlines.h"
#include "winreg.h"

namespace jstconfg {

namespace {

namespace fs = std::filesystem;

constexpr char kInstallKey[] = "Software\\Ostrel\\Common\\CurrentVersion\\Primary\\Configuration";
constexpr char kKeyFile[] = "default.key";
constexpr char kVersion[] = "610";

struct Directories {
  std::string etc, log, bin, dll;
};

struct PathValue {
  const char* name;
  std::string Directories::*dir;
};
constexpr PathValue kPathValues[] = {
    {"EtcPath", &Directories::etc},
    {"LogPath", &Directories::log},
    {"BinPath", &Directories::bin},
    {"DllPath", &Directories::dll},
};

constexpr char kUsage[] = "usage: jstconfg --setup PRODUCT [--log FILE] [--desc TEXT]\n";
// What the installation needs before the exit can run is missing.
constexpr int kNotPrepared = 2;
// The exit's results: the dialog cancelled or not shown, or its parameters refused; its log
// not opened; finished but the files of an instance the user added or changed, or the include
// file, not written.
constexpr int kExitCancelled = 1;
constexpr int kExitNoLog = 2;
constexpr int kExitFilesNotWritten = 3;

int refuse(const char* problem) {
  complain("%s", problem);
  fputs(kUsage, stderr);
  return kRefused;
}

// The installation's directories from its key; each one the key lacks from the defaults.
Directories directories(const std::string& home) {
  Directories dirs;
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kInstallKey, KEY_QUERY_VALUE) == ERROR_SUCCESS) {
    for (const PathValue& v : kPathValues) {
      std::string value;
      if (find_value(key.get(), v.name, room_for(255), room_for(4095), &value)) dirs.*v.dir = value;
    }
  }
  std::string own = win::program_directory();
  if (dirs.etc.empty()) dirs.etc = home + "/RUNHUB6_x64";
  if (dirs.log.empty()) dirs.log = dirs.etc + "/logs";
  if (dirs.bin.empty()) dirs.bin = own;
  if (dirs.dll.empty()) dirs.dll = own;
  return dirs;
}

bool write_install_key(const Directories& dirs) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = true;
  for (const PathValue& v : kPathValues) {
    const std::string& text = dirs.*v.dir;
    ok = ok && RegSetValueExA(key, v.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}

// The path as seen from the current directory, made absolute when it is relative.
std::string from_start(const std::string& path) {
  std::error_code error;
  if (path.empty() || fs::path(path).is_absolute()) return path;
  fs::path whole = fs::absolute(path, error);
  return error ? path : whole.string();
}

bool make_dir(const std::string& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) complain("cannot make %s: %s", dir.c_str(), error.message().c_str());
  return !error;
}

// Everything the installation ships and makes once: directories, the agent ini and control
// files in etc (renewed at an upgrade while they are as delivered), the agent's environment file, and the installer tool where sv_xa runs it.
bool prepare(const std::string& home, const Directories& dirs, const std::string& key_dir) {
  if (!make_dir(dirs.etc) || !make_dir(dirs.log)) return false;
  fs::path data = fs::path(win::program_directory()) / ".." / "ctl";
  std::error_code error;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(data, error))
    if (entry.path().extension() == ".ctl") names.push_back(entry.path().filename().string());
  if (error) complain("cannot read %s: %s", data.c_str(), error.message().c_str());
  std::sort(names.begin(), names.end());
  names.insert(names.begin(), "jsvrza.ini");
  bool ok = ship_files(data.string(), names, dirs.etc);
  std::string env_file = dirs.bin + "/JSVENV";
  if (access(env_file.c_str(), F_OK) != 0) {
    int fd = jut::create_new_file(env_file.c_str(), 0666);
    FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (fd >= 0 && out == nullptr) close(fd);
    if (!out || fprintf(out, "KEYFILE_DIR=%s\n", key_dir.c_str()) < 0 || fclose(out) != 0) {
      complain("cannot write %s: %s", env_file.c_str(), strerror(errno));
      return false;
    }
  }
  std::string tools = home + "/InstallPMX";
  std::string link = tools + "/jstconfg";
  if (!make_dir(tools)) return false;
  struct stat st;
  if (lstat(link.c_str(), &st) != 0 &&
      symlink((win::program_directory() + "/jstconfg").c_str(), link.c_str()) != 0) {
    complain("cannot link %s: %s", link.c_str(), strerror(errno));
    return false;
  }
  return ok;
}

// What the configuration log tells of the type's stopped runs: the names whose removal a run
// began and did not finish, and those a run listed whose keys no tool made after it.
struct StoppedRuns {
  std::vector<std::string> removing;
  std::vector<std::string> unmade;
};

bool named_in(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&name](const std::string& one) { return same_name(one, name); });
}

// Makes every instance that the type's include file lists; false when one failed. With
// `stopped`, only each whose ini file is there and whose key is not, and which a stopped run
// listed without making it (not one whose removal a run began): said, for it was listed and
// would have been dropped. One without key that the tool made after its listing was removed
// since (jstconfg -ui, sv_xa -r stopped before the files): said, and not made again.
bool make_instances(int type, const std::string& etc, const StoppedRuns* stopped = nullptr) {
  const DbTypeFiles* files = type_files(type);
  if (!files || !files->service_prefix) return true;
  FILE* in = jut::open_regular_stream((etc + "/" + files->include_file).c_str());
  if (!in) return true;
  bool ok = true;
  std::string line;
  while (read_text_line(in, line)) {
    if (!line.starts_with("Add=")) continue;
    std::string ini = line.substr(4);
    std::string name = fs::path(ini).stem().string();
    if (!name.starts_with(files->instance_prefix)) continue;
    name.erase(0, strlen(files->instance_prefix));
    if (stopped) {
      RegKey key;
      if (access(ini.c_str(), F_OK) != 0 ||
          key.Open(HKEY_LOCAL_MACHINE, files->key_root + name + "\\Environment",
                   KEY_QUERY_VALUE) == ERROR_SUCCESS ||
          named_in(stopped->removing, name))
        continue;
      if (!named_in(stopped->unmade, name)) {
        complain("the instance %s that %s lists has no key, and no stopped run left it so (it "
                 "was removed, as jstconfg -ui does, or listed by hand or by an earlier build's "
                 "run): it is not made again; its files stay",
                 printable(name).c_str(), files->include_file);
        continue;
      }
      complain("the instance %s that %s lists has no key (a run stopped before it was made): "
               "made from %s",
               printable(name).c_str(), files->include_file, printable(ini).c_str());
    }
    ok = create_instance(files->service_prefix, ini, name) == kDone && ok;
  }
  fclose(in);
  return ok;
}

// The type's stopped runs as the log tells.
StoppedRuns stopped_runs(int type, const std::string& log) {
  StoppedRuns runs;
  if (FILE* in = jut::open_regular_stream(log.c_str())) {
    runs.removing = jsvsetx::names_left_by_runs(in, type);
    rewind(in);
    runs.unmade = jsvsetx::names_listed_unmade(in, type);
    fclose(in);
  }
  return runs;
}

// Says in the log that the listed instances' keys and services are made: none of them waits
// for the next run to make it.
void record_instances_made(const std::string& log) {
  if (FILE* out = jut::open_own_stream(log.c_str(), jut::OWN_APPEND | jut::OWN_EXISTING, 0600,
                                       nullptr)) {
    fprintf(out, "%s\n", config_log::kInstancesMade);
    fclose(out);
  }
}

// A line on standard error for the exit's failing results: the exit's own lines go to its
// log, its message file or standard output.
void say_why(int result, const std::string& log) {
  if (result == kExitCancelled)
    complain("nothing was configured: the dialog was cancelled or could not be shown, or the "
             "installation exit refused its parameters");
  else if (result == kExitNoLog)
    complain("the installation exit could not open its configuration log %s",
             printable(log).c_str());
  else
    complain("the installation exit ended with %d", result);
}

}  // namespace

int setup(const std::vector<std::string>& args) {
  std::string product, log, description;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--log" && i + 1 < args.size())
      log = args[++i];
    else if (args[i] == "--desc" && i + 1 < args.size())
      description = args[++i];
    else if (product.empty() && !args[i].starts_with("--"))
      product = args[i];
    else
      return refuse(("unexpected argument '" + printable(args[i]) + "'").c_str());
  }
  int type = type_of_product_word(product.c_str());
  if (type == 0) return refuse(("unknown product '" + printable(product) + "'").c_str());
  const char* home = getenv("OSTREL_HOME");
  if (!home || !*home) {
    complain("OSTREL_HOME is not set: it names the installation's home directory");
    return kNotPrepared;
  }
  const char* key_dir = getenv("KEYFILE_DIR");
  std::string key_file = std::string(key_dir ? key_dir : "") + "/" + kKeyFile;
  if (!key_dir || !*key_dir || access(key_file.c_str(), R_OK) != 0) {
    complain("no key file %s: make one with jmbkey create --dir \"$KEYFILE_DIR\"",
             key_dir && *key_dir ? key_file.c_str() : "(KEYFILE_DIR is not set)");
    return kNotPrepared;
  }
  Directories dirs = directories(home);
  if (log.empty()) log = dirs.log + "/jsvsetx.log";
  // The exit runs in etc: a relative path, the log's or the dialog script's, names a file of
  // the directory the run started in.
  log = from_start(log);
  if (const char* script = getenv("JSVSETX_SCRIPT"))
    setenv("JSVSETX_SCRIPT", from_start(script).c_str(), 1);
  // The exit's parameters are words separated by blanks: a log path holding one goes in double
  // quotes, so it cannot hold one of those too.
  const bool quoted = log.find(' ') != std::string::npos || log.starts_with('"');
  if (quoted && log.find('"') != std::string::npos) {
    complain("the configuration log %s holds a blank and a '\"': the installation exit's "
             "parameters cannot carry it; name another with --log",
             printable(log).c_str());
    return kRefused;
  }
  // What it ships first: a file that cannot be copied leaves no key naming an etc without it.
  if (!prepare(home, dirs, key_dir)) return kStoreFailed;
  if (!write_install_key(dirs)) {
    complain("cannot write the installation key %s", kInstallKey);
    return kStoreFailed;
  }
  setenv("ETCPATH", dirs.etc.c_str(), 1);
  setenv("LOGPATH", dirs.log.c_str(), 1);
  setenv("BINPATH", dirs.bin.c_str(), 1);
  setenv("DLLPATH", dirs.dll.c_str(), 1);
  // The exit seeds "jmbtset.ini" in the current directory, which generation reads from etc.
  if (chdir(dirs.etc.c_str()) != 0) {
    complain("cannot change into %s: %s", dirs.etc.c_str(), strerror(errno));
    return kStoreFailed;
  }
  std::string error;
  void* library = win::load_library("JSVSETX", &error);
  using Entry = int (*)(int, const char*, void*, char*);
  Entry entry = library ? reinterpret_cast<Entry>(win::find_export(library, "JmbSetUp")) : nullptr;
  char probe_text[] = "";
  if (!entry || entry(1, "", nullptr, probe_text) != 0) {
    complain("cannot load the installation exit libJSVSETX.so: %s",
             library ? "no JmbSetUp" : error.c_str());
    return kStoreFailed;
  }
  ConfigDirLock lock;
  std::string lock_error;
  auto waiting = [&dirs] { complain("waiting for another configuration run in %s", dirs.etc.c_str()); };
  if (!lock.Acquire(dirs.etc, &lock_error, waiting)) {
    complain("cannot lock the configuration directory: %s", lock_error.c_str());
    return kStoreFailed;
  }
  // A listed instance whose key a stopped run did not make is made before the exit reads the
  // instances back, which would drop it from the list: a failure ends the run before anything
  // changes, for the exit must not drop what it could not read back.
  const StoppedRuns stopped = stopped_runs(type, log);
  if (!make_instances(type, dirs.etc, &stopped)) {
    complain("nothing was configured: a listed instance without key could not be made (above)");
    return kStoreFailed;
  }
  std::string params =
      (quoted ? "\"" + log + "\"" : log) + " " + product + " " + kVersion + " " + description;
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::string agent_ini = dirs.etc + "/jsvrza.ini";
  int result = entry(0, agent_ini.c_str(), nullptr, text.data());
  if (result != 0 && result != kExitFilesNotWritten) {
    say_why(result, log);
    return result;
  }
  // Also after a failure: the exit has removed the services of every instance whose changed
  // files it wrote, which those files make again; every other instance is made again from the
  // files there are.
  jut::stop_point("instances");
  bool made = make_instances(type, dirs.etc);
  if (made) record_instances_made(log);
  if (result == kExitFilesNotWritten) {
    complain("the installation exit could not write the files of every instance added or "
             "changed; %s names them",
             log.c_str());
    return kStoreFailed;
  }
  return made ? kDone : kStoreFailed;
}

}  // namespace jstconfg
