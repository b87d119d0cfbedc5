// The steps of the installation exit: the dialog's show, the copy of the
// agent ini's local settings, and the reconciliation of the instances after OK.
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config_log_records.h"
#include "dialog_host.h"
#include "instance_types.h"
#include "jsvsetx.h"
#include "left_by_runs.h"
#include "list_dlg.h"
#include "regscan.h"

namespace jsvsetx {

int ShowListDialog(int type, DbServerList* servers, DbConfigList* configs) {
  int error = 0;
  std::unique_ptr<DialogHost> host = open_dialog_host(&error);
  if (!host) {
    printf("Unable to display dialog: RC=%d\n", error);
    fflush(stdout);
    return 1;
  }
  ScopedHost scope(host.get());
  CListDlg dlg(nullptr);
  dlg.SetType(type);
  dlg.SetServerList(servers);
  dlg.SetConfigList(configs);
  return dlg.DoModal() == IDOK ? 0 : 1;
}

void copy_local_settings_to_tset(const char* agent_ini) {
  // The list's copy rule with its messages going nowhere: no log is open and echo is off.
  DbConfigList quiet;
  quiet.SetConsoleEcho(0);
  quiet.CopyLocalSettings(agent_ini, "jmbtset.ini");
}

namespace {

// Whether a configuration of the list other than `except` holds the number.
bool holds_number(DbConfigList* list, int type, int number, const DbConfig* except) {
  for (int i = 0; i < list->GetConfigCount(type); ++i) {
    const DbConfig* config = list->GetConfigAt(i, type);
    if (config != except && number >= 0 && config->GetServiceNumber() == number) return true;
  }
  return false;
}

}  // namespace

void reconcile_configs(int type, DbConfigList* reference, DbConfigList* working) {
  for (int r = 0; r < reference->GetConfigCount(type); ++r) {
    DbConfig* before = reference->GetConfigAt(r, type);
    bool found = false;
    for (int w = 0; w < working->GetConfigCount(type); ++w) {
      DbConfig* now = working->GetConfigAt(w, type);
      if (!same_name(before->GetServerName(), now->GetServerName())) continue;
      found = true;
      if (now->GetConfigState() == CONFIG_NEW) {
        // Removed and added again it keeps its number, unless the instance was renamed in the
        // dialog and took its number along: then it is new.
        if (!holds_number(working, type, before->GetServiceNumber(), now)) {
          now->SetConfigState(CONFIG_MODIFIED);
          now->SetServiceNumber(before->GetServiceNumber());
        }
        before->SetConfigState(CONFIG_MODIFIED);
      } else if (now->GetConfigState() == CONFIG_MODIFIED) {
        before->SetConfigState(CONFIG_MODIFIED);
      }
    }
    if (!found) before->SetConfigState(CONFIG_DELETED);
  }
}

namespace {

// The changed configuration of the working list that the reference configuration, dropped or
// changed (its name added again, or taken by another), was renamed to in the dialog, or null:
// an edit keeps the service number, so a changed configuration, of a name not configured
// before, that holds the number is what it became.
DbConfig* took_number_of(int type, const DbConfig& before, DbConfigList* working,
                         DbConfigList* reference) {
  const int state = before.GetConfigState();
  if ((state != CONFIG_DELETED && state != CONFIG_MODIFIED) || before.GetServiceNumber() < 0)
    return nullptr;
  for (int w = 0; w < working->GetConfigCount(type); ++w) {
    DbConfig* now = working->GetConfigAt(w, type);
    if (now->GetConfigState() != CONFIG_MODIFIED ||
        now->GetServiceNumber() != before.GetServiceNumber())
      continue;
    bool configured_before = false;
    for (int r = 0; r < reference->GetConfigCount(type) && !configured_before; ++r)
      configured_before = same_name(reference->GetConfigAt(r, type)->GetServerName(),
                                    now->GetServerName());
    if (!configured_before) return now;
  }
  return nullptr;
}

// What the dropped reference configuration was renamed to, or null.
DbConfig* renamed_to(int type, const DbConfig& before, DbConfigList* working,
                     DbConfigList* reference) {
  return before.GetConfigState() == CONFIG_DELETED
             ? took_number_of(type, before, working, reference)
             : nullptr;
}

// The configuration of the list of the name, or null.
DbConfig* named(int type, DbConfigList* list, const std::string& name) {
  for (int i = 0; i < list->GetConfigCount(type); ++i)
    if (same_name(list->GetConfigAt(i, type)->GetServerName(), name))
      return list->GetConfigAt(i, type);
  return nullptr;
}

// Removes the files of the instance in etc, after what `first` removes (its key, its
// services). The configuration log says where the removal starts and that the files are gone,
// so that the next run finishes one stopped in between (remove_killed_run_leftovers).
void remove_logged(int type, const std::string& name, DbConfigList* working,
                   DbServerList* servers, const std::function<void()>& first) {
  working->WriteConfigLog(LOG_CONFIG, "%s%s'\n", config_log::kRemovesInstance,
                          printable(name).c_str());
  if (first) first();
  if (delete_instance_files(*servers, type, working->GetEtcPath(PATH_EFFECTIVE).c_str(),
                            name.c_str()))
    working->WriteConfigLog(LOG_CONFIG, "%s%s'\n", config_log::kRemovedInstance,
                            printable(name).c_str());
}

// A dropped instance loses its key and services, then its files: a run killed on the way
// leaves files without key, or services without key besides, which the next run removes
// (remove_killed_run_leftovers), where a key left without files would look like an instance
// whose include line was lost, and stay.
void remove_instance(int type, const DbConfig& before, DbConfigList* working,
                     DbServerList* servers) {
  if (before.GetConfigState() != CONFIG_DELETED) return;
  const std::string name = before.GetServerName();
  remove_logged(type, name, working, servers, [&] {
    delete_instance_key(*servers, type, name.c_str(), before.GetServiceNumber());
  });
}

bool named_in(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&name](const std::string& one) { return same_name(one, name); });
}

}  // namespace

