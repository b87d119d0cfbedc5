// Service numbers: the number an instance's ini file holds in its service-section header, and
// the lowest number that no configuration of the type and no instance key of the type holds.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "instance_types.h"
#include "jmbixdcl.h"
#include "jmbufil.h"
#include "jmbutil.h"
#include "jut.h"
#include "regscan.h"
#include "textlines.h"

namespace setup_detail {
Allocator alloc_flags = mem_alloc;
}  // namespace setup_detail

namespace {

constexpr char kSource[] = "jmbixdcl";

bool* alloc_flag_table(int db) {
  auto* flags = static_cast<bool*>(
      setup_detail::alloc_flags(sizeof(bool) * JMBServerMaxInstances[db], kSource, __LINE__,
                                "sizeof(bool) * JMBServerMaxInstances[db]"));
  if (flags)
    for (int i = 0; i < JMBServerMaxInstances[db]; ++i) flags[i] = false;
  return flags;
}

void free_flag_table(bool* flags) { mem_free(flags, kSource, __LINE__, "bServiceNumInUse"); }

bool is_valid_type(int type) { return type >= DB_TYPE_ORACLE && type <= DB_TYPE_INFORMIX; }

}  // namespace

// An instance that was not read back (an include line lost, say) still has its key, and its
// services under the number.
std::vector<std::pair<std::string, int>> numbers_of_keys(int type) {
  std::vector<std::pair<std::string, int>> found;
  const DbTypeFiles* files = type_files(type);
  if (!files || !files->key_root) return found;
  const std::string root = files->key_root;
  RegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, root.substr(0, root.size() - 1), KEY_READ) != ERROR_SUCCESS)
    return found;
  std::vector<std::string> names;
  scan_subkeys(key.get(), room_for(1023), [&names](const std::string& name) {
    names.push_back(name);
    return true;
  });
  for (const std::string& name : names) {
    RegKey environment;
    std::string text;
    if (environment.Open(HKEY_LOCAL_MACHINE, root + name + "\\Environment", KEY_QUERY_VALUE) ==
            ERROR_SUCCESS &&
        find_whole_value(environment.get(), "COLL_SERVICENUMBER", &text))
      found.emplace_back(name, decimal_value(text.c_str()));
  }
  return found;
}

namespace {

// The keys whose number no configuration (by `flags`) and no key of another name holds.
std::vector<std::pair<std::string, int>> keys_alone(
    const std::vector<std::pair<std::string, int>>& keys, const bool* flags) {
  std::vector<std::pair<std::string, int>> alone;
  for (const auto& [name, number] : keys) {
    bool shared = flags[number];
    for (const auto& [other, held] : keys)
      shared = shared || (held == number && !same_name(other, name));
    if (!shared) alone.emplace_back(name, number);
  }
  return alone;
}

// The lowest number not yet taken, or -1.
int lowest_free(const bool* flags, int count) {
  for (int i = 0; i < count; ++i)
    if (!flags[i]) return i;
  return -1;
}

}  // namespace

std::vector<std::pair<std::string, int>> DbConfigList::mark_numbers_of_keys(int type,
                                                                            bool* flags,
                                                                            const char* caller) {
  const int max = JMBServerMaxInstances[type];
  std::vector<std::pair<std::string, int>> keys;
  for (const auto& [name, number] : numbers_of_keys(type)) {
    if (number < 0 || number >= max) continue;
    WriteConfigLog(LOG_CONFIG, "%s: service number %d is held by the key of '%s'\n", caller,
                   number, printable(name).c_str());
    keys.emplace_back(name, number);
  }
  std::vector<std::pair<std::string, int>> owned = keys_alone(keys, flags);
  for (const auto& key : keys) flags[key.second] = true;
  return owned;
}

int DbConfigList::NumberOfKeyAlone(int type, const std::string& name) {
  if (!is_valid_type(type)) return -1;
  const int max = JMBServerMaxInstances[type];
  std::unique_ptr<bool[]> flags(new bool[max]());
  for (int i = 0; i < GetConfigCount(type); ++i) {
    int number = GetConfigAt(i, type)->GetServiceNumber();
    if (number >= 0 && number < max) flags[number] = true;
  }
  std::vector<std::pair<std::string, int>> keys;
  for (const auto& key : numbers_of_keys(type))
    if (key.second >= 0 && key.second < max) keys.push_back(key);
  for (const auto& [key, number] : keys_alone(keys, flags.get()))
    if (same_name(key, name)) return number;
  return -1;
}

