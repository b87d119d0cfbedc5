// The title map: loading it from the built-in table (rewritten for a named instance) or from
// a title file, finding entries by key and by index, and freeing it.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "jmbufil.h"
#include "ntreg_internal.h"

tdsTitle2Name gsT2N = {};

namespace {

template <class T>
T* zeroed(size_t count, const char* label) {
  auto* p = static_cast<T*>(mem_alloc(count * sizeof(T), __FILE__, __LINE__, label));
  if (p != nullptr) memset(static_cast<void*>(p), 0, count * sizeof(T));
  return p;
}

DWORD load_builtin() {
  bool named = ntreg::named_instance();
  std::u16string server;
  if (named) server = ntreg::server_abbreviation();
  size_t store = 0;
  for (const auto& row : ntreg_builtin_titles) store += ntreg::wide_length(row.title) + 1;
  gsT2N.szMyTitleBuff = zeroed<char16_t>(store, "szMyTitleBuff");
  gsT2N.e = zeroed<tdsTitle2NameEntry>(NTREG_BUILTIN_ROWS, "tdsTitle2NameEntry");
  if (gsT2N.szMyTitleBuff == nullptr || gsT2N.e == nullptr) {
    ntreg::free_title_map();
    return 0;
  }
  char16_t* title = gsT2N.szMyTitleBuff;
  for (int i = 0; i < NTREG_BUILTIN_ROWS; ++i) {
    const ntreg_builtin_row& row = ntreg_builtin_titles[i];
    size_t n = ntreg::wide_length(row.title);
    memcpy(title, row.title, n * sizeof(char16_t));
    gsT2N.e[i].szTitle = title;
    title += n + 1;
    std::u16string key = named ? ntreg::instance_key(row.key, server) : std::u16string(row.key);
    gsT2N.e[i].szTitleName = ntreg::wide_copy(key);
  }
  gsT2N.dwMyLastIdx = NTREG_BUILTIN_ROWS;
  return NTREG_BUILTIN_ROWS;
}

// One line of a title file, the line end left out: at most NTREG_FILE_LINE_MAX characters are
// kept and the rest of a longer line is passed over, so that its tail cannot pose as a line of
// its own. False at the end of the file.
bool read_line(FILE* f, std::string* line) {
  line->clear();
  int c = getc(f);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = getc(f)) {
    if (line->size() < NTREG_FILE_LINE_MAX) line->push_back(static_cast<char>(c));
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

size_t skip_space(const std::string& s, size_t p) {
  while (p < s.size() && is_space(s[p])) ++p;
  return p;
}

// A 32-bit decimal number at p; false when there is none or it does not fit.
bool read_index(const std::string& s, size_t* p, DWORD* out) {
  size_t start = *p;
  uint64_t v = 0;
  while (*p < s.size() && s[*p] >= '0' && s[*p] <= '9') {
    v = v * 10 + static_cast<uint64_t>(s[*p] - '0');
    if (v > 0xFFFFFFFFu) return false;
    ++*p;
  }
  *out = static_cast<DWORD>(v);
  return *p > start;
}

// "( object , counter )" and the white space behind it.
bool read_prefix(const std::string& s, size_t* p, DWORD* object, DWORD* counter) {
  size_t q = skip_space(s, *p + 1);
  if (!read_index(s, &q, object)) return false;
  q = skip_space(s, q);
  if (q >= s.size() || s[q] != ',') return false;
  q = skip_space(s, q + 1);
  if (!read_index(s, &q, counter)) return false;
  q = skip_space(s, q);
  if (q >= s.size() || s[q] != ')') return false;
  *p = skip_space(s, q + 1);
  return true;
}

DWORD read_title_file(const char16_t* file) {
  std::string name = ntreg::u8(file);
  // A name given by hand may be a device that never ends (/dev/zero) or a FIFO that nobody
  // writes to: neither is opened as a title file.
  int fd = open_regular_file(name.c_str());
  if (fd == -2) {
    NTREG_LOG("w", "uex2040", "Title file %s is not a regular file; it is not read", name.c_str());
    return 0;
  }
  FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
  if (f == nullptr) {
    int e = errno;
    if (fd >= 0) close(fd);
    NTREG_LOG("e", "uex2038", "fopen error (%d %s), file=%s", e, strerror(e), name.c_str());
    return 0;
  }
  gsT2N.szMyTitleBuff = zeroed<char16_t>(NTREG_TITLE_STORE, "szMyTitleBuff");
  gsT2N.e = zeroed<tdsTitle2NameEntry>(NTREG_FILE_ENTRIES_MAX + 1, "tdsTitle2NameEntry");
  if (gsT2N.szMyTitleBuff == nullptr || gsT2N.e == nullptr) {
    fclose(f);
    ntreg::free_title_map();
    return 0;
  }
  size_t used = 0;
  DWORD count = 0;
  int empty_in_row = 0;
  std::string line;
  for (int number = 1; number <= NTREG_FILE_LINES_MAX && count < NTREG_FILE_ENTRIES_MAX &&
                       read_line(f, &line);
       ++number) {
    // A line that begins with a zero byte is an empty one; the third in a row ends the file.
    if (!line.empty() && line[0] == '\0') {
      if (++empty_in_row == 3) break;
      continue;
    }
    empty_in_row = 0;
    line.resize(strnlen(line.data(), line.size()));
    size_t end = line.size();
    while (end > 0 && is_space(line[end - 1])) --end;
    line.resize(end);
    size_t p = skip_space(line, 0);
    if (p >= line.size() || line[p] == ';') continue;

    tdsTitle2NameEntry entry = {};
    if (line[p] == '(' && !read_prefix(line, &p, &entry.dwObjectIndex, &entry.dwCounterIndex)) {
      NTREG_LOG("w", "uex2040", "Title file %s line %d: bad index prefix; line ignored",
                name.c_str(), number);
      continue;
    }
    size_t key_end = p;
    while (key_end < line.size() && !is_space(line[key_end])) ++key_end;
    std::u16string key = ntreg::u16(std::string_view(line).substr(p, key_end - p));
    p = skip_space(line, key_end);
    size_t title_end;
    if (p < line.size() && (line[p] == '"' || line[p] == '\'')) {
      char quote = line[p++];
      title_end = line.find(quote, p);
    } else {
      title_end = line.find(';', p);
    }
    if (title_end == std::string::npos) title_end = line.size();
    std::u16string title = ntreg::u16(std::string_view(line).substr(p, title_end - p));
    if (title.empty()) continue;
    // Each title takes its length and two characters of the store.
    if (title.size() + 2 > NTREG_TITLE_STORE - used) {
      NTREG_LOG("w", "uex2040",
                "Title file %s line %d: the store of %d title characters is full; the rest of "
                "the file is not read",
                name.c_str(), number, NTREG_TITLE_STORE);
      break;
    }
    char16_t* stored = gsT2N.szMyTitleBuff + used;
    memcpy(stored, title.data(), title.size() * sizeof(char16_t));
    used += title.size() + 2;
    entry.szTitle = stored;
    entry.szTitleName = ntreg::wide_copy(key);
    gsT2N.e[count++] = entry;
  }
  fclose(f);
  // The entry after the counted ones stays empty: it ends the map.
  gsT2N.dwMyLastIdx = count + 1;
  return count + 1;
}

}  // namespace

namespace ntreg {

std::u16string server_abbreviation() {
  return std::u16string(view(abbreviate_name(u16(env_text("COLL_SERVERID")).c_str())));
}

std::u16string instance_key(std::u16string_view key, std::u16string_view server) {
  std::u16string_view head = key.substr(0, 7);
  if (same_text(head, u"SQLSRVR")) return u"MSQL$" + std::u16string(server) += key.substr(7);
  if (same_text(head, u"SQLAGNT")) return u"SQLAGNT$" + std::u16string(server) += key.substr(7);
  return std::u16string(key);
}

std::u16string object_key(std::u16string_view part) {
  std::u16string key = named_instance() ? instance_key(part, server_abbreviation())
                                        : std::u16string(part);
  return key += u'\\';
}

void free_title_map() {
  for (DWORD i = 0; gsT2N.e != nullptr && i < gsT2N.dwMyLastIdx; ++i) {
    mem_free(gsT2N.e[i].szTitleName, __FILE__, __LINE__, "szTitleName");
  }
  mem_free(gsT2N.e, __FILE__, __LINE__, "e");
  mem_free(gsT2N.szHelpBuff, __FILE__, __LINE__, "szHelpBuff");
  mem_free(gsT2N.szTitleBuff, __FILE__, __LINE__, "szTitleBuff");
  mem_free(gsT2N.szMyTitleBuff, __FILE__, __LINE__, "szMyTitleBuff");
  gsT2N.e = nullptr;
  gsT2N.szHelpBuff = nullptr;
  gsT2N.szTitleBuff = nullptr;
  gsT2N.szMyTitleBuff = nullptr;
  // The count goes with the entries, so nothing walks entries that are gone.
  gsT2N.dwMyLastIdx = 0;
}

}  // namespace ntreg

DWORD load_title_map(const char16_t* file) {
  ntreg::free_title_map();
  std::u16string_view name = ntreg::view(file);
  if (!name.empty() && !ntreg::same_text(name, u"default")) return read_title_file(file);
  return load_builtin();
}

tdsTitle2NameEntry* find_title_key(const char16_t* key) {
  std::u16string_view wanted = ntreg::view(key);
  for (DWORD i = 0; gsT2N.e != nullptr && i < gsT2N.dwMyLastIdx; ++i) {
    tdsTitle2NameEntry& e = gsT2N.e[i];
    if (e.szTitleName != nullptr && ntreg::view(e.szTitleName) == wanted) return &e;
  }
  return nullptr;
}

namespace {
tdsTitle2NameEntry* entry_of_index(DWORD index) {
  for (DWORD i = 0; gsT2N.e != nullptr && i < gsT2N.dwMyLastIdx; ++i) {
    if (gsT2N.e[i].dwCounterIndex == index) return &gsT2N.e[i];
  }
  return nullptr;
}
}  // namespace

const char16_t* ntreg_title_of_index(DWORD index) {
  tdsTitle2NameEntry* e = entry_of_index(index);
  return e != nullptr ? e->szTitle : nullptr;
}

const char16_t* ntreg_key_of_index(DWORD index) {
  tdsTitle2NameEntry* e = entry_of_index(index);
  return e != nullptr ? e->szTitleName : nullptr;
}

tdsTitle2NameEntry* ntreg_entry_of_help_index(DWORD help_index) {
  for (DWORD i = 0; gsT2N.e != nullptr && i < gsT2N.dwMyLastIdx; ++i) {
    DWORD c = gsT2N.e[i].dwCounterIndex;
    // An entry without an index (0) has no help of its own.
    if (c != 0 && (c == help_index || c + 1 == help_index)) return &gsT2N.e[i];
  }
  return nullptr;
}
