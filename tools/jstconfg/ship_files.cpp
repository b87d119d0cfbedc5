// Delivering the agent ini file and the control files into etc, and renewing them at an
// upgrade. A copy in etc is the set-up's while it equals what the set-up copied there (its
// record), or, before there was a record, a version that a release delivered; a copy that
// differs is a DBA's own and is kept.
#include "ship_files.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "jstconfg.h"

namespace jstconfg {

namespace {

namespace fs = std::filesystem;

// The SHA-256 of a file's bytes in hex; empty with *error when it cannot be read.
std::string file_digest(const fs::path& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  if (!in || in.bad()) {
    *error = std::strerror(errno != 0 ? errno : EIO);
    return "";
  }
  std::string data = bytes.str();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    *error = "no SHA-256";
    return "";
  }
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Digests by file name from a list in sha256sum's form ("digest  name"; "#" lines are notes).
std::multimap<std::string, std::string> read_digests(const fs::path& path) {
  std::multimap<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // A record saved by an editor that ends lines with CR LF names the same files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t blank = line.find(' ');
    if (blank == std::string::npos || line.size() < blank + 3) continue;
    // sha256sum marks the binary mode with "*" in place of the second blank.
    out.emplace(line.substr(blank + 2), line.substr(0, blank));
  }
  return out;
}

bool listed(const std::multimap<std::string, std::string>& list, const std::string& name,
            const std::string& digest) {
  auto [first, last] = list.equal_range(name);
  for (auto it = first; it != last; ++it)
    if (it->second == digest) return true;
  return false;
}

// A new empty file of a name of its own beside the target (hidden, with a random end, so that
// no file of the DBA's, "jsvcoll.ctl.new" say, is written or removed), for a copy to be
// renamed over the target once complete; empty with *error when none can be made.
fs::path temporary_beside(const fs::path& target, std::string* error) {
  std::string name =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = std::strerror(errno);
    return {};
  }
  fchmod(fd, 0644);
  close(fd);
  return name;
}

// Renames the complete temporary file over the target; the temporary goes when that fails.
bool rename_over(const fs::path& temporary, const fs::path& target, std::string* error) {
  std::error_code failed;
  fs::rename(temporary, target, failed);
  if (!failed) return true;
  *error = failed.message();
  fs::remove(temporary, failed);
  return false;
}

// Writes the text beside the target and renames it over the target once complete.
bool replace_file(const fs::path& target, const std::string& text, std::string* error) {
  fs::path temporary = temporary_beside(target, error);
  if (temporary.empty()) return false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      *error = std::strerror(errno != 0 ? errno : EIO);
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return false;
    }
  }
  return rename_over(temporary, target, error);
}

// Copies the file over the target, which is replaced only once the copy is complete.
bool copy_over(const fs::path& file, const fs::path& target, std::string* error) {
  fs::path temporary = temporary_beside(target, error);
  if (temporary.empty()) return false;
  std::error_code failed;
  if (!fs::copy_file(file, temporary, fs::copy_options::overwrite_existing, failed)) {
    *error = failed.message();
    fs::remove(temporary, failed);
    return false;
  }
  return rename_over(temporary, target, error);
}

}  // namespace

bool ship_files(const std::string& from, const std::vector<std::string>& names,
                const std::string& etc) {
  const fs::path record_path = fs::path(etc) / kCopiedRecord;
  std::multimap<std::string, std::string> copied = read_digests(record_path);
  const std::multimap<std::string, std::string> landed = read_digests(fs::path(from) / kLandedList);
  std::map<std::string, std::string> record;
  for (const auto& [name, digest] : copied) record[name] = digest;
  const std::map<std::string, std::string> before = record;
  bool ok = true;
  for (const std::string& name : names) {
    fs::path file = fs::path(from) / name;
    fs::path target = fs::path(etc) / name;
    std::string error;
    std::error_code absent;
    // A link in place of a copy is the DBA's (to a file of their own, shared by hosts say):
    // neither it nor the file it names is the set-up's to replace.
    bool link = fs::is_symlink(fs::symlink_status(target, absent));
    bool there = link || fs::exists(target, absent);
    std::string delivered = file_digest(file, &error);
    if (delivered.empty()) {
      // What an installation lacks leaves the copy in etc as it is; without one it fails.
      if (!there) {
        complain("cannot copy %s to %s: %s", file.c_str(), target.c_str(), error.c_str());
        ok = false;
      }
      continue;
    }
    if (!there) {
      if (!copy_over(file, target, &error)) {
        complain("cannot copy %s to %s: %s", file.c_str(), target.c_str(), error.c_str());
        ok = false;
        continue;
      }
      record[name] = delivered;
      continue;
    }
    std::string current = file_digest(target, &error);
    auto recorded = record.find(name);
    bool in_record = recorded != record.end();
    if (current == delivered) {
      record[name] = delivered;
    } else if (!link && !current.empty() && (in_record ? current == recorded->second
                                              : listed(landed, name, current))) {
      if (!copy_over(file, target, &error)) {
        complain("cannot renew %s from %s: %s", target.c_str(), file.c_str(), error.c_str());
        ok = false;
        continue;
      }
      printf("jstconfg: renewed %s from %s\n", target.c_str(), file.c_str());
      record[name] = delivered;
    } else if (!in_record || recorded->second != delivered) {
      // A DBA's own: kept, and said once for each version delivered.
      complain("kept %s, which %s; %s is the one this release delivers", target.c_str(),
               link ? "is a link of the DBA's" : "was changed after the set-up copied it",
               file.c_str());
      record[name] = delivered;
    }
  }
  if (record != before) {
    std::string text;
    for (const auto& [name, digest] : record) text += digest + "  " + name + "\n";
    std::string error;
    if (!replace_file(record_path, text, &error)) {
      complain("cannot write %s: %s", record_path.c_str(), error.c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace jstconfg