int DbConfigList::take_own_number(std::vector<std::pair<std::string, int>>& owned,
                                  const std::string& name, const char* caller) {
  for (auto key = owned.begin(); key != owned.end(); ++key) {
    if (!same_name(key->first, name)) continue;
    int number = key->second;
    WriteConfigLog(LOG_CONFIG,
                   "%s: service number %d is held by the key of '%s', the configuration's own\n",
                   caller, number, printable(key->first).c_str());
    owned.erase(key);
    return number;
  }
  return -1;
}

int DbConfigList::GetServiceNumber(int type, const DbConfig* config) {
  WriteConfigLog(LOG_CONFIG, "\nGetServiceNumber: enter\n");
  const DbTypeFiles* files = type_files(type);
  if (!files || !config) return -2;
  std::string path = instance_ini_path(GetEtcPath(PATH_EFFECTIVE), *files, config->GetServerName());
  // Only a regular file: a FIFO at the name would hold the open (and the configuration lock).
  FILE* in = open_regular_stream(path.c_str());
  if (!in) {
    WriteConfigLog(LOG_CONFIG, "\nERROR: can't open file '%s'\n", path.c_str());
    return -3;
  }
  int number = -1;
  std::string line;
  bool ended;
  while (read_text_line(in, line, &ended)) {
    WriteConfigLog(LOG_CONFIG, "GetServiceNumber: read line\n");
    if (line.starts_with(";")) continue;
    // Logged as read, with its line feed; the value of a password's line masked.
    std::string as_read = ended ? line + "\n" : line;
    WriteConfigLog(LOG_CONFIG, "GetServiceNumber: Comparing line '%s' with '%s'\n",
                   jut::mask_secrets(as_read).c_str(), files->section_key);
    if (!line.starts_with(files->section_key)) continue;
    std::string digits = as_read.substr(strlen(files->section_key));
    WriteConfigLog(LOG_CONFIG, "GetServiceNumber: Line match, strNum is '%s'\n", digits.c_str());
    number = decimal_value(digits.c_str());
    WriteConfigLog(LOG_CONFIG, "GetServiceNumber: Returning %d\n", number);
    break;
  }
  fclose(in);
  WriteConfigLog(LOG_CONFIG, "GetServiceNumber: exit\n");
  return number;
}

int DbConfigList::GetAvailServiceNumber(int type, const char* name) {
  WriteConfigLog(LOG_CONFIG, "\nGetAvailServiceNumber: enter\n");
  int result = -1;
  bool* flags = nullptr;
  if (!is_valid_type(type)) {
    WriteConfigLog(LOG_CONFIG, "\nERROR: invalid db type '%d'\n", type);
  } else {
    const int max = JMBServerMaxInstances[type];
    WriteConfigLog(LOG_CONFIG,
                   "GetAvailServiceNumber: Initializing boolean array to a size of %d\n", max);
    flags = alloc_flag_table(type);
    if (!flags) {
      WriteConfigLog(LOG_CONFIG, "\nERROR: unable to alloc bool array'\n");
      result = -2;
    } else {
      result = 0;
      int count = GetConfigCount(type);
      WriteConfigLog(LOG_CONFIG,
                     "GetAvailServiceNumber: Initializing current service numbers in use, there "
                     "are %d of them\n",
                     count);
      for (int i = 0; i < count && result == 0; ++i) {
        const DbConfig* c = GetConfigAt(i, type);
        std::string name = c->GetServerName();
        WriteConfigLog(LOG_CONFIG, "GetAvailServiceNumber: Got a configured server '%s'\n",
                       name.c_str());
        int number = GetServiceNumber(type, c);
        WriteConfigLog(LOG_CONFIG, "GetAvailServiceNumber: server '%s' service number is %d\n",
                       name.c_str(), number);
        if (number < 0) {
          WriteConfigLog(LOG_CONFIG, "ERROR: unable to obtain service num for '%s'\n",
                         name.c_str());
          result = -3;
        } else if (number >= max) {
          WriteConfigLog(LOG_CONFIG,
                         "GetAvailServiceNumber: service number %d of '%s' is not one of 0 to "
                         "%d, not marked\n",
                         number, name.c_str(), max - 1);
        } else {
          WriteConfigLog(LOG_CONFIG,
                         "GetAvailServiceNumber: Setting service number %d as unavailable\n",
                         number);
          flags[number] = true;
        }
      }
      if (result == 0) {
        auto owned = mark_numbers_of_keys(type, flags, "GetAvailServiceNumber");
        int own = name ? take_own_number(owned, name, "GetAvailServiceNumber") : -1;
        WriteConfigLog(LOG_CONFIG, "GetAvailServiceNumber: Hunting for available service number\n");
        result = -10;
        if (own >= 0) {
          WriteConfigLog(LOG_CONFIG, "GetAvailServiceNumber: Service number %d is available\n",
                         own);
          result = own;
        }
        for (int i = 0; i < max && result == -10; ++i) {
          WriteConfigLog(LOG_CONFIG, "GetAvailServiceNumber: Checking boolean array[%d]\n", i);
          if (flags[i]) continue;
          WriteConfigLog(LOG_CONFIG, "GetAvailServiceNumber: Service number %d is available\n", i);
          result = i;
          break;
        }
        if (result == -10)
          WriteConfigLog(LOG_CONFIG,
                         "GetAvailServiceNumber: Maximum instances (%d) are already configured\n",
                         max);
      }
    }
  }
  free_flag_table(flags);
  WriteConfigLog(LOG_CONFIG, "GetAvailServiceNumber: exit, availnum=%d\n", result);
  return result;
}

