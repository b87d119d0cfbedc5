// Removing an instance: its generated ini and batch files and its registry key tree, by
// database type and instance name. A name that names no instance of its own is refused
// before anything is touched: the settings store passes over empty path elements, so an
// empty name would name the key that holds every instance.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "instance_types.h"
#include "jmbdisc.h"
#include "regscan.h"
#include "shared_memory.h"
#include "stop_point.h"
#include "win32_errors.h"

namespace {

// Registry paths are worked on in a buffer of 520 characters; subkey names are read into
// one of 259.
constexpr size_t kMaxKeyPath = 519;
constexpr DWORD kSubkeyRoom = 259;

std::string text_of(const char* text) { return text ? text : ""; }

// The type's names, when the type has instances to remove (not Informix).
const DbTypeFiles* removable(int type) {
  const DbTypeFiles* files = type_files(type);
  return files && files->key_root ? files : nullptr;
}

// The type's names for removing the named instance; none for a type without instances to
// remove, and none, with the refusal reported, for a name that names no instance of its own.
const DbTypeFiles* removable(int type, const std::string& name) {
  const DbTypeFiles* files = removable(type);
  if (files && !is_instance_name(name, NameUse::kExisting)) {
    discovery_message("[DBG] Fail to delete instance [%s]\n",
                      (files->key_root + printable(name)).c_str());
    return nullptr;
  }
  return files;
}

// The failure as the system would describe it: its Win32 number and text.
void report_errno(int err) {
  DWORD code = win::error_from_errno(err);
  const char* text = win::error_text(code);
  discovery_message("MS err(%ld):%s\n", static_cast<long>(code), *text ? text : strerror(err));
}

// A path with an empty element would name another key than it spells: the store passes
// over empty elements.
bool names_one_key(const std::string& path) {
  if (path.empty() || path.front() == '\\' || path.back() == '\\') return false;
  return path.find("\\\\") == std::string::npos;
}

bool delete_tree(HKEY root, std::string& path) {
  if (path.size() > kMaxKeyPath) return false;
  if (RegDeleteKeyA(root, path.c_str()) == ERROR_SUCCESS) return true;
  RegKey key;
  if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS) return false;
  const size_t length = path.size();
  if (path.back() != '\\') path += '\\';
  const size_t base = path.size();
  // Always the first subkey: each one deleted moves the next to index 0.
  while (true) {
    char name[kSubkeyRoom];
    DWORD size = kSubkeyRoom;
    if (RegEnumKeyExA(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    path.resize(base);
    path += name;
    bool deleted = delete_tree(root, path);
    if (!deleted) break;
  }
  path.resize(length);
  key.Close();
  jut::stop_point("delete_key_tree");
  return RegDeleteKeyA(root, path.c_str()) == ERROR_SUCCESS;
}

}  // namespace

bool delete_key_tree(HKEY root, const char* key_path) {
  std::string path = text_of(key_path);
  if (!names_one_key(path)) return false;
  return delete_tree(root, path);
}

bool remove_instance_key(const char* key_path) {
  bool deleted = delete_key_tree(HKEY_LOCAL_MACHINE, key_path);
  discovery_message(
      deleted ? "[DBG] Deleting instance [%s]\n" : "[DBG] Fail to delete instance [%s]\n",
      text_of(key_path).c_str());
  return deleted;
}

bool delete_instance_files(const DbServerList&, int type, const char* dir, const char* name,
                           std::vector<std::string>* kept) {
  const std::string instance = text_of(name);
  const DbTypeFiles* files = removable(type, instance);
  if (!files) return true;
  bool all = true;
  for (const std::string& path : {text_of(dir) + "/" + files->instance_prefix + instance + ".ini",
                                  text_of(dir) + "/" + files->batch_prefix + instance + ".bat"}) {
    // Whether a name is there, without opening it: a FIFO would hold the open.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (unlink(path.c_str()) == 0) {
      discovery_message("Finished removing %s file\n", path.c_str());
    } else {
      int err = errno;
      discovery_message("Failed removing %s file\n", path.c_str());
      report_errno(err);
      if (kept) kept->push_back(path + ": " + strerror(err));
      all = false;
    }
  }
  return all;
}

void delete_instance_files(const DbServerList& list, int type, const char* dir) {
  if (!removable(type)) return;
  for (int i = 0; i < list.GetServerCount(type); ++i)
    delete_instance_files(list, type, dir, list.GetServerAt(i, type)->GetServerName().c_str());
}

void delete_instance_key(const DbServerList&, int type, const char* name, int number) {
  const std::string instance = text_of(name);
  const DbTypeFiles* files = removable(type, instance);
  if (!files) return;
  remove_instance_key((files->key_root + instance).c_str());
  delete_agent_services(files->service_prefix, number);
}

void delete_instance_key(const DbServerList& list, int type) {
  const DbTypeFiles* files = removable(type);
  if (!files) return;
  for (int i = 0; i < list.GetServerCount(type); ++i) {
    std::string instance = list.GetServerAt(i, type)->GetServerName();
    if (removable(type, instance)) remove_instance_key((files->key_root + instance).c_str());
  }
  delete_all_agent_services(files->service_prefix);
}
