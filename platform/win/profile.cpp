// The profile calls over ini files: a file is read whole into lines, a section found by its
// header, and a changed file written under a temporary name beside the old one and renamed.
#include "profile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "jutfile.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// The file's lines, each with its own line end as it was; false when the file exists but
// cannot be read. A missing file has no lines.
bool read_lines(const char* path, std::vector<std::string>& lines, bool* exists) {
  lines.clear();
  *exists = false;
  FILE* in = jut::open_regular_stream(path);
  if (!in) return errno == ENOENT;
  *exists = true;
  std::string text;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
  bool ok = !ferror(in);
  fclose(in);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return ok;
}

// The name of a section header line ("[name]", blanks around allowed), or false.
bool header_name(std::string_view line, std::string_view* name) {
  std::string_view t = trimmed(line);
  if (t.empty() || t.front() != '[') return false;
  t.remove_prefix(1);
  size_t close = t.find(']');
  *name = trimmed(close == std::string_view::npos ? t : t.substr(0, close));
  return true;
}

bool same_name(std::string_view a, const char* b) {
  return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Index of the first header of the section and the index after its last line (the next
// header or the end of the file); false when the file has no such section.
bool find_section(const std::vector<std::string>& lines, const char* name, size_t* header,
                  size_t* end) {
  std::string_view found;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!header_name(lines[i], &found) || !same_name(found, name)) continue;
    *header = i;
    *end = i + 1;
    std::string_view next;
    while (*end < lines.size() && !header_name(lines[*end], &next)) ++*end;
    return true;
  }
  return false;
}

// Writes the text under a temporary name beside the file and renames it onto the file, with
// the old file's mode when there was one.
bool replace_file(const char* path, const std::string& text) {
  std::string temp = std::string(path) + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat old {};
  if (stat(path, &old) == 0) fchmod(fd, old.st_mode & 07777);
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

DWORD GetPrivateProfileSectionA(const char* app_name, char* returned, DWORD size,
                                const char* file_name) {
  if (!returned || size == 0) return 0;
  returned[0] = 0;
  if (size > 1) returned[1] = 0;
  if (!app_name || !file_name) return 0;
  std::vector<std::string> lines;
  bool exists;
  size_t header, end;
  if (!read_lines(file_name, lines, &exists) || !find_section(lines, app_name, &header, &end))
    return 0;
  std::string entries;
  for (size_t i = header + 1; i < end; ++i) {
    std::string_view t = trimmed(lines[i]);
    if (t.empty()) continue;
    entries.append(t);
    entries.push_back('\0');
  }
  if (entries.size() + 1 <= size) {
    memcpy(returned, entries.data(), entries.size());
    returned[entries.size()] = 0;
    return static_cast<DWORD>(entries.size());
  }
  if (size < 2) return 0;
  memcpy(returned, entries.data(), size - 2);
  returned[size - 2] = 0;
  returned[size - 1] = 0;
  return size - 2;
}

BOOL WritePrivateProfileSectionA(const char* app_name, const char* entries, const char* file_name) {
  if (!app_name || !file_name) return 0;
  std::vector<std::string> lines;
  bool exists;
  if (!read_lines(file_name, lines, &exists)) return 0;
  std::string body;
  for (const char* e = entries; e && *e; e += strlen(e) + 1) body.append(e).append("\r\n");

  size_t header, end;
  std::string text;
  if (find_section(lines, app_name, &header, &end)) {
    // Blank lines before the next section separate it from this one: they stay.
    while (end > header + 1 && trimmed(lines[end - 1]).empty()) --end;
    for (size_t i = 0; i < header; ++i) text += lines[i];
    if (entries) {
      text += lines[header];
      if (text.back() != '\n') text += "\r\n";
      text += body;
    }
    for (size_t i = end; i < lines.size(); ++i) text += lines[i];
  } else {
    if (!entries) return 1;
    for (const auto& line : lines) text += line;
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text.append("[").append(app_name).append("]\r\n").append(body);
  }
  return replace_file(file_name, text) ? 1 : 0;
}
