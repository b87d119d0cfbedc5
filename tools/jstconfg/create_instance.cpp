// Making an instance from its ini file: the environment of its registry key (made anew, so
// that no setting of an earlier configuration lingers), the program's environment file
// mapping, and its services. The whole file is read and checked before anything is written.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "instance_ini.h"
#include "instance_types.h"
#include "jmbixdcl.h"
#include "jstconfg.h"
#include "jut.h"
#include "layout.h"
#include "placeholders.h"
#include "registry_store.h"
#include "services.h"
#include "textlines.h"
#include "win32_errors.h"

namespace jstconfg {

namespace {

using regstore::KeyId;
using regstore::Txn;

constexpr char kOstrelKey[] = "SOFTWARE\\Ostrel";
constexpr char kEnvPathKey[] = "SOFTWARE\\Ostrel\\JUT_ENVPATH";
// The sections whose entries become the instance's environment: the generated one, and the one
// a user keeps by hand across regenerations, read as a hand-written ini file is read.
struct SettingSection {
  const char* name;
  bool by_hand;
};
constexpr SettingSection kSettingSections[] = {{"Local Settings", false},
                                               {"Override Local Settings", true}};

struct Identity {
  std::string product;
  std::string version;
  std::string task;
  std::optional<std::string> instance_name;
};

struct Service {
  std::string name;
  std::string label;
  DWORD start;
  std::string image_path;
};

// What the ini file makes, resolved and checked.
struct Instance {
  Identity id;
  std::vector<IniEntry> environment;
  std::vector<IniEntry> env_paths;
  std::vector<Service> services;
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// Later entries of a name win; the name keeps its first spelling and place.
void set_entry(std::vector<IniEntry>& entries, const IniEntry& entry) {
  for (IniEntry& e : entries) {
    if (strcasecmp(e.name.c_str(), entry.name.c_str()) == 0) {
      e.value = entry.value;
      return;
    }
  }
  entries.push_back(entry);
}

std::optional<std::string> env_value(const char* name) { return jut::get_env(name); }

// The directory: the installation's own, else the variable.
std::optional<std::string> directory(const std::string& installed, const char* variable) {
  return installed.empty() ? env_value(variable) : std::optional<std::string>(installed);
}

Placeholders placeholders_of(const Identity& id) {
  GetInstallPaths(nullptr, nullptr);
  const InstallPaths& installed = install_paths();
  Placeholders p;
  p.Set("ETCPATH", directory(installed.etc, "ETCPATH"), true);
  p.Set("LOGPATH", directory(installed.log, "LOGPATH"), true);
  p.Set("BINPATH", directory(installed.bin, "BINPATH"), true);
  p.Set("DLLPATH", directory(installed.dll, "DLLPATH"), true);
  p.Set("COMPUTERNAME", win::computer_name(), false);
  p.Set("INSTANCENAME", id.instance_name, false);
  p.Set("OsrTask", id.task, false);
  p.Set("OsrProd", id.product, false);
  p.Set("OsrVers", id.version, false);
  auto port = env_value("PORTNUMBER");
  p.Set("PORTNUMBER", port && !port->empty() ? *port : "1999", false);
  p.Set("Protocol", env_value("PROTOCOL"), false);
  return p;
}

// The placeholders and the forms of the values that the generation writes with them.
struct Resolver {
  Placeholders placeholders;
  std::vector<PlaceholderForm> forms;

  // A value as the installer stores it: the placeholders in the generation's own text
  // resolved, and everything else as written, blanks and "@" included: a login, a path or a
  // name that a user typed is data. A secret is data whatever its form.
  std::string operator()(const IniEntry& e) const {
    const Placeholders& p = placeholders;
    if (jut::is_secret_name(e.name)) return e.value;
    const std::string& v = e.value;
    for (const PlaceholderForm& f : forms) {
      if (strcasecmp(f.name.c_str(), e.name.c_str()) != 0) continue;
      if (!f.variable) {
        if (v == f.before) return p.Resolve(v, e.name);
        continue;
      }
      if (v.size() < f.before.size() + f.after.size() || !v.starts_with(f.before) ||
          !v.ends_with(f.after))
        continue;
      std::string own = v.substr(f.before.size(), v.size() - f.before.size() - f.after.size());
      return p.Resolve(f.before, e.name) + own + p.Resolve(f.after, e.name);
    }
    return v;
  }

