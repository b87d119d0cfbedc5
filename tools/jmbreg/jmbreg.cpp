// jmbreg: the operator's tool for the settings store. Sets, gets, lists and deletes keys and
// values, and exports and imports subtrees in a line-based text form.
#include <stdio.h>

#include <fstream>
#include <functional>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

#include "jut.h"
#include "reg_text.h"
#include "registry_store.h"

using regstore::KeyId;
using regstore::Txn;
using regstore::Value;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: jmbreg [--show-secrets] COMMAND ...\n"
    "  set KEY NAME TYPE VALUE   write a value (creates the key)\n"
    "  get KEY NAME              print a value\n"
    "  list KEY                  values in insertion order, then subkeys (NAME\\)\n"
    "  delete KEY [NAME]         delete a value, or a key with its whole subtree\n"
    "  export KEY                print the subtree in the import form\n"
    "  import FILE               apply a file (- for standard input) in one transaction:\n"
    "                            all or nothing\n"
    "KEY is a full path: HKEY_LOCAL_MACHINE\\SOFTWARE\\... (or HKLM, HKU, HKCR, HKCU).\n"
    "NAME \"\" is the key's default value. TYPE is REG_SZ, REG_EXPAND_SZ, REG_DWORD\n"
    "(decimal or 0x hex), REG_MULTI_SZ (items separated by the two characters \\0),\n"
    "REG_BINARY or REG_NONE (hex digits), or REG_<number> (hex digits).\n"
    "Values named like a password are listed and exported as ******** unless\n"
    "--show-secrets is given.\n";

int fail(const std::string& message) {
  fprintf(stderr, "jmbreg: %s\n", message.c_str());
  return kExitFailed;
}

int usage(const std::string& message) {
  fprintf(stderr, "jmbreg: %s (jmbreg --help shows the usage)\n", message.c_str());
  return kExitUsage;
}

std::string full_path(const reg_text::KeyPath& key) {
  std::string root(regstore::root_name(key.root));
  return key.path.empty() ? root : root + "\\" + key.path;
}

// What a failed store call means, for the one-line error: the store's own reason when it
// gives one ("cannot be opened: it is a symbolic link"), else the result.
std::string store_problem(const Txn& t, LONG rc) {
  std::string store = "settings store " + regstore::database_path();
  if (std::string why = t.problem(); !why.empty()) return store + " " + why;
  if (rc == ERROR_ACCESS_DENIED) return "access denied to the " + store;
  return store + " failed (result " + std::to_string(rc) + ")";
}

// The tail of the error of a change that failed: the result, or the store's reason.
std::string change_failed(const Txn& t, LONG rc) {
  if (t.problem().empty()) return " (result " + std::to_string(rc) + ")";
  return ": " + store_problem(t, rc);
}

bool parse_key(const std::string& text, reg_text::KeyPath* key, int* exit_code) {
  if (reg_text::parse_key_path(text, key)) return true;
  *exit_code = usage("unknown root key in '" + text + "'");
  return false;
}

int cmd_set(const std::vector<std::string>& args) {
  if (args.size() != 4) return usage("set needs KEY NAME TYPE VALUE");
  reg_text::KeyPath key;
  int rc_exit = 0;
  if (!parse_key(args[0], &key, &rc_exit)) return rc_exit;
  DWORD type = 0;
  if (!reg_text::parse_type(args[2], &type)) return usage("unknown value type '" + args[2] + "'");
  std::string data, error;
  if (!reg_text::parse_cli_data(type, args[3], &data, &error)) {
    // The error quotes the text given; a secret's text stays out of it.
    if (jut::is_secret_name(args[1])) error = "not a valid " + args[2];
    return fail("value '" + args[1] + "' of " + full_path(key) + ": " + error);
  }
  Txn t(Txn::kWrite);
  if (t.result()) return fail(store_problem(t, t.result()));
  KeyId id = 0;
  LONG rc = t.create(key.root, key.path, true, &id, nullptr);
  if (rc) return fail("cannot create key " + full_path(key) + change_failed(t, rc));
  rc = t.set_value(id, args[1], type, data);
  if (rc == 0) rc = t.commit();
  if (rc)
    return fail("cannot set value '" + args[1] + "' of " + full_path(key) + change_failed(t, rc));
  return 0;
}

