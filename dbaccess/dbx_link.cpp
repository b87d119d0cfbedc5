// Where the layer's link goes and why FreeTDS refused it for encryption: the keys of the driver
// settings that decide it (Servername, Encryption), the freetds.conf section that a
// Servername names, and one line that says what the server's own pre-login answer shows.
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dbx_internal.h"
#include "jsvutil.h"

namespace {

// FreeTDS's own numbers: a link that ended before the login was answered, and settings it
// cannot take.
constexpr long kConnectionFailed = 20002;
constexpr long kConfigurationError = 20214;

constexpr int kEncryptOff = 0;
constexpr int kEncryptNotSupported = 2;
constexpr int kEncryptRequired = 3;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r") + 1 - begin);
}

using Section = std::map<std::string, std::string>;

// The first file that holds the section (as FreeTDS takes them: $FREETDSCONF, $FREETDS's,
// ~/.freetds.conf, then the system's), its [global] settings overridden by the section's;
// false when none holds it.
// The account's home as its password entry names it: FreeTDS looks there, not at $HOME.
std::string account_home() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return "";
  return found->pw_dir != nullptr ? found->pw_dir : "";
}

std::vector<std::string> conf_files() {
  std::string home = account_home();
  // $FREETDS names a tree, as FreeTDS takes it: its file is etc/freetds.conf there.
  std::string tree = dbaccess::setting("FREETDS");
  return {dbaccess::setting("FREETDSCONF"), tree.empty() ? "" : tree + "/etc/freetds.conf",
          home.empty() ? "" : home + "/.freetds.conf", "/etc/freetds/freetds.conf"};
}

bool read_section(const std::string& name, Section* out) {
  std::string wanted = lower(name);
  for (const std::string& file : conf_files()) {
    std::ifstream in(file);
    if (file.empty() || !in) continue;
    Section global, own;
    Section* into = nullptr;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
      line = trimmed(line);
      if (line.empty() || line[0] == ';' || line[0] == '#') continue;
      if (line[0] == '[') {
        std::string section = lower(trimmed(line.substr(1, line.find(']') - 1)));
        found = found || section == wanted;
        into = section == "global" ? &global : section == wanted ? &own : nullptr;
        continue;
      }
      size_t eq = line.find('=');
      if (into != nullptr && eq != std::string::npos)
        (*into)[lower(trimmed(line.substr(0, eq)))] = trimmed(line.substr(eq + 1));
    }
    if (!found) continue;
    for (const auto& [key, value] : own) global[key] = value;
    *out = global;
    return true;
  }
  return false;
}

std::string value_of(const Section& s, const char* key) {
  auto it = s.find(key);
  return it == s.end() ? "" : it->second;
}

// Host and port that the driver reached, as the instance or the section names them; false
// for a named instance without a port, which the driver looks up through the browser service.
bool link_address(const dbaccess::LinkTarget& target, const Section& section, std::string* host,
                  int* port) {
  std::string where = target.section.empty() ? target.server : value_of(section, "host");
  std::string port_text = target.section.empty() ? target.port : value_of(section, "port");
  if (!target.section.empty()) {
    if (where.empty()) where = target.section;
    if (port_text.empty() && !value_of(section, "instance").empty()) return false;
  }
  size_t comma = where.find(',');
  size_t backslash = where.find('\\');
  if (comma != std::string::npos) {
    // FreeTDS takes the port written after the server's name before one added behind it.
    port_text = where.substr(comma + 1);
    where.erase(comma);
  } else if (backslash != std::string::npos) {
    if (port_text.empty()) return false;
    where.erase(backslash);
  }
  *host = trimmed(where);
  *port = port_text.empty() ? 1433 : atoi(port_text.c_str());
  return !host->empty() && *port > 0 && *port <= 65535;
}

}  // namespace