int remove_deselected_instances(int type, DbConfigList* reference, DbServerList* servers,
                                DbConfigList* working) {
  int count = reference->GetConfigCount(type);
  for (int r = 0; r < count; ++r) {
    DbConfig* before = reference->GetConfigAt(r, type);
    if (!renamed_to(type, *before, working, reference))
      remove_instance(type, *before, working, servers);
  }
  return count;
}

void remove_edited_services(int type, DbConfigList* reference, DbConfigList* working,
                            const std::vector<std::string>& unwritten) {
  const DbTypeFiles* files = type_files(type);
  if (!files || !files->service_prefix) return;
  for (int r = 0; r < reference->GetConfigCount(type); ++r) {
    const DbConfig* before = reference->GetConfigAt(r, type);
    if (before->GetConfigState() != CONFIG_MODIFIED || before->GetServiceNumber() < 0) continue;
    const std::string name = before->GetServerName();
    if (named_in(unwritten, name)) {
      working->WriteConfigLog(LOG_CONFIG, "The services of '%s' stay as they were\n",
                              printable(name).c_str());
      continue;
    }
    delete_agent_services(files->service_prefix, before->GetServiceNumber());
  }
}

void carry_keys(int type, DbConfigList* reference, DbConfigList* working,
                std::vector<std::string>* unwritten) {
  const DbTypeFiles* files = type_files(type);
  if (!files || !files->key_root) return;
  // False, with the new name added to `unwritten`, when the store failed.
  const auto carry = [&](const std::string& from, const DbConfig& now, int number) {
    if (carry_instance_key(type, from, now.GetServerName(), number)) return true;
    working->WriteConfigLog(LOG_CONFIG,
                            "ERROR: the key of '%s' could not be carried over to '%s' on "
                            "number %d\n",
                            printable(from).c_str(), printable(now.GetServerName()).c_str(),
                            number);
    unwritten->push_back(now.GetServerName());
    return false;
  };
  // The renamed first: each takes its old name's key as it was, before a number moves in it.
  for (int r = 0; r < reference->GetConfigCount(type); ++r) {
    const DbConfig* before = reference->GetConfigAt(r, type);
    const DbConfig* now = took_number_of(type, *before, working, reference);
    if (!now || named_in(*unwritten, now->GetServerName())) continue;
    const std::string to = now->GetServerName();
    // Renamed onto the name of an instance that was not read back: the services of the number
    // its key holds would run the instance beside those of its new number. They go before
    // the key they are known by.
    int stray = working->NumberOfKeyAlone(type, to);
    if (stray >= 0 && stray != now->GetServiceNumber() && files->service_prefix) {
      working->WriteConfigLog(LOG_CONFIG,
                              "The services of number %d, which the key of '%s' held, are "
                              "removed\n",
                              stray, printable(to).c_str());
      delete_agent_services(files->service_prefix, stray);
    }
    if (carry(before->GetServerName(), *now, now->GetServiceNumber()))
      working->WriteConfigLog(LOG_CONFIG, "The key of '%s' is carried over to '%s'\n",
                              printable(before->GetServerName()).c_str(), printable(to).c_str());
  }
  // Then one changed under its own name whose number moved (taken by one renamed, or brought
  // by one renamed onto its name): its key, which stays, takes the number its files hold.
  for (int r = 0; r < reference->GetConfigCount(type); ++r) {
    const DbConfig* before = reference->GetConfigAt(r, type);
    DbConfig* now = before->GetConfigState() == CONFIG_MODIFIED
                        ? named(type, working, before->GetServerName())
                        : nullptr;
    if (!now || now->GetServiceNumber() == before->GetServiceNumber()) continue;
    const int number = working->GetServiceNumber(type, now);
    if (number < 0 || number == before->GetServiceNumber()) continue;
    if (carry(before->GetServerName(), *now, number))
      working->WriteConfigLog(LOG_CONFIG, "The key of '%s' takes the number %d of its files\n",
                              printable(now->GetServerName()).c_str(), number);
  }
}

