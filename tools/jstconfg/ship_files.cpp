// Delivering the agent ini file and the control files into etc, and renewing them at an
// upgrade. A copy in etc is the set-up's while it equals what the set-up copied there (its
// record), or, before there was a record, a version that a release delivered; a copy that
// differs is a DBA's own and is kept.
#include "ship_files.h"

#include <openssl/evp.h>
#include <stdio.h>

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

// Writes the text beside the target and renames it over the target once complete.
bool replace_file(const fs::path& target, const std::string& text, std::string* error) {
  fs::path temporary = target;
  temporary += ".new";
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
  std::error_code failed;
  fs::rename(temporary, target, failed);
  if (failed) {
    *error = failed.message();
    fs::remove(temporary, failed);
    return false;
  }
  return true;
}

// Copies the file over the target, which is replaced only once the copy is complete.
bool copy_over(const fs::path& file, const fs::path& target, std::string* error) {
  fs::path temporary = target;
  temporary += ".new";
  std::error_code failed;
  if (!fs::copy_file(file, temporary, fs::copy_options::overwrite_existing, failed)) {
    *error = failed.message();
    return false;
  }
  fs::rename(temporary, target, failed);
  if (failed) {
    *error = failed.message();
    fs::remove(temporary, failed);
    return false;
  }
  return true;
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
    bool there = fs::exists(target, absent);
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
    } else if (!current.empty() && (in_record ? current == recorded->second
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
      complain("kept %s, which was changed after the set-up copied it; %s is the one this "
               "release delivers",
               target.c_str(), file.c_str());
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