// Reads a command's KEY argument and finds that key inside the transaction; the exit
// code of the failure, or 0.
int open_key(const std::string& text, Txn& t, reg_text::KeyPath* key, KeyId* id) {
  int rc_exit = 0;
  if (!parse_key(text, key, &rc_exit)) return rc_exit;
  if (t.result()) return fail(store_problem(t, t.result()));
  LONG rc = t.find(key->root, key->path, id);
  if (rc == ERROR_FILE_NOT_FOUND) return fail("key " + full_path(*key) + " not found");
  if (rc) return fail(store_problem(t, rc));
  return 0;
}

int cmd_get(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage("get needs KEY NAME");
  Txn t(Txn::kRead);
  reg_text::KeyPath key;
  KeyId id = 0;
  if (int e = open_key(args[0], t, &key, &id)) return e;
  Value v;
  LONG rc = t.get_value(id, args[1], &v);
  if (rc == ERROR_FILE_NOT_FOUND) return fail("value '" + args[1] + "' not found in " + full_path(key));
  if (rc) return fail(store_problem(t, rc));
  std::string text = reg_text::display(v);
  fwrite(text.data(), 1, text.size(), stdout);
  fputc('\n', stdout);
  return 0;
}

int cmd_list(const std::vector<std::string>& args, bool show_secrets) {
  if (args.size() != 1) return usage("list needs KEY");
  Txn t(Txn::kRead);
  reg_text::KeyPath key;
  KeyId id = 0;
  if (int e = open_key(args[0], t, &key, &id)) return e;
  std::vector<Value> values;
  std::vector<regstore::SubKey> subkeys;
  LONG rc = t.values(id, &values);
  if (rc == 0) rc = t.subkeys(id, &subkeys);
  if (rc) return fail(store_problem(t, rc));
  std::string out;
  for (const auto& v : values)
    out += reg_text::value_line(v, !show_secrets && jut::is_secret_name(v.name)) + "\n";
  for (const auto& s : subkeys) out += s.name + "\\\n";
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int cmd_delete(const std::vector<std::string>& args) {
  if (args.size() != 1 && args.size() != 2) return usage("delete needs KEY [NAME]");
  Txn t(Txn::kWrite);
  reg_text::KeyPath key;
  KeyId id = 0;
  if (int e = open_key(args[0], t, &key, &id)) return e;
  LONG rc;
  if (args.size() == 2) {
    rc = t.delete_value(id, args[1]);
    if (rc == ERROR_FILE_NOT_FOUND)
      return fail("value '" + args[1] + "' not found in " + full_path(key));
  } else {
    if (key.root == id) return fail("root key " + full_path(key) + " cannot be deleted");
    rc = t.delete_tree(id);
  }
  if (rc == 0) rc = t.commit();
  if (rc) return fail("cannot delete from " + full_path(key) + ": " + store_problem(t, rc));
  return 0;
}

int cmd_export(const std::vector<std::string>& args, bool show_secrets) {
  if (args.size() != 1) return usage("export needs KEY");
  Txn t(Txn::kRead);
  reg_text::KeyPath key;
  KeyId id = 0;
  if (int e = open_key(args[0], t, &key, &id)) return e;
  std::string out = "; jmbreg export of " + full_path(key) + "\n";
  std::string problem;
  // Depth first: a key's header and values, then each subkey's subtree.
  std::function<bool(KeyId, const std::string&)> walk = [&](KeyId at, const std::string& path) {
    if (path.find_first_of("\n\r") != std::string::npos) {
      problem = "key '" + reg_text::escape(path) + "' has a name the export form cannot hold";
      return false;
    }
    std::vector<Value> values;
    std::vector<regstore::SubKey> subkeys;
    LONG rc = t.values(at, &values);
    if (rc == 0) rc = t.subkeys(at, &subkeys);
    if (rc) {
      problem = store_problem(t, rc);
      return false;
    }
    out += "\n[" + path + "]\n";
    for (const auto& v : values) {
      if (!show_secrets && jut::is_secret_name(v.name))
        out += "; " + reg_text::value_line(v, true) + " (secret: not exported, see --show-secrets)\n";
      else
        out += reg_text::value_line(v) + "\n";
    }
    for (const auto& s : subkeys)
      if (!walk(s.id, path + "\\" + s.name)) return false;
    return true;
  };
  if (!walk(id, full_path(key))) return fail(problem);
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

struct Change {
  int line = 0;
  reg_text::KeyPath key;
  bool has_value = false;
  Value value;
};

int cmd_import(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("import needs FILE");
  // "-" reads the standard input, so that an installer can pipe its settings in.
  const std::string file = args[0] == "-" ? "(standard input)" : args[0];
  std::ifstream file_in;
  if (args[0] != "-") {
    file_in.open(file, std::ios::binary);
    if (!file_in) return fail("cannot read " + file);
  }
  std::istream& in = args[0] == "-" ? std::cin : file_in;
  // The whole file is read and checked before the store is touched.
  std::vector<Change> changes;
  std::string text;
  std::optional<reg_text::KeyPath> current;
  for (int line_no = 1; std::getline(in, text); ++line_no) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || text[start] == ';' || text[start] == '#') continue;
    std::string_view line = std::string_view(text).substr(start);
    auto where = file + ":" + std::to_string(line_no) + ": ";
    Change c;
    c.line = line_no;
    if (line.front() == '[') {
      size_t end = line.find_last_of(']');
      if (end == std::string_view::npos || line.find_first_not_of(" \t", end + 1) != std::string_view::npos)
        return fail(where + "a key header must end with ']'");
      std::string path(line.substr(1, end - 1));
      if (!reg_text::parse_key_path(path, &c.key)) return fail(where + "unknown root key in '" + path + "'");
      changes.push_back(c);
      current = c.key;
      continue;
    }
    if (!current) return fail(where + "a value line before the first key header");
    std::string error;
    c.key = *current;
    c.has_value = true;
    if (!reg_text::parse_value_line(line, &c.value, &error)) return fail(where + error);
    changes.push_back(c);
  }
  if (in.bad()) return fail("cannot read " + file);

  Txn t(Txn::kWrite);
  if (t.result()) return fail(store_problem(t, t.result()));
  KeyId id = 0;
  for (const auto& c : changes) {
    auto where = file + ":" + std::to_string(c.line) + ": ";
    LONG rc = 0;
    if (!c.has_value) {
      rc = t.create(c.key.root, c.key.path, true, &id, nullptr);
      if (rc) return fail(where + "cannot create key " + full_path(c.key) + change_failed(t, rc));
      continue;
    }
    rc = t.set_value(id, c.value.name, c.value.type, c.value.data);
    if (rc)
      return fail(where + "cannot set value '" + reg_text::escape(c.value.name) + "' of " +
                  full_path(c.key) + change_failed(t, rc));
  }
  if (LONG rc = t.commit()) return fail(file + ": " + store_problem(t, rc));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool show_secrets = false;
  std::vector<std::string> args;
  // Options stand before the command; what follows it is taken as it is.
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string a = argv[i];
    if (a == "--show-secrets") {
      show_secrets = true;
    } else if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else {
      return usage("unknown option '" + a + "'");
    }
  }
  for (; i < argc; ++i) args.push_back(argv[i]);
  if (args.empty()) return usage("a command is needed");
  std::string command = args.front();
  args.erase(args.begin());
  if (command == "set") return cmd_set(args);
  if (command == "get") return cmd_get(args);
  if (command == "list") return cmd_list(args, show_secrets);
  if (command == "delete") return cmd_delete(args);
  if (command == "export") return cmd_export(args, show_secrets);
  if (command == "import") return cmd_import(args);
  return usage("unknown command '" + command + "'");
}