void keep_unwritten_renames(int type, DbConfigList* reference, DbConfigList* working,
                            const std::vector<std::string>& unwritten) {
  for (int r = 0; r < reference->GetConfigCount(type); ++r) {
    DbConfig* before = reference->GetConfigAt(r, type);
    DbConfig* now = renamed_to(type, *before, working, reference);
    if (!now || !named_in(unwritten, now->GetServerName())) continue;
    working->WriteConfigLog(LOG_CONFIG,
                            "The instance renamed to '%s' stays '%s', with its files, key and "
                            "services\n",
                            printable(now->GetServerName()).c_str(),
                            printable(before->GetServerName()).c_str());
    *now = *before;
    now->SetConfigState(CONFIG_EXISTING);
    before->SetConfigState(CONFIG_EXISTING);
  }
}

void remove_renamed_instances(int type, DbConfigList* reference, DbConfigList* working,
                              DbServerList* servers) {
  for (int r = 0; r < reference->GetConfigCount(type); ++r) {
    DbConfig* before = reference->GetConfigAt(r, type);
    DbConfig* now = renamed_to(type, *before, working, reference);
    if (now) remove_instance(type, *before, working, servers);
  }
}

namespace {

// Whether the exit could have given an instance the name: upper case, and a name a new
// instance may take. Files of any other name in etc are none of its own (a DBA's copy,
// "JSVRZA_INST1_old.ini"), nor is a key of any other name (an instance made with the service
// page, "sql1.example.com").
bool name_the_exit_gives(const std::string& name) {
  return upper_name(name) == name && is_instance_name(name, NameUse::kNew);
}

// Whether the instance's ini or batch file of the type is in the directory.
bool has_files(const DbTypeFiles& files, const std::string& dir, const std::string& name) {
  struct stat st {};
  return lstat(instance_ini_path(dir, files, name).c_str(), &st) == 0 ||
         lstat((dir + "/" + files.batch_prefix + name + ".bat").c_str(), &st) == 0;
}

// The names the exit gives whose ini or batch file of the type lies in the directory.
std::vector<std::string> names_of_files(const DbTypeFiles& files, const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string file = entry.path().filename().string();
    for (const auto& [prefix, ending] : {std::pair{files.instance_prefix, ".ini"},
                                         std::pair{files.batch_prefix, ".bat"}}) {
      if (!file.starts_with(prefix) || !file.ends_with(ending)) continue;
      std::string name = file.substr(strlen(prefix), file.size() - strlen(prefix) - strlen(ending));
      if (name_the_exit_gives(name) && !named_in(names, name)) names.push_back(name);
    }
  }
  return names;
}

// The names the exit gives whose instance key of the type holds neither value nor subkey: a
// removal stopped between the deletions of the key tree, its Environment gone and the key not.
std::vector<std::string> empty_instance_keys(const DbTypeFiles& files) {
  std::vector<std::string> names;
  const std::string root = files.key_root;
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, root.substr(0, root.size() - 1), KEY_READ) != ERROR_SUCCESS)
    return names;
  scan_subkeys(key.get(), room_for(1023), [&](const std::string& name) {
    RegKey instance;
    DWORD subkeys = 0, values = 0;
    if (name_the_exit_gives(name) &&
        instance.Open(HKEY_LOCAL_MACHINE, root + name, KEY_READ) == ERROR_SUCCESS &&
        RegQueryInfoKeyA(instance.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                         &values, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        subkeys == 0 && values == 0)
      names.push_back(name);
    return true;
  });
  return names;
}

}  // namespace

