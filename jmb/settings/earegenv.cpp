// The settings walk from the instance key up to the product root. The instance key is read
// first and each parent after it, so a variable set at several levels ends with the value
// of the level nearest the product root.
#include "earegenv.h"

#include <string.h>

#include <map>
#include <string>

#include "earegcls.h"
#include "jut.h"

namespace {

constexpr char kProductRoot[] = "SOFTWARE\\Ostrel";
constexpr int kMaxKeys = 100;
constexpr DWORD kNameSize = 128;
constexpr DWORD kDataSize = 2048;
// The walk keeps key paths in buffers of 512 characters.
constexpr size_t kMaxKeyPath = 511;

struct Walk {
  TRC1_Record* trc;
  unsigned char level;
  // Variable name -> the key whose value set it, to show where a parent's value wins.
  std::map<std::string, std::string> set_from;

  bool detail() const { return level & TRC1_DETAIL; }
  bool problems() const { return level & (TRC1_DETAIL | TRC1_ERROR); }
};

std::string current_path(CRegistry& reg) {
  char path[CRegistry::kPathWidth];
  reg.Status(nullptr, nullptr, 0, path, sizeof path, nullptr, 0, nullptr, nullptr, 0);
  return path;
}

// True when the text refers to a secret variable (%COLL_PASSWORD%): its expansion then
// carries the secret under a name that masking does not know.
bool refers_to_secret(const std::string& text) {
  for (size_t open = text.find('%'); open != std::string::npos;) {
    size_t close = text.find('%', open + 1);
    if (close == std::string::npos) return false;
    if (jut::is_secret_name(std::string_view(text).substr(open + 1, close - open - 1)))
      return true;
    open = close;
  }
  return false;
}

// One string value into the environment; false when it was passed over.
bool set_variable(Walk& walk, const std::string& key, const char* name, DWORD type,
                  const char* data, DWORD data_size) {
  if (!*name || strchr(name, '=')) {
    // A name with "=" would set another variable than the one the value names.
    if (walk.problems())
      TRC1_Printf(walk.trc, __LINE__, "Value \"%s\" of key %s is no variable name; passed over",
                  name, key.c_str());
    return false;
  }
  std::string value(data, strnlen(data, data_size));
  bool secret = jut::is_secret_name(name);
  if (type == REG_EXPAND_SZ) {
    secret = secret || refers_to_secret(value);
    char expanded[kDataSize];
    DWORD needed = ExpandEnvironmentStringsA(value.c_str(), expanded, sizeof expanded);
    // Refused whole rather than cut: a shortened path or list is a wrong setting.
    if (needed == 0 || needed > sizeof expanded) {
      if (walk.problems())
        TRC1_Printf(walk.trc, __LINE__,
                    "Environment variable %s of key %s passed over: its expanded value needs "
                    "%u characters, at most %u fit",
                    name, key.c_str(), static_cast<unsigned>(needed ? needed - 1 : 0),
                    static_cast<unsigned>(kDataSize - 1));
      return false;
    }
    value = expanded;
  }
  std::string text = std::string(name) + "=" + value;
  if (walk.detail()) {
    if (secret)
      TRC1_Printf(walk.trc, __LINE__, "Setting environment variable %s", name);
    else
      TRC1_Printf(walk.trc, __LINE__, "Setting environment variable %s", text.c_str());
  }
  auto seen = walk.set_from.find(name);
  if (seen != walk.set_from.end() && walk.detail())
    TRC1_Printf(walk.trc, __LINE__,
                "Environment variable %s from key %s replaces the value from key %s", name,
                key.c_str(), seen->second.c_str());
  walk.set_from[name] = key;
  UTL1_PutEnv(text.c_str());
  return true;
}

// Every string value of the "Environment" subkey the object stands on.
void read_values(Walk& walk, CRegistry& reg, const std::string& key) {
  for (;;) {
    char name[kNameSize];
    char data[kDataSize];
    DWORD name_size = sizeof name;
    DWORD data_size = sizeof data;
    DWORD type = REG_NONE;
    int rc = reg.EnumVals(name, &name_size, data, &data_size, &type, nullptr, 0);
    if (rc == CRegistry::kMoreData) {
      if (walk.problems())
        TRC1_Printf(walk.trc, __LINE__, "rRegistry.EnumVals returned %d. dItemNameSize = %d ", rc,
                    static_cast<int>(data_size));
      continue;
    }
    if (rc != CRegistry::kOk) return;
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    set_variable(walk, key, name, type, data, data_size);
  }
}

int walk_keys(Walk& walk, const char* key_path) {
  if (!key_path) {
    if (walk.problems()) TRC1_Printf(walk.trc, __LINE__, "No key path given");
    return CRegistry::kBadArgument;
  }
  size_t length = strnlen(key_path, kMaxKeyPath + 1);
  if (length > kMaxKeyPath) {
    if (walk.problems())
      TRC1_Printf(walk.trc, __LINE__, "Key path too long: more than %u characters",
                  static_cast<unsigned>(kMaxKeyPath));
    return CRegistry::kBadArgument;
  }

  CRegistry reg;
  // When the product root is missing the object stands on the root key itself, and the
  // given path is looked up there.
  reg.Open(nullptr, HKEY_LOCAL_MACHINE, kProductRoot, 0);
  int rc = reg.Position(key_path, 0);
  if (rc != CRegistry::kOk) {
    if (walk.problems())
      TRC1_Printf(walk.trc, __LINE__, "Key %s cannot be opened: result %d", key_path, rc);
    return rc;
  }
  // Compared as the caller wrote it, never in the case the store keeps.
  std::string compare = key_path;
  for (int keys = 0; compare != kProductRoot && keys < kMaxKeys; ++keys) {
    std::string key = current_path(reg);
    if (reg.Position("Environment", 0) == CRegistry::kOk) {
      read_values(walk, reg, key);
      if ((rc = reg.Position("..", 0)) != CRegistry::kOk) return rc;
    }
    if ((rc = reg.Position("..", 0)) != CRegistry::kOk) return rc;
    compare = current_path(reg);
  }
  return CRegistry::kOk;
}

}  // namespace

int SetEnvFromReg(const char* key_path) {
  TRC1_RECORD(trc, "SetEnvFromReg");
  Walk walk{&trc, TRC1_Sync(&trc), {}};
  if (walk.level & TRC1_FLOW) TRC1_Event(&trc, __LINE__, TRC1_ENTRY);
  int rc = walk_keys(walk, key_path);
  if (walk.detail())
    TRC1_Printf(&trc, __LINE__, "Settings from key %s: result %d", key_path ? key_path : "(none)",
                rc);
  if (walk.level & TRC1_FLOW) TRC1_Event(&trc, __LINE__, TRC1_EXIT);
  return rc;
}
