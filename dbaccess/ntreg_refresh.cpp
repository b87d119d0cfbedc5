// Refreshing the title map against the machine: the English title list, the title ranges of
// the SQL Server and SQL Server Agent services, and one block query per object of those ranges
// whose key the map holds. Also the help texts for describe.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ntreg_internal.h"

namespace {

constexpr char kLastCounter[] = "Last Counter";
constexpr char kFirstCounter[] = "First Counter";

// A "Last Counter" beyond this is not a title list but damage: the work arrays would not fit.
constexpr DWORD kTitleIndexLimit = 0xFFFFF;

// The service's Performance key: the default instance's service, or the named instance's.
std::string service_key(const char* default_service, const char* named_prefix) {
  bool named = ntreg::named_instance();
  std::string service = named ? named_prefix + ntreg::env_text("COLL_SERVERID") : default_service;
  return perfdata::kServicesKey + service + "\\Performance";
}

LONG read_dword(const char* key, const char* name, DWORD* out, bool* opened) {
  std::string data;
  LONG rc = ntreg::read_perf_value(key, name, &data, opened);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD v = 0;
  memcpy(&v, data.data(), std::min<size_t>(data.size(), sizeof v));
  *out = v;
  return ERROR_SUCCESS;
}

void log_failure(bool opened, const char* key, const char* name, LONG rc, const char* open_id,
                 const char* query_id, const char* open_note = "") {
  if (!opened) {
    NTREG_LOG("e", open_id, "RegOpenKeyEx '%s' failure %lu (%0lx)%s", key,
              static_cast<unsigned long>(rc), static_cast<unsigned long>(rc), open_note);
  } else {
    NTREG_LOG("e", query_id, "RegQueryValueEx '%s' failure %lu (%0lx)", name,
              static_cast<unsigned long>(rc), static_cast<unsigned long>(rc));
  }
}

// A list of pairs of index text and text, as the values "Counters" and "Help" hold them,
// into a new terminated store; the Win32 status. Perflib\009 first, the performance-data
// key's own value when that key cannot be opened.
LONG read_list(const char* english_name, const char* own_name, char16_t** store) {
  std::string data;
  bool opened = false;
  LONG rc = ntreg::read_perf_value(perfdata::kPerflibEnglishKey, english_name, &data, &opened);
  const char* name = english_name;
  if (!opened) {
    NTREG_TRACE(5, "wl", "eos9202", "Registry key '%s' failure; using counter '%s'",
                perfdata::kPerflibEnglishKey, own_name);
    name = own_name;
    rc = ntreg::read_perf_value(perfdata::kPerformanceDataKey, own_name, &data, &opened);
  }
  if (rc != ERROR_SUCCESS) {
    NTREG_LOG("e", "eos2204", "RegQueryValueEx '%s' failure %lu (%0lx)", name,
              static_cast<unsigned long>(rc), static_cast<unsigned long>(rc));
    return rc;
  }
  // Two zero characters behind what the value holds: a list whose last text lacks its
  // terminator still ends, and the walk never steps past the store.
  size_t units = data.size() / sizeof(char16_t) + 2;
  auto* out = static_cast<char16_t*>(
      mem_alloc(units * sizeof(char16_t), __FILE__, __LINE__, "szTitleBuff"));
  if (out == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  memset(out, 0, units * sizeof(char16_t));
  memcpy(out, data.data(), (units - 2) * sizeof(char16_t));
  *store = out;
  return ERROR_SUCCESS;
}

// Calls fn(index, text) for each pair of a list, up to the empty text that ends it.
template <class Fn>
void for_each_pair(const char16_t* list, Fn fn) {
  const char16_t* p = list;
  while (p != nullptr && *p != u'\0') {
    const char16_t* number = p;
    p += ntreg::wide_length(p) + 1;
    if (*p == u'\0') break;
    const char16_t* text = p;
    p += ntreg::wide_length(p) + 1;
    uint64_t index = 0;
    for (const char16_t* d = number; *d >= u'0' && *d <= u'9' && index <= 0xFFFFFFFFu; ++d) {
      index = index * 10 + static_cast<uint64_t>(*d - u'0');
    }
    if (index <= 0xFFFFFFFFu) fn(static_cast<DWORD>(index), text);
  }
}

struct Range {
  DWORD first = 0;
  DWORD last = 0;
  bool holds(DWORD p) const { return p >= first && p <= last; }
};

// Reads a service's range; the status, with the range 0 to 0 on failure.
LONG read_range(const std::string& key, Range* range, const char* open_note) {
  NTREG_TRACE(3, "t", "xxx0026", "Services key : %s", key.c_str());
  bool opened = false;
  LONG rc = read_dword(key.c_str(), kFirstCounter, &range->first, &opened);
  const char* failed = kFirstCounter;
  if (rc == ERROR_SUCCESS) {
    rc = read_dword(key.c_str(), kLastCounter, &range->last, &opened);
    failed = kLastCounter;
  }
  if (rc != ERROR_SUCCESS) {
    log_failure(opened, key.c_str(), failed, rc, "eos2200", "eos2202", open_note);
    *range = Range{};
  }
  NTREG_TRACE(3, "t", "xxx0026", "First Counter : %lu, Last Counter : %lu",
              static_cast<unsigned long>(range->first), static_cast<unsigned long>(range->last));
  return rc;
}

// The scan of one refresh: the work arrays and the count of entries matched.
class Scan {
 public:
  Scan(DWORD last, DWORD entries) : last_(last), n_(entries), didit_(last + 1, 9),
                                    titles_(last + 1, nullptr) {}

  void Titles(const char16_t* list) {
    for_each_pair(list, [&](DWORD index, const char16_t* title) {
      if (index > last_) return;
      titles_[index] = title;
      didit_[index] = 0;
      NTREG_TRACE(5, "t", "eos9201", "Clearing didit[%u] for Title: '%s'", index,
                  ntreg::u8(title).c_str());
    });
  }

  void Run(const Range& server, const Range& agent) {
    for (DWORD p = 0; p <= last_ && !Done(); ++p) {
      if (!server.holds(p) && !agent.holds(p)) {
        NTREG_TRACE(6, "t", "eos9203", "Counter not for this instance, skipping :%04d...", p);
        continue;
      }
      if (didit_[p] != 0) continue;
      if (!WantedObject(make_counter_key(titles_[p], nullptr))) {
        if (verbose_switch) {
          NTREG_LOG("t", "eos9204", "we dont need this counter '%s' ", ntreg::u8(titles_[p]).c_str());
        }
        continue;
      }
      Query(p);
    }
  }

  DWORD found() const { return found_; }

 private:
  bool Done() const { return found_ >= n_; }

  // The first search stops at the first entry without a key.
  static bool WantedObject(const char16_t* key) {
    std::u16string_view k = ntreg::view(key);
    for (DWORD i = 0; gsT2N.e != nullptr && i < gsT2N.dwMyLastIdx; ++i) {
      if (gsT2N.e[i].szTitleName == nullptr) return false;
      if (ntreg::view(gsT2N.e[i].szTitleName) == k) return true;
    }
    return false;
  }

  // The first keyed entry among the map's first n that has the key.
  tdsTitle2NameEntry* Entry(const char16_t* key) const {
    std::u16string_view k = ntreg::view(key);
    for (DWORD i = 0; gsT2N.e != nullptr && i < n_ && i < gsT2N.dwMyLastIdx; ++i) {
      const char16_t* name = gsT2N.e[i].szTitleName;
      if (name != nullptr && ntreg::view(name) == k) return &gsT2N.e[i];
    }
    return nullptr;
  }

  // Some keys of the map are not the abbreviation of their titles ("CP_SG" for "CPU usage %",
  // "QRY_OPTMZTNS_SC" for "Query optimizations/sec"): the object's entry whose title is the
  // counter's, in any case, stands for it. Titles differ within an object, so at most one
  // entry of it can have the title.
  tdsTitle2NameEntry* EntryByTitle(std::u16string_view object_key, const char16_t* title) const {
    if (title == nullptr) return nullptr;
    for (DWORD i = 0; gsT2N.e != nullptr && i < n_ && i < gsT2N.dwMyLastIdx; ++i) {
      const tdsTitle2NameEntry& e = gsT2N.e[i];
      if (e.szTitleName == nullptr || e.szTitle == nullptr) continue;
      std::u16string_view key(e.szTitleName);
      if (key.size() <= object_key.size() || key.substr(0, object_key.size()) != object_key) {
        continue;
      }
      if (ntreg::same_text(ntreg::view(e.szTitle), ntreg::view(title))) return &gsT2N.e[i];
    }
    return nullptr;
  }

  void Match(tdsTitle2NameEntry* e, DWORD object, DWORD counter) {
    e->dwObjectIndex = object;
    e->dwCounterIndex = counter;
    if (++found_ >= n_) {
      NTREG_TRACE(4, "t", "eos9205", "Counters found limit %lu reached",
                  static_cast<unsigned long>(n_));
    }
  }

  // A count that stays put once high, so that no index is ever handled twice.
  static void Handled(uint8_t& mark) {
    if (mark < 255) ++mark;
  }

  void Query(DWORD p) {
    LONG rc = 0;
    PerfBlockRef block = ntreg_query_block(p, &rc);
    if (!block) {
      NTREG_TRACE(4, "t", "eos9206", "No performance data for index %u, RC=%ld", p,
                  static_cast<long>(rc));
      NTREG_TRACE(5, "t", "eos9206", "Title of index %u: '%s'", p, ntreg::u8(titles_[p]).c_str());
      return;
    }
    PerfObjectRef obj = FirstObject(block);
    if (block.head.NumObjectTypes == 0 || !obj || obj.head.NumCounters == 0) {
      NTREG_TRACE(4, "t", "eos9207", "No objects or counters for index %u", p);
      NTREG_TRACE(5, "t", "eos9207", "Title of index %u: '%s'", p, ntreg::u8(titles_[p]).c_str());
      return;
    }
    for (DWORD n = 0; obj && n < block.head.NumObjectTypes && !Done(); ++n, obj = NextObject(obj)) {
      Object(p, obj);
    }
  }

  void Object(DWORD p, const PerfObjectRef& obj) {
    DWORD k = obj.head.ObjectNameTitleIndex;
    if (k > last_) {
      NTREG_LOG("e", "eos9300",
                "Object name title index %u is beyond limit %u.  Ignoring object '%s.", k, last_,
                ntreg::u8(titles_[p]).c_str());
      return;
    }
    PerfCounterRef counter = FirstCounter(obj);
    if (didit_[k] != 0 || !counter || obj.head.NumCounters == 0) {
      NTREG_TRACE(5, "t", "eos9208", "Object %u handled before or without counters", k);
      return;
    }
    std::u16string object_key(ntreg::view(make_counter_key(titles_[k], nullptr)));
    if (tdsTitle2NameEntry* e = Entry(object_key.c_str())) {
      Match(e, k, k);
    } else {
      NTREG_TRACE(5, "t", "eos9209",
                  "[%04d] [%04d] not selected performance object title (name): %s,tpsz[%s] ", p,
                  k, ntreg::u8(object_key).c_str(), ntreg::u8(titles_[k]).c_str());
    }
    for (DWORD n = 0; counter && n < obj.head.NumCounters && !Done();
         ++n, counter = NextCounter(counter)) {
      DWORD kk = counter.head.CounterNameTitleIndex;
      if (kk > last_) {
        NTREG_LOG("wl", "eos9300",
                  "Object/Counter index [%04u]/[%04u] is beyond counter limit [%04u].  Ignoring "
                  "counter '%s'.",
                  k, kk, last_, ntreg::u8(titles_[k]).c_str());
        continue;
      }
      if (didit_[kk] == 0) {
        tdsTitle2NameEntry* e = Entry(make_counter_key(titles_[k], titles_[kk]));
        if (e == nullptr) e = EntryByTitle(object_key, titles_[kk]);
        if (e != nullptr) Match(e, k, kk);
      }
      Handled(didit_[kk]);
    }
    Handled(didit_[k]);
  }

  DWORD last_;
  DWORD n_;
  DWORD found_ = 0;
  std::vector<uint8_t> didit_;
  std::vector<const char16_t*> titles_;
};

// The failure line every refresh failure ends with; the map is left to be loaded and
// refreshed again.
LONG refresh_failed(LONG rc) {
  NTREG_LOG("e", "eos2222", "failure, RC=%u, see winerror.h", static_cast<unsigned>(rc));
  gsT2N.dwTitleLastIdx = 0;
  return rc;
}

}  // namespace

LONG RefreshPerfData() {
  if (gsT2N.e != nullptr && gsT2N.dwMyLastIdx > 0 && gsT2N.e[0].dwObjectIndex != 0) {
    NTREG_TRACE(4, "t", "eos2300", "Already have title names and indexes)");
    return ERROR_SUCCESS;
  }
  bool opened = false;
  DWORD last = 0;
  LONG rc = read_dword(perfdata::kPerflibKey, kLastCounter, &last, &opened);
  if (rc != ERROR_SUCCESS) {
    log_failure(opened, perfdata::kPerflibKey, kLastCounter, rc, "eos2200", "eos2202");
    return refresh_failed(rc);
  }
  if (last > kTitleIndexLimit) {
    NTREG_LOG("e", "eos2202", "RegQueryValueEx '%s' gives %lu, beyond %lu", kLastCounter,
              static_cast<unsigned long>(last), static_cast<unsigned long>(kTitleIndexLimit));
    return refresh_failed(ERROR_NOT_ENOUGH_MEMORY);
  }
  gsT2N.dwTitleLastIdx = last;
  if (gsT2N.dwMyLastIdx == 0) gsT2N.dwMyLastIdx = last;
  NTREG_TRACE(3, "t", "eos9199", "Total Titles %lu  Titles in our set %lu  Titles limit %lu",
              static_cast<unsigned long>(last), static_cast<unsigned long>(gsT2N.dwMyLastIdx),
              static_cast<unsigned long>(kTitleIndexLimit));

  mem_free(gsT2N.szTitleBuff, __FILE__, __LINE__, "szTitleBuff");
  gsT2N.szTitleBuff = nullptr;
  rc = read_list("Counters", "Counter 009", &gsT2N.szTitleBuff);
  if (rc != ERROR_SUCCESS) return refresh_failed(rc);

  if (gsT2N.e == nullptr) {
    size_t count = static_cast<size_t>(gsT2N.dwMyLastIdx) + 1;
    gsT2N.e = static_cast<tdsTitle2NameEntry*>(
        mem_alloc(count * sizeof(tdsTitle2NameEntry), __FILE__, __LINE__, "dwMyLastIdx + 1"));
    if (gsT2N.e == nullptr) {
      gsT2N.dwMyLastIdx = 0;
      return refresh_failed(ERROR_NOT_ENOUGH_MEMORY);
    }
    memset(static_cast<void*>(gsT2N.e), 0, count * sizeof(tdsTitle2NameEntry));
  }

  Range server, agent;
  rc = read_range(service_key("MSSQLSERVER", "MSSQL$"), &server, "");
  read_range(service_key("SQLSERVERAGENT", "SQLAgent$"), &agent,
             " Agent Service might be not installed");

  Scan scan(last, gsT2N.dwMyLastIdx);
  scan.Titles(gsT2N.szTitleBuff);
  scan.Run(server, agent);
  gsT2N.dwTitleLastIdx = scan.found();
  NTREG_TRACE(4, "t", "eos9959", "Total Counter in our set %lu  Total titles %lu",
              static_cast<unsigned long>(scan.found()), static_cast<unsigned long>(last));
  // The entries matched stay, but the map counts as not refreshed: every user tries again
  // and reports the failure, rather than the first alone.
  return rc != ERROR_SUCCESS ? refresh_failed(rc) : rc;
}

int ntreg_init_indexes() {
  // A refresh while the chosen machine cannot be reached would leave the map without its
  // indexes for the requests after this one.
  if (ntreg::machine_failure() != ERROR_SUCCESS) {
    ntreg::note_read_failure();
    return -1;
  }
  if (gsT2N.dwTitleLastIdx != 0) return 0;
  load_title_map(gsT2N.szTitleMap);
  LONG rc = RefreshPerfData();
  if (rc == ERROR_SUCCESS) return 0;
  NTREG_LOG("e", "jgs0001", "Unable to retrieve counter indexes, ERROR -> %#x\n",
            static_cast<unsigned>(rc));
  return -1;
}

LONG load_help_texts() {
  if (gsT2N.szHelpBuff != nullptr) return ERROR_SUCCESS;
  auto failed = [](LONG rc) {
    NTREG_LOG("e", "eos1111", "failure, RC=%u, see winerror.h", static_cast<unsigned>(rc));
    return rc;
  };
  bool opened = false;
  DWORD last_help = 0;
  LONG rc = read_dword(perfdata::kPerflibKey, "Last Help", &last_help, &opened);
  if (rc != ERROR_SUCCESS) return failed(rc);
  rc = read_list("Help", "Explain 009", &gsT2N.szHelpBuff);
  if (rc != ERROR_SUCCESS) return failed(rc);
  int number = 0;
  for_each_pair(gsT2N.szHelpBuff, [&](DWORD index, const char16_t* text) {
    if (index > last_help) return;
    tdsTitle2NameEntry* e = ntreg_entry_of_help_index(index);
    if (e == nullptr) return;
    e->szHelp = text;
    std::u16string shown(ntreg::view(text).substr(0, 200));
    NTREG_TRACE(5, "tH", "eos9969", "#%d [%04d] Name=%s.\n  Help: %s", ++number,
                static_cast<int>(index), ntreg::u8(e->szTitleName).c_str(),
                ntreg::u8(shown).c_str());
  });
  return ERROR_SUCCESS;
}
