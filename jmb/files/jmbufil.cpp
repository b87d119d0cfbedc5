// File routines: path checks, directories, command search, path splitting, whole-file
// reads and line chains.
#include "jmbufil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "jmbutil.h"
#include "jut.h"
#include "jutfile.h"

// ---------------------------------------------------------------------------------------------
// What a path names

int check_file(const char* path, int flags) {
  int level = debug_on(9) ? 4 : debug_on(5) ? 1 : (flags & 1) ? 3 : 0;
  if (path == nullptr) return -1;
  struct stat st{};
  if (stat(path, &st) != 0) {
    int err = errno;
    if (err != ENOENT && err != ENOTDIR && err != 0) {
      if (level > 0) write_log('i', "uds0400", "stat error (%d %s) %s\n", err, strerror(err), path);
      return -1;
    }
    if (level > 3) write_log('i', "ust4000", "File %s does not exist\n", path);
    return 2;
  }
  if (S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode)) {
    if (level > 1) write_log('i', "ust4070", "Not a file: %s\n", path);
    return 3;
  }
  if (st.st_size < 1) {
    if (level > 0) write_log('i', "ust4010", "Null file: %s\n", path);
    return 1;
  }
  return 0;
}

int make_dir(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  if (mkdir(path, 0750) == 0) return 1;
  return errno == EACCES || errno == EPERM ? 2 : 0;
}

// ---------------------------------------------------------------------------------------------
// Command search

