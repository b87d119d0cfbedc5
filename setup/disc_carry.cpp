// Carrying an instance's key over to the name it was renamed to, and the number its files hold,
// so that it is read back as its files name it before the installer makes its key anew.
#include <string>
#include <vector>

#include "instance_types.h"
#include "jmbdisc.h"
#include "registry_store.h"

namespace {

using regstore::KeyId;
using regstore::Txn;

// The values and subkeys of `from` written below `to`, depth first.
LONG copy_tree(Txn& t, KeyId from, KeyId to) {
  std::vector<regstore::Value> values;
  LONG rc = t.values(from, &values);
  for (size_t i = 0; rc == ERROR_SUCCESS && i < values.size(); ++i)
    rc = t.set_value(to, values[i].name, values[i].type, values[i].data);
  std::vector<regstore::SubKey> subkeys;
  if (rc == ERROR_SUCCESS) rc = t.subkeys(from, &subkeys);
  for (size_t i = 0; rc == ERROR_SUCCESS && i < subkeys.size(); ++i) {
    KeyId child = 0;
    bool created = false;
    rc = t.create(to, subkeys[i].name, true, &child, &created);
    if (rc == ERROR_SUCCESS) rc = copy_tree(t, subkeys[i].id, child);
  }
  return rc;
}

}  // namespace

bool carry_instance_key(int type, const std::string& from, const std::string& to, int number) {
  const DbTypeFiles* files = type_files(type);
  if (!files || !files->key_root || !is_instance_name(from, NameUse::kExisting) ||
      !is_instance_name(to, NameUse::kExisting))
    return false;
  const std::string root = files->key_root;
  // In one transaction: a run stopped part way leaves the key of `to` as it was, or whole.
  Txn t(Txn::kWrite);
  if (t.result() != ERROR_SUCCESS) return false;
  KeyId source = 0, target = 0, environment = 0;
  if (t.find(regstore::kLocalMachine, root + from, &source) != ERROR_SUCCESS) return false;
  LONG rc = ERROR_SUCCESS;
  bool created = false;
  if (same_name(from, to)) {
    target = source;
  } else {
    rc = t.find(regstore::kLocalMachine, root + to, &target);
    if (rc == ERROR_SUCCESS) rc = t.delete_tree(target);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return false;
    rc = t.create(regstore::kLocalMachine, root + to, true, &target, &created);
    if (rc == ERROR_SUCCESS) rc = copy_tree(t, source, target);
  }
  if (rc == ERROR_SUCCESS) rc = t.create(target, "Environment", true, &environment, &created);
  // The read-back takes the instance's name and number from these values.
  const std::string text = std::to_string(number);
  if (rc == ERROR_SUCCESS)
    rc = t.set_value(environment, "COLL_SERVERID", REG_SZ,
                     std::string_view(to.c_str(), to.size() + 1));
  if (rc == ERROR_SUCCESS)
    rc = t.set_value(environment, "COLL_SERVICENUMBER", REG_SZ,
                     std::string_view(text.c_str(), text.size() + 1));
  return rc == ERROR_SUCCESS && t.commit() == ERROR_SUCCESS;
}
