// Listing of the source-control header strings that a program file carries (the keyword
// option "version").
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "jmbstr.h"
#include "jmbutil.h"
#include "jut.h"
#include "jutfile.h"

namespace {

constexpr size_t HEADER_TEXT_MAX = 299;
constexpr const char* HEADER_MARK = "$Header: ";
constexpr int HEADER_WORD_SLOTS = 16;  // more words than any listed layout

std::string file_name_part(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void list_one_header(const char* header) {
  char text[HEADER_TEXT_MAX + 1];
  snprintf(text, sizeof text, "%s", header);
  std::string whole = text;
  char* slots[HEADER_WORD_SLOTS];
  int count = next_token(slots, HEADER_WORD_SLOTS, text, nullptr);
  std::vector<std::string> w(slots, slots + count);
  auto at = [&](size_t i) { return w[i].c_str(); };
  std::string name = w.size() > 1 ? file_name_part(w[1]) : "";
  std::string rev = w.size() > 2 ? split_version(at(2)) : "";
  switch (w.size()) {
    case 14:
      write_log_at(nullptr, __FILE__, __LINE__, "aH", "ush0100",
                   "%-12.12s %8.8s %2.2s%3.3s%4.4s %8.8s %6.6s %2.2s%3.3s%4.4s %8.8s %.66s\n",
                   name.c_str(), rev.c_str(), at(3), at(4), at(5), at(6), at(7), at(10), at(9),
                   at(11), at(12), at(13));
      break;
    case 13:
      write_log_at(nullptr, __FILE__, __LINE__, "aH", "ush0100",
                   "%-12.12s %8.8s %2.2s%3.3s%4.4s %8.8s %6.6s %2.2s%3.3s%4.4s %8.8s\n",
                   name.c_str(), rev.c_str(), at(3), at(4), at(5), at(6), at(7), at(10), at(9),
                   at(11), at(12));
      break;
    case 9:
      write_log_at(nullptr, __FILE__, __LINE__, "aH", "ush0100",
                   "%-12.12s %8.8s %2.2s%3.3s%4.4s %8.8s %6.6s\n", name.c_str(), rev.c_str(),
                   at(3), at(4), at(5), at(6), at(7));
      break;
    default:
      write_log_at(nullptr, __FILE__, __LINE__, "aH", "ush0100", "%.100s\n", whole.c_str());
  }
}

bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The program's path: as given, else along PATH.
std::string find_program(const std::string& name) {
  if (is_file(name)) return name;
  if (name.find('/') != std::string::npos) return "";
  std::string path = jut::get_env("PATH").value_or("");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (is_file(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

bool read_all(const std::string& path, std::string* data) {
  FILE* f = jut::open_regular_stream(path.c_str());
  if (!f) return false;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data->append(chunk, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

}  // namespace

const char* split_version(const char* revision) {
  static char buf[24];
  buf[0] = 0;
  if (!revision) return buf;
  const char* p = strchr(revision, '.');
  if (!p) return buf;
  ++p;
  std::string out;
  for (int part = 0; part < 5 && *p; ++part) {
    const char* dot = strchr(p, '.');
    size_t n = dot ? static_cast<size_t>(dot - p) + 1 : strlen(p);
    out.append(p, n);
    p += n;
  }
  snprintf(buf, sizeof buf, "%s", out.c_str());
  return buf;
}

void print_header(const char* header, ...) {
  va_list ap;
  va_start(ap, header);
  for (const char* h = header; h && h[0]; h = va_arg(ap, const char*)) list_one_header(h);
  va_end(ap);
}

int scan_headers(const char* start, const char* end) {
  if (!start || !end || end <= start) return 0;
  int found = 0;
  size_t mark = strlen(HEADER_MARK);
  for (const char* p = start; p + mark <= end; ++p) {
    if (memcmp(p, HEADER_MARK, mark) != 0) continue;
    size_t n = strnlen(p, std::min<size_t>(HEADER_TEXT_MAX, end - p));
    std::string header(p, n);
    print_header(header.c_str(), nullptr);
    ++found;
    p += n - 1;
  }
  return found;
}

void dump_headers(int count, char** names) {
  if (count < 1 || !names) {
    write_log_at(nullptr, __FILE__, __LINE__, "h", "ush9053", "original parms %d - %X\n", count,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(names)));
    // The family's list of other programs is not carried by this system: the heading alone.
    static char* no_programs[] = {nullptr};
    count = 0;
    names = no_programs;
  }
  write_log_at(nullptr, __FILE__, __LINE__, "aH", "ush9053",
               "program            vv check_in_date_time  devid compile__date_time stamp\n");
  for (int i = 0; i < count && names[i] && names[i][0] && names[i][0] != '-'; ++i) {
    std::string name = names[i];
    size_t first = name.find_first_not_of("\"' ");
    size_t last = name.find_last_not_of("\"' ");
    name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
    if (name.empty()) continue;
    std::string path = find_program(name);
    if (path.empty() && name.find('.') == std::string::npos) path = find_program(name + ".EXE");
    std::string contents;
    if (path.empty() || !read_all(path, &contents)) continue;
    write_log_at(nullptr, __FILE__, __LINE__, "a", "ush9054", "Dump headers for %s\n", name.c_str());
    const char* begin = contents.data();
    const char* end = begin + (contents.size() > 30 ? contents.size() - 30 : 0);
    if (scan_headers(begin, end) > 0)
      write_log_at(nullptr, __FILE__, __LINE__, "aH", "ush9056", "%s\n",
                   std::string(60, '-').c_str());
  }
}