namespace {

std::mutex pathext_lock;
std::optional<std::string> pathext_cache;

std::string executable_extensions() {
  std::lock_guard<std::mutex> guard(pathext_lock);
  if (!pathext_cache) pathext_cache = jut::get_env("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
  return *pathext_cache;
}

bool is_command(const std::string& candidate) {
  return check_file(candidate.c_str(), 2) == 0 && access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

int find_in_path(const char* command, char* found, int* position, const char* search_list) {
  if ((command == nullptr || *command == '\0') && found == nullptr) {
    std::lock_guard<std::mutex> guard(pathext_lock);
    pathext_cache.reset();
    return 2;
  }
  if (command == nullptr || *command == '\0') return 1;
  std::string list;
  if (search_list != nullptr && *search_list != '\0') {
    list = search_list;
  } else {
    std::optional<std::string> path = jut::get_env("PATH");
    if (!path) return 2;
    list = ".:" + *path;
  }
  size_t start = 0;
  if (position != nullptr && *position > 0 && static_cast<size_t>(*position) < list.size()) {
    start = static_cast<size_t>(*position);
  }
  // A program's own name is tried as it is; the extensions are the executable kinds of the
  // settings (PATHEXT), tried only for a name that carries none.
  std::vector<std::string> suffixes{""};
  if (std::strchr(command, '.') == nullptr) {
    std::string exts = executable_extensions();
    size_t i = 0;
    while (i < exts.size()) {
      while (i < exts.size() && (exts[i] == ';' || exts[i] == ' ')) ++i;
      size_t end = exts.find_first_of("; ", i);
      if (end == std::string::npos) end = exts.size();
      if (end > i) suffixes.push_back(exts.substr(i, end - i));
      i = end;
    }
  }
  while (start < list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string element = list.substr(start, end - start);
    size_t following = end < list.size() ? end + 1 : 0;
    // An empty element would name the root directory: passed over.
    if (!element.empty()) {
      std::string candidate = element;
      if (candidate.back() != '/') candidate += '/';
      candidate += command;
      for (const auto& suffix : suffixes) {
        std::string full = candidate + suffix;
        if (full.size() >= static_cast<size_t>(FILE_PATH_SIZE)) continue;
        if (!is_command(full)) continue;
        if (found != nullptr) std::memcpy(found, full.c_str(), full.size() + 1);
        if (position != nullptr) *position = following >= list.size() ? 0 : static_cast<int>(following);
        if (debug_on(7)) write_log('t', "ufw3090", "Found file path %s\n", full.c_str());
        return 0;
      }
    }
    if (end >= list.size()) break;
    start = end + 1;
  }
  if (position != nullptr) *position = 0;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Path splitting

PathParts split_path(std::string_view path) {
  PathParts parts;
  path = path.substr(0, FILE_PATH_SIZE - 2);
  const char* trim = " '\"\t\r\n";
  size_t first = path.find_first_not_of(trim);
  if (first == std::string_view::npos) return parts;
  size_t last = path.find_last_not_of(trim);
  path = path.substr(first, last - first + 1);
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string_view::npos) {
    parts.name = std::string(path);
  } else {
    parts.dir = std::string(path.substr(0, sep));
    parts.dir_sep = std::string(path.substr(0, sep + 1));
    parts.name = std::string(path.substr(sep + 1));
  }
  size_t dot = parts.name.rfind('.');
  if (dot == std::string::npos) {
    parts.base = parts.name;
  } else {
    parts.base = parts.name.substr(0, dot);
    parts.ext = parts.name.substr(dot + 1);
  }
  return parts;
}

char* split_path(const char* path, char* dir, char* dir_sep, char* base, char* ext,
                 char* name) {
  PathParts parts = split_path(std::string_view(path ? path : ""));
  char* first = nullptr;
  struct Out {
    char* buffer;
    const std::string* text;
  } outs[] = {{dir, &parts.dir}, {dir_sep, &parts.dir_sep}, {base, &parts.base},
              {ext, &parts.ext}, {name, &parts.name}};
  for (const auto& out : outs) {
    if (out.buffer == nullptr) continue;
    std::memcpy(out.buffer, out.text->c_str(), out.text->size() + 1);
    if (first == nullptr) first = out.buffer;
  }
  if (path == nullptr || *path == '\0') return nullptr;
  return first;
}

// ---------------------------------------------------------------------------------------------
// Whole-file reads

char* read_file(const char* path, char** buffer, int64_t* size) {
  if (buffer != nullptr) *buffer = nullptr;
  if (size != nullptr) *size = 0;
  if (path == nullptr || *path == '\0') return nullptr;
  // The size of a regular file only: a directory or a device has none to go by, and a FIFO
  // would keep the open waiting for a writer.
  int fd = open_regular_file(path);
  if (fd < 0) return nullptr;
  struct stat st{};
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    close(fd);
    return nullptr;
  }
  off_t length = st.st_size;
  char* data = static_cast<char*>(
      mem_alloc(static_cast<size_t>(length) + 3, __FILE__, __LINE__, "liFileSize+3"));
  if (data == nullptr) {
    close(fd);
    return nullptr;
  }
  // Up to one byte more than the size, so that a file that grew is still read to the size
  // taken and the buffer keeps room for its terminator.
  size_t want = static_cast<size_t>(length) + 1;
  size_t got = 0;
  while (got < want) {
    ssize_t n = read(fd, data + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      write_log('w', "ufl1025", "read() returned -1. errno=%d %s\n", err, strerror(err));
      close(fd);
      mem_free(data, __FILE__, __LINE__, "liFileSize+3");
      return nullptr;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  data[got] = '\0';
  if (buffer != nullptr) *buffer = data;
  if (size != nullptr) *size = static_cast<int64_t>(got);
  return data;
}

// ---------------------------------------------------------------------------------------------
// Smaller services

int64_t file_size(const char* path) {
  if (path == nullptr) return -1;
  int fd = open_regular_file(path);
  if (fd < 0) return -1;
  off_t end = lseek(fd, 0, SEEK_END);
  close(fd);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

int is_directory(const char* path) {
  struct stat st{};
  if (path == nullptr || stat(path, &st) != 0) {
    int err = path == nullptr ? ENOENT : errno;
    write_log('w', "uds0400", "stat error %d %s\n", err, path != nullptr ? path : "");
    return 0;
  }
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

int path_status_text(const char* path, char* out, int out_size) {
  if (out != nullptr && out_size > 0) *out = '\0';
  struct stat st{};
  if (path == nullptr || stat(path, &st) != 0) return -1;
  char kind = S_ISDIR(st.st_mode) ? 'd' : S_ISCHR(st.st_mode) ? 'c' : 'f';
  char rights[] = "---------";
  const char letters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) {
    if (st.st_mode & (0400 >> i)) rights[i] = letters[i];
  }
  if (out != nullptr && out_size > 0) {
    std::snprintf(out, static_cast<size_t>(out_size), "%c %s %lldK %lld %lld %lld", kind, rights,
                  static_cast<long long>(st.st_size / 1024),
                  static_cast<long long>(st.st_atime), static_cast<long long>(st.st_mtime),
                  static_cast<long long>(st.st_ctime));
  }
  return 0;
}

char* read_text_lines(const char* path, int options, char skip) {
  if (path == nullptr) return nullptr;
  FILE* in = jut::open_regular_stream(path);
  if (in == nullptr) return nullptr;
  std::string joined;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t len = 0;
  for (int lines = 0; lines < TEXT_MAX_LINES && (len = getline(&line, &cap, in)) >= 0; ++lines) {
    std::string text(line, static_cast<size_t>(len));
    if (skip != '\0' && !text.empty() && text[0] == skip) continue;
    std::string brk;
    if (!text.empty() && text.back() == '\n') {
      text.pop_back();
      brk = "\n";
      if (!text.empty() && text.back() == '\r') {
        text.pop_back();
        brk = "\r\n";
      }
    }
    const char* space = " \t\r\n\v\f";
    if (options & TEXT_TRIM_TRAILING) text.erase(text.find_last_not_of(space) + 1);
    if (options & TEXT_TRIM_LEADING) text.erase(0, std::min(text.find_first_not_of(space), text.size()));
    joined += text;
    if (!(options & TEXT_STRIP_BREAK)) joined += brk;
    if (options & TEXT_ADD_BLANK) joined += ' ';
  }
  std::free(line);
  std::fclose(in);
  auto* copy = static_cast<char*>(mem_alloc(joined.size() + 1, __FILE__, __LINE__, "len+1"));
  if (copy != nullptr) std::memcpy(copy, joined.c_str(), joined.size() + 1);
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Line chains

namespace {

f_chain* anchor_of(f_chain* node) { return node->anchor != nullptr ? node->anchor : node; }

unsigned address(const f_chain* node) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(node));
}

// One trace line of a link change: the anchor, the node and two neighbours.
void trace_link(const char* id, const char* format, const f_chain* anchor, const f_chain* node,
                const f_chain* prior, const f_chain* next) {
  write_log('t', id, format, address(anchor), address(node), address(prior), address(next));
}

}  // namespace

f_chain* chainAdd(const char* line, int32_t code, int32_t count, char* data, int64_t offset) {
  auto* node = static_cast<f_chain*>(
      mem_alloc(sizeof(f_chain), __FILE__, __LINE__, "sizeof(struct f_chain)"));
  if (node == nullptr) return nullptr;
  std::memset(node, 0, sizeof *node);
  size_t len = line != nullptr ? std::strlen(line) : 0;
  node->line = static_cast<char*>(mem_alloc(len + 1, __FILE__, __LINE__, "line_len+1"));
  if (node->line == nullptr) {
    mem_free(node, __FILE__, __LINE__, "sizeof(struct f_chain)");
    return nullptr;
  }
  if (len > 0) std::memcpy(node->line, line, len);
  node->line[len] = '\0';
  node->line_len = static_cast<int32_t>(len);
  node->code = code;
  node->count = count;
  node->data = data;
  node->offset = offset;
  if (debug_on(5)) write_log('t', "vis0005", "chainAdd code=%d, line=%.40s.\n", code, node->line);
  return node;
}

f_chain* chainAppend(f_chain* anchor, const char* line, int32_t code, int32_t count,
                     char* data, int64_t offset) {
  f_chain* node = chainAdd(line, code, count, data, offset);
  if (node == nullptr || anchor == nullptr) return node;
  return chainInsertLast(anchor, node);
}

f_chain* linkAfter(f_chain* neighbour, f_chain* node) {
  if (neighbour == nullptr || node == nullptr) return nullptr;
  f_chain* anchor = anchor_of(neighbour);
  bool at_anchor = neighbour == anchor;
  node->anchor = anchor;
  node->prior = at_anchor ? nullptr : neighbour;
  node->next = neighbour->next;
  neighbour->next = node;
  if (node->next != nullptr) {
    node->next->prior = node;
  } else {
    anchor->prior = node;
  }
  ++anchor->count;
  if (debug_on(8)) {
    trace_link("ufl8033", "anchor=%x, new=%x, prior=%x, next=%x.\n", anchor, node, node->prior,
               node->next);
  }
  return node;
}

f_chain* linkBefore(f_chain* neighbour, f_chain* node) {
  if (neighbour == nullptr || node == nullptr) return nullptr;
  f_chain* anchor = anchor_of(neighbour);
  bool at_anchor = neighbour == anchor;
  node->anchor = anchor;
  node->next = at_anchor ? nullptr : neighbour;
  node->prior = neighbour->prior;
  neighbour->prior = node;
  if (node->prior != nullptr) {
    node->prior->next = node;
  } else {
    anchor->next = node;
  }
  ++anchor->count;
  if (debug_on(6)) {
    trace_link("vis0010", "linkBefore anchor=%x, new=%x, prior=%x, next=%x.\n", anchor, node,
               node->prior, node->next);
  }
  return node;
}

f_chain* chainInsertFirst(f_chain* chain, f_chain* node) {
  if (chain == nullptr || node == nullptr) return nullptr;
  f_chain* anchor = anchor_of(chain);
  return anchor->next != nullptr ? linkBefore(anchor->next, node) : linkAfter(anchor, node);
}

f_chain* chainInsertLast(f_chain* chain, f_chain* node) {
  if (chain == nullptr || node == nullptr) return nullptr;
  f_chain* anchor = anchor_of(chain);
  return anchor->prior != nullptr ? linkAfter(anchor->prior, node) : linkAfter(anchor, node);
}

f_chain* dlink(f_chain* node, const char* direction) {
  if (node == nullptr || node->anchor == nullptr) return nullptr;
  f_chain* anchor = node->anchor;
  f_chain* next = node->next;
  f_chain* prior = node->prior;
  (prior != nullptr ? prior : anchor)->next = next;
  (next != nullptr ? next : anchor)->prior = prior;
  --anchor->count;
  if (debug_on(6)) {
    trace_link("vis0015", "dlink anchor=%x, old=%x, prior=%x, next=%x.\n", anchor, node, prior,
               next);
  }
  node->next = nullptr;
  node->prior = nullptr;
  char letter = direction != nullptr ? static_cast<char>(std::tolower(*direction)) : '\0';
  if (letter == 'a' || letter == 'n') return next;
  if (letter == 'b' || letter == 'p') return prior;
  return node;
}

f_chain* chainDelete(f_chain* node, const char* direction) {
  if (node == nullptr) return nullptr;
  f_chain* answer = dlink(node, direction);
  if (answer == node) answer = nullptr;
  mem_free(node->line, __FILE__, __LINE__, "line");
  mem_free(node, __FILE__, __LINE__, "node");
  return answer;
}

f_chain* chainNext(f_chain* node) { return node != nullptr ? node->next : nullptr; }

f_chain* chainPrior(f_chain* node) { return node != nullptr ? node->prior : nullptr; }

void chainFreeAll(f_chain* chain) {
  if (chain == nullptr) return;
  f_chain* anchor = anchor_of(chain);
  f_chain* node = anchor->next;
  while (node != nullptr) {
    f_chain* next = node->next;
    if (debug_on(6)) {
      write_log('t', "vis0020", "chainFreeAll anchor=%x,freeme=%x, next=%x\n", address(anchor),
                address(node), address(next));
    }
    mem_free(node->line, __FILE__, __LINE__, "line");
    mem_free(node, __FILE__, __LINE__, "node");
    node = next;
  }
  anchor->next = nullptr;
  anchor->prior = nullptr;
  anchor->count = 0;
}