namespace dbaccess::detail {

namespace {

// Calls `part` with the name and the value of each key=value part of a driver string, both as
// written (a braced value with its braces); the value runs to the brace before the next ";"
// or the end, as both rules of reading braces agree for a value without "};" inside.
template <typename Part>
void each_part(const std::string& text, Part part) {
  size_t at = 0;
  while (at < text.size()) {
    size_t eq = text.find('=', at);
    size_t semicolon = text.find(';', at);
    if (eq == std::string::npos) break;
    if (semicolon < eq) {  // a part without "=": no key
      at = semicolon + 1;
      continue;
    }
    size_t begin = eq + 1;
    size_t end;
    if (begin < text.size() && text[begin] == '{') {
      end = text.find("};", begin);
      end = end == std::string::npos ? text.size() : end + 1;
    } else {
      end = text.find(';', begin);
      if (end == std::string::npos) end = text.size();
    }
    part(text.substr(at, eq - at), text.substr(begin, end - begin), end == text.size());
    at = end + 1;
  }
}

}  // namespace

std::string driver_key(const std::string& text, const char* key, bool* found) {
  std::string wanted = lower(key);
  std::string value;
  if (found != nullptr) *found = false;
  each_part(text, [&](const std::string& name, const std::string& written, bool) {
    if (lower(trimmed(name)) != wanted) return;
    value = trimmed(written);
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}')
      value = value.substr(1, value.size() - 2);
    if (found != nullptr) *found = true;
  });
  return value;
}

bool driver_reads_key_as_written(const std::string& text, const char* key) {
  // FreeTDS skips spaces before a name and nothing else, takes a value with its blanks, the
  // first of two Servername keys (the last of others), and a braced value that ends the string
  // with its closing brace.
  std::string wanted = lower(key);
  int seen = 0;
  bool plain = true;
  each_part(text, [&](const std::string& name, const std::string& written, bool last) {
    if (lower(trimmed(name)) != wanted) return;
    ++seen;
    plain = plain && lower(name.substr(name.find_first_not_of(' '))) == wanted &&
            written == trimmed(written) && !(last && !written.empty() && written[0] == '{');
  });
  return plain && (seen <= 1 || wanted != "servername");
}

}  // namespace dbaccess::detail

namespace dbaccess {

void explain_encryption_refusal(SQLHDBC hdbc, const LinkTarget& target, const std::string& extra,
                                int timeout_seconds) {
  Section section;
  if (!target.section.empty() && !read_section(target.section, &section)) {
    std::string files;
    for (const std::string& f : conf_files()) {
      if (!f.empty()) files += (files.empty() ? "" : ", ") + f;
    }
    write_log('E', "msu0431",
              "No freetds.conf read here (%s) holds the section %s that the driver settings name "
              "(Servername=): FreeTDS took it for a host name.\n",
              files.c_str(), target.section.c_str());
    return;
  }
  std::string level = lower(detail::driver_key(extra, "Encryption", nullptr));
  if (level == "strict" &&
      any_diag(SQL_HANDLE_DBC, hdbc,
               [](const std::string&, long native) { return native == kConfigurationError; })) {
    write_log('E', "msu0432",
              "The driver settings ask Encryption=strict, which this FreeTDS does not know (it "
              "takes off, request and require): nothing was sent.\n");
    return;
  }
  if (!any_diag(SQL_HANDLE_DBC, hdbc,
                [](const std::string&, long native) { return native == kConnectionFailed; }))
    return;
  std::string host;
  int port = 0;
  if (!link_address(target, section, &host, &port)) return;
  // What the driver asked for: the settings' key, else the section's (never [global]'s alone
  // for a server named by SERVER=, which FreeTDS does not apply to it), else its default.
  if (level.empty()) level = lower(value_of(section, "encryption"));
  bool required = level == "require" || level == "required";
  bool off = level == "off";

  int answer = prelogin_encryption(host, port, timeout_seconds);
  std::string where = host + ", port " + std::to_string(port);
  if (!target.section.empty()) where += " (freetds.conf section " + target.section + ")";
  if (answer == kEncryptNotSupported && required) {
    write_log('E', "msu0427",
              "Encryption refused: %s answered that it does not support encryption (a server "
              "without TLS, or someone on the path answering for it), and the driver settings "
              "require it: the login was not sent.\n",
              where.c_str());
  } else if (answer == kEncryptRequired && off) {
    write_log('E', "msu0428",
              "Encryption refused: %s requires encryption, and the driver settings turn it off "
              "(Encryption=off).\n",
              where.c_str());
  } else if (answer >= kEncryptOff && answer != kEncryptNotSupported && !off) {
    std::string ca_file = value_of(section, "ca file");
    std::string why =
        ca_file.empty()
            ? "no TLS version or cipher in common"
            : "the driver refused its certificate (not signed by an authority of " + ca_file +
                  ", or made out to another name than " + host +
                  ") or found no TLS version in common";
    write_log('E', "msu0429",
              "Encryption failed: %s offers TLS, and the TLS handshake with it failed: %s.\n",
              where.c_str(), why.c_str());
  }
}

}  // namespace dbaccess