  // An entry written by hand: its value without the blanks around it, every placeholder
  // resolved, as the user who wrote it there meant.
  std::string by_hand(const IniEntry& e) const {
    std::string v = blanks_cut(e.value);
    return jut::is_secret_name(e.name) ? v : placeholders.Resolve(v, e.name);
  }
};

// The program of a "Service" line in the form this machine names programs ("JSVAGENT.EXE"
// gives "jsvagent"), followed by its arguments as written.
bool image_of(const std::string& path, const std::string& service, std::string* image,
              const std::string& section) {
  size_t blank = service.find(' ');
  std::string program = lower(service.substr(0, blank));
  if (program.ends_with(".exe")) program.resize(program.size() - 4);
  if (!is_instance_name(program)) {
    complain("[%s]: Service names no program: '%s'", section.c_str(), program.c_str());
    return false;
  }
  *image = path + "/" + program + (blank == std::string::npos ? "" : service.substr(blank));
  return true;
}

Exit read_services(const InstanceIni& ini, const Resolver& resolved, std::vector<Service>* out) {
  const IniSection* services = ini.Section("Services");
  if (!services) return kDone;
  for (const IniEntry& add : services->entries) {
    if (strcasecmp(add.name.c_str(), "Add") != 0) continue;
    const IniSection* section = ini.Section(add.value);
    if (!section) {
      complain("[Services] adds '%s', which has no section", add.value.c_str());
      return kBadIni;
    }
    auto name = entry_value(*section, "Name");
    auto program = entry_value(*section, "Service");
    if (!name || !program) {
      complain("[%s] needs Name and Service", add.value.c_str());
      return kBadIni;
    }
    if (!is_instance_name(*name)) {
      complain("[%s]: refused service name '%s'", add.value.c_str(), printable(*name).c_str());
      return kRefused;
    }
    Service s;
    s.name = *name;
    s.label = resolved({"Label", entry_value(*section, "Label").value_or(*name)});
    auto start = entry_value(*section, "Start");
    s.start = start && strcasecmp(start->c_str(), "Auto") == 0 ? SERVICE_AUTO_START
                                                               : SERVICE_DEMAND_START;
    std::string path = resolved({"Path", entry_value(*section, "Path").value_or("")});
    if (!image_of(path, resolved({"Service", *program}), &s.image_path, add.value))
      return kRefused;
    out->push_back(std::move(s));
  }
  return kDone;
}

Exit read_instance(const std::string& product, const std::string& ini_path,
                   const std::string& instance, Instance* out) {
  InstanceIni ini;
  if (!ini.Load(ini_path)) {
    complain("cannot read '%s'", ini_path.c_str());
    return kBadIni;
  }
  const IniSection* identity = ini.Section("Identity");
  auto prod = identity ? entry_value(*identity, "OsrProd") : std::nullopt;
  auto vers = identity ? entry_value(*identity, "OsrVers") : std::nullopt;
  auto task = identity ? entry_value(*identity, "OsrTask") : std::nullopt;
  if (!prod || !vers || !task) {
    complain("'%s' has no [Identity] with OsrProd, OsrVers and OsrTask", ini_path.c_str());
    return kBadIni;
  }
  for (const std::string* part : {&*prod, &*vers, &*task}) {
    if (!acceptable_name(*part)) {
      complain("[Identity] of '%s': refused name '%s'", ini_path.c_str(), printable(*part).c_str());
      return kRefused;
    }
  }
  // The key made is the one the identity names: it must be the instance asked for.
  if (strcasecmp(prod->c_str(), product.c_str()) != 0 ||
      !same_name(*task, instance)) {
    complain("'%s' describes %s instance %s, not %s instance %s", ini_path.c_str(), prod->c_str(),
             task->c_str(), product.c_str(), instance.c_str());
    return kRefused;
  }
  out->id = {*prod, *vers, *task, entry_value(*identity, "INSTANCENAME")};

  const Resolver resolved{placeholders_of(out->id),
                          placeholder_forms(type_of_service_prefix(product))};
  for (const SettingSection& s : kSettingSections)
    for (const IniSection* section : ini.Sections(s.name))
      for (const IniEntry& e : section->entries)
        set_entry(out->environment, {e.name, s.by_hand ? resolved.by_hand(e) : resolved(e)});
  if (const IniSection* env_paths = ini.Section("REG:JUT_ENVPATH"))
    for (const IniEntry& e : env_paths->entries)
      set_entry(out->env_paths, {e.name, resolved(e)});
  return read_services(ini, resolved, &out->services);
}

LONG set_text(Txn& t, KeyId key, const IniEntry& e) {
  return t.set_value(key, e.name, REG_SZ, std::string_view(e.value.c_str(), e.value.size() + 1));
}

// The instance key anew with its environment, and the program mapping, in one transaction:
// a failure leaves the store as it was.
LONG write_settings(const Instance& inst) {
  Txn t(Txn::kWrite);
  if (LONG rc = t.result()) return rc;
  const std::string key = std::string(kOstrelKey) + "\\" + inst.id.product + "\\" +
                          inst.id.version + "\\" + inst.id.task;
  KeyId id = 0;
  LONG rc = t.find(regstore::kLocalMachine, key, &id);
  if (rc == ERROR_SUCCESS) rc = t.delete_tree(id);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
  bool created = false;
  rc = t.create(regstore::kLocalMachine, key + "\\Environment", true, &id, &created);
  for (size_t i = 0; rc == ERROR_SUCCESS && i < inst.environment.size(); ++i)
    rc = set_text(t, id, inst.environment[i]);
  if (rc == ERROR_SUCCESS && !inst.env_paths.empty())
    rc = t.create(regstore::kLocalMachine, kEnvPathKey, true, &id, &created);
  for (size_t i = 0; rc == ERROR_SUCCESS && i < inst.env_paths.size(); ++i)
    rc = set_text(t, id, inst.env_paths[i]);
  return rc ? rc : t.commit();
}

LONG create_service(SC_HANDLE manager, const Service& s) {
  SC_HANDLE made = nullptr;
  LONG rc =
      CreateServiceA(manager, s.name.c_str(), s.label.c_str(), SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, s.start, SERVICE_ERROR_NORMAL, s.image_path.c_str(),
                     nullptr, nullptr, nullptr, nullptr, nullptr, &made);
  if (made) CloseServiceHandle(made);
  return rc;
}

// Makes the service's entry, or rewrites the one there: the service itself, if it runs,
// goes on running.
LONG write_service(SC_HANDLE manager, const Service& s, bool* rewritten) {
  LONG rc = create_service(manager, s);
  *rewritten = rc == win::ERROR_SERVICE_EXISTS;
  if (!*rewritten) return rc;
  SC_HANDLE old = nullptr;
  rc = OpenServiceA(manager, s.name.c_str(), SERVICE_DELETE, &old);
  if (rc == ERROR_SUCCESS) {
    rc = DeleteService(old);
    CloseServiceHandle(old);
  }
  return rc == ERROR_SUCCESS ? create_service(manager, s) : rc;
}

void complain_store(const char* what, LONG rc) {
  complain("%s failed: MS err(%ld):%s", what, static_cast<long>(rc),
           win::error_text(static_cast<DWORD>(rc)));
}

}  // namespace

Exit create_instance(const std::string& product, const std::string& ini_path,
                     const std::string& instance) {
  Instance inst;
  if (Exit rc = read_instance(product, ini_path, instance, &inst); rc != kDone) return rc;
  if (LONG rc = write_settings(inst)) {
    complain_store("writing the settings of the instance", rc);
    return kStoreFailed;
  }
  SC_HANDLE manager = nullptr;
  if (LONG rc = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS, &manager)) {
    complain_store("opening the service manager", rc);
    return kStoreFailed;
  }
  Exit result = kDone;
  for (const Service& s : inst.services) {
    bool rewritten = false;
    if (LONG rc = write_service(manager, s, &rewritten)) {
      complain_store(("making service " + s.name).c_str(), rc);
      result = kStoreFailed;
      continue;
    }
    printf("Service %s %s: %s\n", s.name.c_str(), rewritten ? "rewritten" : "made",
           s.image_path.c_str());
  }
  CloseServiceHandle(manager);
  return result;
}

}  // namespace jstconfg