int DbConfigList::GetAvailServiceNumberbyConfigType(int type, int /*unused*/) {
  WriteConfigLog(LOG_CONFIG, "\nGetAvailServiceNumberbyConfigType: enter\n");
  if (!is_valid_type(type)) {
    WriteConfigLog(LOG_CONFIG, "\nERROR: invalid db type '%d'\n", type);
    return -1;
  }
  const int max = JMBServerMaxInstances[type];
  bool* flags = alloc_flag_table(type);
  if (!flags) {
    WriteConfigLog(LOG_CONFIG, "\nERROR: unable to alloc bool array'\n");
    return -2;
  }
  int count = GetConfigCount(type);
  for (int i = 0; i < count; ++i) {
    DbConfig* c = GetConfigAt(i, type);
    std::string name = c->GetServerName();
    int state = c->GetConfigState();
    int number = c->GetServiceNumber();
    if (state != CONFIG_EXISTING && state != CONFIG_MODIFIED) {
      WriteConfigLog(LOG_CONFIG, "Server [%s] SERVICE NUMBER [%d] NOT IN USE , Configtype[%d]\n",
                     name.c_str(), number, state);
    } else if (number < 0) {
      WriteConfigLog(LOG_CONFIG, "ERROR: unable to obtain service num for '%s'\n", name.c_str());
      c->SetConfigState(CONFIG_NEW);
      WriteConfigLog(LOG_CONFIG, "MODIFY: change CONFIG TYPE [%s] to 'CONFIG_NEW'\n", name.c_str());
    } else if (number >= max) {
      WriteConfigLog(LOG_CONFIG,
                     "Server [%s] SERVICE NUMBER [%d] is not one of 0 to %d, not marked\n",
                     name.c_str(), number, max - 1);
    } else {
      WriteConfigLog(LOG_CONFIG, "Server [%s] SERVICE NUMBER [%d] IN USE, Config Type[%d]\n",
                     name.c_str(), number, state);
      flags[number] = true;
    }
  }
  auto owned = mark_numbers_of_keys(type, flags, "GetAvailServiceNumberbyConfigType");
  WriteConfigLog(LOG_CONFIG,
                 "GetAvailServiceNumberbyConfigType: Hunting for available service number\n");
  for (int i = 0; i < count; ++i) {
    DbConfig* c = GetConfigAt(i, type);
    if (c->GetConfigState() != CONFIG_NEW && c->GetConfigState() != CONFIG_UNSET) continue;
    int number = take_own_number(owned, c->GetServerName(), "GetAvailServiceNumberbyConfigType");
    // With every number taken the configuration keeps the number it had.
    if (number < 0) number = lowest_free(flags, max);
    if (number < 0) continue;
    flags[number] = true;
    c->SetServiceNumber(number);
    WriteConfigLog(LOG_CONFIG, "Assigned ServiceNumber[%d] : Server [%s] \n", number,
                   c->GetServerName().c_str());
  }
  free_flag_table(flags);
  WriteConfigLog(LOG_CONFIG, "GetAvailServiceNumberbyConfigType: exit\n");
  return 0;
}
