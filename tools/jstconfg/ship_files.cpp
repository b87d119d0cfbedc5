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
#include "jutfile.h"

namespace jstconfg {

namespace {

namespace fs = std::filesystem;

// The most a delivered file, a copy in etc or a list of digests is read for: far more than
// any of them holds.
constexpr size_t kMostBytes = 64 << 20;

// What stands at a name that cannot be read as a file, in words for a line: "is a directory",
// "is a FIFO", "is a link to nowhere", or "cannot be read (the system's error)".
std::string unreadable(const fs::path& path, int error) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0)
    return "is a link to nowhere";
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO";
    if (S_ISSOCK(st.st_mode)) return "is a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
  }
  return std::string("cannot be read (") + std::strerror(error) + ")";
}

// Whether something stands at the name that is no regular file, through a link too (a
// directory, a FIFO, a device): not the set-up's to replace.
bool other_than_file(const fs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// The SHA-256 of a regular file's bytes in hex (a FIFO is never waited on); empty with *error
// saying why when it cannot be read.
std::string file_digest(const fs::path& path, std::string* error) {
  std::string data;
  if (!jut::read_regular_file(path.c_str(), kMostBytes, &data)) {
    *error = unreadable(path, errno);
    return "";
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    *error = "has no SHA-256";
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
std::multimap<std::string, std::string> parse_digests(const std::string& text) {
  std::multimap<std::string, std::string> out;
  std::istringstream in(text);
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

// The list at the path; empty when there is none. False with *why when something stands
// there that cannot be read as a list.
bool read_digests(const fs::path& path, std::multimap<std::string, std::string>* list,
                  std::string* why) {
  std::string text;
  if (!jut::read_regular_file(path.c_str(), kMostBytes, &text)) {
    int error = errno;
    std::error_code absent;
    if (!fs::exists(fs::symlink_status(path, absent))) return true;
    *why = unreadable(path, error);
    return false;
  }
  *list = parse_digests(text);
  return true;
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
  std::multimap<std::string, std::string> copied, landed;
  std::string why;
  // A record that cannot be read leaves the copies to be told as before there was one; one
  // that is no file (a directory, a FIFO) is not the set-up's to replace, so no record is
  // kept while it stands there.
  bool keep_record = true;
  if (!read_digests(record_path, &copied, &why)) {
    keep_record = !other_than_file(record_path);
    complain("the record %s %s: the copies in etc are told as before there was a record, %s",
             record_path.c_str(), why.c_str(),
             keep_record ? "and it is written anew"
                         : "and none is kept while it stands there (remove it, and the next run "
                           "writes one)");
  }
  read_digests(fs::path(from) / kLandedList, &landed, &why);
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
      std::string which = link             ? "is a link of the DBA's"
                          : current.empty() ? error
                                            : "was changed after the set-up copied it";
      complain("kept %s, which %s; %s is the one this release delivers", target.c_str(),
               which.c_str(), file.c_str());
      record[name] = delivered;
    }
  }
  if (keep_record && record != before) {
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