void remove_killed_run_leftovers(int type, DbConfigList* reference, DbConfigList* working,
                                 DbServerList* servers) {
  const DbTypeFiles* files = type_files(type);
  if (!files || !files->key_root || !files->service_prefix) return;
  const std::string etc = reference->GetEtcPath(PATH_EFFECTIVE);
  const auto read_back = [&](const std::string& name) {
    return named(type, reference, name) != nullptr;
  };
  for (const std::string& name : empty_instance_keys(*files)) {
    working->WriteConfigLog(LOG_CONFIG,
                            "The empty key of '%s', left by a run that was stopped, is removed\n",
                            printable(name).c_str());
    remove_instance_key((files->key_root + name).c_str());
  }
  // A key of a name not read back, whose files are in etc, on the number of an instance read
  // back: a rename stopped after the instance's key was carried to its new name and before the
  // include file listed it, or after that and before its old name was removed. The instance
  // runs on its number under the name listed; the other name goes. A key without such files is
  // no leftover of this build's runs (an instance made with the service page on the same
  // number) and stays.
  for (const auto& [name, number] : numbers_of_keys(type)) {
    if (read_back(name) || !holds_number(reference, type, number, nullptr) ||
        !name_the_exit_gives(name) || !has_files(*files, etc, name))
      continue;
    working->WriteConfigLog(LOG_CONFIG,
                            "The key and files of '%s' on the number %d of another instance, "
                            "left by a run that was stopped, are removed\n",
                            printable(name).c_str(), number);
    const std::string key = files->key_root + name;
    remove_logged(type, name, working, servers, [&key] { remove_instance_key(key.c_str()); });
  }
  const std::vector<std::pair<std::string, int>> keys = numbers_of_keys(type);
  const auto keyed = [&keys](const std::string& name) {
    return std::any_of(keys.begin(), keys.end(),
                       [&name](const auto& key) { return same_name(key.first, name); });
  };
  // Files of an instance neither listed nor keyed that a run made and did not list, or began
  // to remove, as the configuration log tells: an add stopped before the include file listed
  // it, a rename before its key was carried, a drop after its key went (its include line
  // dropped by the OK before). One listed keeps them: this OK drops its include line, as it was
  // not read back. Files that no run of the log left stay whatever else holds them: those of
  // an instance made and listed whose key is in another settings store than this run's (or
  // was never made, its installer stopped), and a DBA's copies.
  std::string listed[50];
  const int listed_count = reference->GetPreConfigList(type, listed);
  std::vector<std::string> left;
  if (FILE* log = working->ReadConfigLog()) {
    left = names_left_by_runs(log, type);
    fclose(log);
  }
  for (const std::string& name : names_of_files(*files, etc)) {
    if (read_back(name) || keyed(name) || !named_in(left, name) ||
        std::any_of(listed, listed + listed_count,
                    [&name](const std::string& other) { return same_name(other, name); }))
      continue;
    working->WriteConfigLog(LOG_CONFIG,
                            "The files of '%s', which is neither listed nor has a key, left by "
                            "a run that was stopped, are removed\n",
                            printable(name).c_str());
    remove_logged(type, name, working, servers, nullptr);
  }
  // Services of a number that no key and no instance read back holds: a drop stopped after the
  // key went and before its services did.
  for (int number = 0; number < JMBServerMaxInstances[type]; ++number) {
    if (holds_number(reference, type, number, nullptr) ||
        std::any_of(keys.begin(), keys.end(),
                    [number](const auto& key) { return key.second == number; }))
      continue;
    bool found = false;
    for (const char* program : {"COLL", "AGENT"})
      found = found || service_exists((files->service_prefix + std::string(program) +
                                       std::to_string(number)).c_str());
    if (!found) continue;
    working->WriteConfigLog(LOG_CONFIG,
                            "The services of number %d, which no instance holds, left by a run "
                            "that was stopped, are removed\n",
                            number);
    delete_agent_services(files->service_prefix, number);
  }
}

}  // namespace jsvsetx

