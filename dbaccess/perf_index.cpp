// The index file of the counter view's names: read, extended and written whole under a
// named mutex, so that processes of one instance never hand out one index twice.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "jmbutil.h"
#include "jutfile.h"
#include "named_mutex.h"
#include "perf_view.h"

namespace {

constexpr DWORD kServerBase = 2000;
constexpr DWORD kAgentBase = 20000;
constexpr DWORD kAgentEnd = 0x7FFFFFFE;
// How long a process waits for another that is extending the file.
constexpr DWORD kLockWaitMs = 10000;

struct Prefix {
  const char* head;  // the object name begins with it, any case
  bool named;        // an instance id and ":" follow; otherwise ":" is part of head
  DWORD base;
  const char* service;  // the default instance's service, or the named one's prefix
};

constexpr Prefix kPrefixes[] = {
    {"SQLServer:", false, kServerBase, "MSSQLSERVER"},
    {"MSSQL$", true, kServerBase, "MSSQL$"},
    {"SQLAgent:", false, kAgentBase, "SQLSERVERAGENT"},
    {"SQLAgent$", true, kAgentBase, "SQLAgent$"},
};

// The prefix an object name carries; *id gets the instance id of a named one.
const Prefix* prefix_of(const std::string& object, std::string* id) {
  for (const Prefix& p : kPrefixes) {
    size_t n = strlen(p.head);
    if (object.size() <= n || strncasecmp(object.c_str(), p.head, n) != 0) continue;
    if (!p.named) return &p;
    size_t colon = object.find(':', n);
    if (colon == std::string::npos || colon == n) continue;
    *id = object.substr(n, colon - n);
    return &p;
  }
  return nullptr;
}

// The next free even index of a range.
DWORD next_index(const std::map<DWORD, PerfIndexFile::Name>& by_index, DWORD base) {
  DWORD end = base == kServerBase ? kAgentBase : kAgentEnd;
  auto it = by_index.lower_bound(end);
  if (it == by_index.begin()) return base;
  --it;
  if (it->first < base) return base;
  return it->first + 2 - (it->first % 2);
}

}  // namespace

std::string PerfIndexFile::LockName(const std::string& path) {
  // The file's own name and a hash of its whole path (FNV-1a): the files of two instances of
  // one name, each in its own output directory, are locked apart.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return "PerfIndex_" + path.substr(path.find_last_of('/') + 1) + "_" + hex;
}

DWORD PerfIndexFile::RangeBase(const std::string& object) {
  std::string id;
  const Prefix* p = prefix_of(object, &id);
  return p != nullptr ? p->base : 0;
}

std::string PerfIndexFile::ServiceOf(const std::string& object) {
  std::string id;
  const Prefix* p = prefix_of(object, &id);
  if (p == nullptr) return "";
  return p->named ? p->service + id : p->service;
}

void PerfIndexFile::Read() {
  by_name_.clear();
  by_index_.clear();
  lines_.clear();
  // The file stands in the logs directory: anything there but a regular file (a FIFO would
  // hold the reader) is no index file.
  FILE* f = jut::open_regular_stream(path_.c_str());
  if (f == nullptr) return;
  char buf[1024];
  for (int line = 1; fgets(buf, sizeof buf, f) != nullptr; ++line) {
    std::string text(buf);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t t1 = text.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : text.find('\t', t1 + 1);
    char* end = nullptr;
    unsigned long index = strtoul(text.c_str(), &end, 10);
    if (t2 == std::string::npos || end != text.c_str() + t1 || index == 0 || index > kAgentEnd) {
      write_log_at(nullptr, __FILE__, __LINE__, "w", "xxx0000",
                   "Counter index file %s line %d is not an index line; ignored", path_.c_str(),
                   line);
      continue;
    }
    Name name{text.substr(t1 + 1, t2 - t1 - 1), text.substr(t2 + 1)};
    // The first line of a name and of an index holds: nothing is ever renumbered.
    if (by_name_.count(name) || by_index_.count(index)) continue;
    Add(static_cast<DWORD>(index), name);
  }
  fclose(f);
}

bool PerfIndexFile::Write() const {
  std::string text;
  for (const auto& [index, name] : lines_)
    text += std::to_string(index) + '\t' + name.first + '\t' + name.second + '\n';
  // The whole file is replaced at once, through a new file of this process's own beside it: a
  // reader sees the old one or the new one, a process that goes on without the lock never
  // writes into another's file, and whatever stands at the name is replaced, never written
  // through.
  if (!jut::replace_file(path_, text, 0666)) {
    int e = errno;
    write_log_at(nullptr, __FILE__, __LINE__, "e", "uex2038", "fput error (%d %s), file=%s", e,
                 strerror(e), path_.c_str());
    return false;
  }
  return true;
}

void PerfIndexFile::Add(DWORD index, const Name& name) {
  by_name_[name] = index;
  by_index_[index] = name;
  lines_.emplace_back(index, name);
}

bool PerfIndexFile::Assign(const std::vector<Name>& names) {
  win::NamedMutex mutex(LockName(path_));
  bool locked = mutex.IsOpen() && mutex.Wait(kLockWaitMs) == WAIT_OBJECT_0;
  if (!locked) {
    write_log_at(nullptr, __FILE__, __LINE__, "w", "xxx0000",
                 "Counter index file %s is not locked; going on without the lock",
                 path_.c_str());
  }
  Read();
  std::set<Name> missing;
  for (const Name& n : names) {
    // A name that would break its line cannot be kept.
    bool keepable = (n.first + n.second).find_first_of("\t\r\n") == std::string::npos;
    if (keepable && !by_name_.count(n) && RangeBase(n.first) != 0) missing.insert(n);
  }
  bool ok = true;
  if (!missing.empty()) {
    for (const Name& n : missing) {
      DWORD base = RangeBase(n.first);
      DWORD index = next_index(by_index_, base);
      if ((base == kServerBase && index >= kAgentBase) || index >= kAgentEnd) {
        write_log_at(nullptr, __FILE__, __LINE__, "e", "xxx0000",
                     "No counter index left for %s %s", n.first.c_str(), n.second.c_str());
        continue;
      }
      Add(index, n);
    }
    ok = Write();
  }
  if (locked) mutex.Release();
  return ok;
}
