// The system-monitor computations. Every value is one select over the monitor counters of
// "SYSMON"; a computation that meets a failed select, a missing cursor or column, or a broken
// row loop gives no lines at all. Each value of a line stands between two TABs.
#include "jsbsmon.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jmbexout.h"
#include "jmbsqlz.h"
#include "jmbuexe.h"
#include "jmbutil.h"

namespace {

// Added to an interval that passes midnight.
constexpr int32_t DAY_SECONDS = 86400;
// Limits the cache name in the printed line only; the working variable used in the selects is not
// shortened.
constexpr size_t CACHE_NAME_MAX = 30;
// Engine numbers from 0 to 99 are tried before the search gives up.
constexpr int32_t ENGINE_SEARCH_MAX = 100;
constexpr const char* SYSMON = "SYSMON";

// The term memory of the computations, kept between calls.
TERM_TABLE* g_memory = nullptr;

// One run of one computation: its message area, the values it read and the lines it built.
class Computation {
 public:
  // The format pointers are kept, not the texts, so they must outlive the object; sysmon_procs
  // passes string literals.
  Computation(const char* area, const char* rate_format, const char* count_format)
      : area_(area), rate_format_(rate_format), count_format_(count_format) {}
  // The object owns its chain of lines, and a copy would release the same chain a second time.
  Computation(const Computation&) = delete;
  Computation& operator=(const Computation&) = delete;
  // Releases the lines that Take did not hand over, which is how the lines built before a failure
  // disappear.
  ~Computation() { free_exec_chain(lines_); }

  bool ok() const { return ok_; }
  // A failure is final: nothing sets ok_ back to true, and the remaining reads and lines of the
  // run do nothing.
  void Fail() { ok_ = false; }
  // The lines, handed over; none after a failure.
  r_exec_chain* Take() {
    // After a success the caller owns the chain, and clearing lines_ keeps the destructor away
    // from it. After a failure the chain stays here to be released.
    r_exec_chain* lines = ok_ ? lines_ : nullptr;
    if (ok_) lines_ = nullptr;
    return lines;
  }
  const std::string& area() const { return area_; }

  // A message id of the area: its letters and the number.
  std::string Id(int number) const {
    // Number 30 in area "CACD" gives "CACD0030".
    char id[16];
    std::snprintf(id, sizeof id, "%s%04d", area_.c_str(), number);
    return id;
  }

  // One value: select list over SYSMON where the condition. A missing row counts as 1.
  int32_t Read(const char* list, const std::string& where, const char* short_name) {
    int number = next_id_;
    // Each read reserves thirty numbers, used or not, so a message id tells which select of the
    // computation it came from. A read starting at 160 logs as 160, 170 or 180, and the next one
    // starts at 190. Adding or moving a read shifts the ids of those after it.
    next_id_ += 30;
    // After a failure no further select is run. Callers can therefore read a whole series of
    // values and test ok() once at the end; the 1 returned also keeps their divisions valid.
    if (!ok_) return 1;
    int32_t value = 0;
    int rc = sel_execute(list, SYSMON, &value, where.c_str(), SEL_TARGET_INTEGER);
    if (rc == 0) return value;
    // A counter without a row is only a warning, and the computation goes on with 1.
    if (rc == 100) {
      write_log('W', Id(number + 10).c_str(),
                "No rows in cursor SYSMON to get a FLDVALUE for %s: assuming 1\n", short_name);
      return 1;
    }
    if (rc == 1)
      write_log('E', Id(number).c_str(), "Bad return from cursor SYSMON\n");
    else
      write_log('S', Id(number + 20).c_str(), "Corrupted: quitting\n");
    // Both kinds of bad return end the computation; they differ only in the message and its level.
    ok_ = false;
    return 1;
  }
  int32_t Sum(const std::string& where, const char* short_name) {
    // Adds up the counters of every row the condition selects.
    return Read("SUM(FLDVALUE)", where, short_name);
  }
  int32_t One(const std::string& where, const char* short_name) {
    // For a condition meant to select a single counter.
    return Read("FLDVALUE", where, short_name);
  }
  // The transactions and the interval, every computation's first values.
  void Common() {
    // The transaction count has ids from 30 and the two times use 100 and 110. Setting the number
    // to 160 afterwards leaves 120 to 159 free for the fixed ids of the row loops and the engine
    // count.
    next_id_ = 30;
    xacts_ = One("GROUPNAME = 'access' AND FLDNAME = 'xacts'", "xacts");
    // The count divides every per-transaction figure, so it must not be 0.
    if (xacts_ == 0) xacts_ = 1;
    next_id_ = 160;
    int32_t stop = 0;
    int32_t start = 0;
    // The times are read only while nothing has failed, and a failure at the first skips the
    // second.
    if (ok_ && sel_column_value("STOPTIME", "JSBV", &stop, SEL_TARGET_INTEGER, "stoptime", nullptr) != 0) {
      write_log('E', Id(100).c_str(), "Can't get column JSBV.STOPTIME\n");
      ok_ = false;
    }
    if (ok_ && sel_column_value("STARTTIME", "JSBV", &start, SEL_TARGET_INTEGER, "starttime", nullptr) != 0) {
      write_log('E', Id(110).c_str(), "Can't get column JSBV.STARTTIME\n");
      ok_ = false;
    }
    span_ = stop - start;
    // The times are seconds of the day. A start at 86000 and a stop at 200 give -85800, and adding
    // a day gives 600. Equal times count as a full day.
    if (span_ < 1) span_ += DAY_SECONDS;
    // Keeps the divisor of the rates positive even when the stop lies a day or more before the
    // start.
    if (span_ < 1) span_ = 1;
  }
  int32_t span() const { return span_; }
  int32_t xacts() const { return xacts_; }

  // Lines: values added one by one, each between TABs.
  void Text(const std::string& value) { line_ += "\t" + value + "\t"; }
  void Integer(int64_t value, const char* format = nullptr) {
    char text[32];
    // The count formats expect an int, hence the cast from the wider argument.
    std::snprintf(text, sizeof text, format != nullptr ? format : count_format_, static_cast<int>(value));
    Text(text);
  }
  void Ratio(int64_t numerator, int64_t denominator) {
    char text[48];
    // The callers keep the denominator away from 0, mostly through at_least_one; there is no test
    // here.
    float quotient = static_cast<float>(numerator) / static_cast<float>(denominator);
    std::snprintf(text, sizeof text, rate_format_, static_cast<double>(quotient));
    Text(text);
  }
  // Rate, per transaction and count.
  void Counter(int64_t count) {
    // A count of 300 over 60 seconds and 100 transactions gives 5.0, 3.0 and 300. These three
    // values always come in this order, and a reader of the lines depends on it.
    Ratio(count, span_);
    Ratio(count, xacts_);
    Integer(count);
  }
  // Rate, per transaction, count and share of the total.
  void Counter(int64_t count, int64_t total) {
    Counter(count);
    // The product is formed in 64 bits, so a large count does not overflow before the division. A
    // count of 300 out of 1200 gives 25.0.
    Ratio(count * 100, total);
  }
  void EndLine() {
    // Lines are added only while the run is good, but the text is cleared in any case so that the
    // next line starts empty.
    if (ok_) add_exec_line(line_.c_str(), &lines_);
    line_.clear();
  }

 private:
  std::string area_;
  const char* rate_format_;
  const char* count_format_;
  bool ok_ = true;
  // A computation that does not call Common starts its ids here, at 30.
  int next_id_ = 30;
  // Both divisors start at 1, so the ratios are defined even before Common has set them.
  int32_t span_ = 1;
  int32_t xacts_ = 1;
  std::string line_;
  // Owned by the object until Take hands it over.
  r_exec_chain* lines_ = nullptr;
};

// Used on divisors. Only 0 is replaced; a negative value passes unchanged.
int32_t at_least_one(int32_t value) { return value == 0 ? 1 : value; }

// Two names give "( FLDNAME = 'a' OR FLDNAME = 'b' )". The parentheses matter because callers put
// a group condition with AND in front, and AND binds more tightly than OR; without them the group
// would apply to the first name only.
std::string any_of(const std::vector<const char*>& names) {
  if (names.size() == 1) return std::string("FLDNAME = '") + names[0] + "'";
  std::string text = "(";
  for (size_t i = 0; i < names.size(); ++i)
    text += std::string(i == 0 ? " " : " OR ") + "FLDNAME = '" + names[i] + "'";
  return text + " )";
}

std::string trimmed(const char* text, size_t max = std::string::npos) {
  // A null text is treated as empty.
  std::string value = text != nullptr ? text : "";
  while (!value.empty() && value.back() == ' ') value.pop_back();
  // The cut comes after the trailing blanks are removed, so it applies to the name itself.
  return value.substr(0, max);
}

// A row loop over an input cursor: calls each(row) until the end; false when the cursor is
// missing, empty or its loop broke.
template <typename Each>
bool for_each_row(Computation& c, const char* cursor_name, int missing_id, int broken_id, Each each) {
  // The cursor is looked up by name, so it must exist before the computation runs.
  curs* cursor = find_curs(cursor_name);
  if (cursor == nullptr) {
    write_log('E', c.Id(missing_id).c_str(), "Cursor %s not found \n", cursor_name);
    c.Fail();
    return false;
  }
  int32_t position = 0;
  // An empty cursor ends here as well, and fails the computation without a message from this
  // function.
  if (sel_open_first(cursor, &position) != 0) {
    c.Fail();
    return false;
  }
  for (;;) {
    int rc = sel_next_row(cursor, &position);
    // 100 is the normal end of the rows; any other nonzero code is a broken loop.
    if (rc == 100) break;
    if (rc != 0) {
      write_log('S', c.Id(broken_id).c_str(), "Process for cursor %s corrupted\n", cursor_name);
      c.Fail();
      return false;
    }
    // The loop stops when the callback gives up or when one of its reads has failed, since no line
    // would be kept any more.
    if (!each() || !c.ok()) return false;
  }
  sel_last_row(cursor, &position);
  return true;
}

// A text column of the current row into a working variable.
bool text_variable(Computation& c, const char* column, const char* cursor, const char* variable,
                   int id, std::string* value) {
  const char* text = nullptr;
  // The value is also registered under the variable name, and later conditions refer to it by that
  // name. This is why the columns of a row are read before its counters.
  if (sel_column_value(column, cursor, &text, SEL_TARGET_TEXT, variable, nullptr) != 0) {
    write_log('E', c.Id(id).c_str(), "Can't get column %s.%s\n", cursor, column);
    c.Fail();
    return false;
  }
  *value = trimmed(text);
  return true;
}

// The cache figures over the groups the prefix selects (34 values).
void cache_values(Computation& c, const std::string& prefix) {
  int32_t searches = c.Sum(prefix + "FLDNAME = 'bufsearch_calls'", "read");
  int32_t hits = c.Sum(prefix + "FLDNAME = 'bufsearch_finds'", "hit");
  // Taken before the search count is raised to 1, so a cache without searches shows 0 misses and
  // not 1.
  int32_t misses = searches - hits;
  searches = at_least_one(searches);
  c.Sum(prefix + "FLDNAME LIKE 'bufgrab_%k'", "tot2");
  c.Sum(prefix + "FLDNAME LIKE 'bufgrab_dirty_%'", "hit2");
  int32_t lru = c.Sum(prefix + "FLDNAME = 'bufunkeep_lru'", "hit3");
  int32_t mru = c.Sum(prefix + "FLDNAME = 'bufunkeep_mru'", "hit4");
  // The two shares below are parts of this sum, so together they make 100 percent whenever there
  // was any activity.
  int32_t unkeeps = at_least_one(lru + mru);
  int32_t requests = c.Sum(prefix + "FLDNAME = 'prefetch_req'", "tot4");
  int32_t prefetched = c.Sum(
      prefix + "( FLDNAME = 'prefetch_as_requested' OR FLDNAME = 'prefetch_page_realigned')", "hit5");
  // Derived from the raw request count, before it is raised to 1, for the same reason as the
  // misses.
  int32_t denied = requests - prefetched;
  requests = at_least_one(requests);
  int32_t grabs = at_least_one(
      c.Sum(prefix + "FLDNAME LIKE 'bufgrab_%' AND FLDNAME ^= 'bufgrab_2k'", "tot5"));
  int32_t refs =
      c.Sum(prefix + "FLDNAME LIKE 'bufgrab_ref_%K' AND FLDNAME ^= 'bufgrab_ref_2K'", "hit6");
  // The first and the eighth counter have no share and give three values each; the other seven
  // give four each, which makes 34. Their order is the column order of the line.
  c.Counter(searches);
  c.Counter(hits, searches);
  c.Counter(misses, searches);
  c.Counter(lru, unkeeps);
  c.Counter(mru, unkeeps);
  c.Counter(prefetched, requests);
  c.Counter(denied, requests);
  c.Counter(grabs);
  c.Counter(refs, grabs);
}

void jsbcacd(Computation& c) {
  c.Common();
  // Stops before the cache cursor is opened when the common values could not be read.
  if (!c.ok()) return;
  for_each_row(c, "CACHEMAP", 120, 130, [&] {
    std::string cache;
    std::string buffer;
    if (!text_variable(c, "CACHENAME", "CACHEMAP", "cache_name", 135, &cache) ||
        !text_variable(c, "BUFFERNAME", "CACHEMAP", "buffer_name", 140, &buffer))
      return false;
    // Only the first 30 characters are shown.
    c.Text(cache.substr(0, CACHE_NAME_MAX));
    // buffer_name is the working variable set just above, so the same condition selects a
    // different group for each row.
    cache_values(c, "GROUPNAME = buffer_name AND ");
    c.EndLine();
    return true;
  });
}

void jsbcacs(Computation& c) {
  c.Common();
  // One line for all caches together. No test of ok() is needed, because failed reads return at
  // once and EndLine then adds nothing.
  cache_values(c, "GROUPNAME LIKE 'buffer_%' AND ");
  c.EndLine();
}

void jsbsdevd(Computation& c) {
  c.Common();
  // Reads and writes of all disks, the base for each device's share. It is read once, before the
  // row loop.
  int32_t all_io = at_least_one(c.Sum(
      "GROUPNAME LIKE 'disk_%' AND ( FLDNAME = 'total_reads' OR FLDNAME = 'total_writes' )", "tot1"));
  if (!c.ok()) return;
  for_each_row(c, "SYSDEV", 120, 130, [&] {
    std::string device;
    std::string os_name;
    std::string group;
    if (!text_variable(c, "DEVNAME", "SYSDEV", "devname", 135, &device) ||
        !text_variable(c, "OSNAME", "SYSDEV", "osname", 140, &os_name) ||
        !text_variable(c, "DISKMON", "SYSDEV", "diskmon", 145, &group))
      return false;
    // diskmon is the variable set from the current row; it holds the name of the device's counter
    // group.
    int32_t reads = c.One("GROUPNAME = diskmon AND FLDNAME = 'total_reads'", "tmp1");
    int32_t writes = c.One("GROUPNAME = diskmon AND FLDNAME = 'total_writes'", "tmp2");
    int32_t hits = c.One("GROUPNAME = diskmon AND FLDNAME = 'p_hits'", "tmp3");
    int32_t misses = c.One("GROUPNAME = diskmon AND FLDNAME = 'p_misses'", "tmp4");
    // The devices' own totals are divisors only; the sum printed below is the raw one.
    int32_t io = at_least_one(reads + writes);
    int32_t lookups = at_least_one(hits + misses);
    c.Text(device);
    c.Text(os_name);
    c.Counter(reads, io);
    c.Counter(writes, io);
    // Reads and writes are shares of the device's own traffic, and this line is the device's share
    // of all traffic. With 30 reads, 10 writes and 200 operations overall, the shares are 75.00,
    // 25.00 and 20.00.
    c.Counter(reads + writes, all_io);
    c.Counter(hits, lookups);
    c.Counter(misses, lookups);
    c.EndLine();
    return true;
  });
}

// The order is the order of the values in the engine lines. jsbengd also relies on positions:
// entries 2 and 3 are printed as plain counts, the others with rates and shares.
constexpr const char* ENGINE_COUNTERS[] = {
    "engine_sleeps",       "context_switches", "max_outstanding_AIOs_engine",
    "total_dpoll_completed_aios", "no_packets_received", "no_bytes_received",
    "no_packets_sent",     "no_bytes_sent"};
// Must equal the number of names above, since it sizes the arrays and bounds the loops.
constexpr int ENGINE_COUNTER_COUNT = 8;

// The number of engines; none ends the computation when they are required.
int32_t engine_count(Computation& c, bool required = true) {
  int32_t engines = 0;
  // The count comes from the SYSCCONF cursor, not from the monitor counters.
  if (sel_column_value("NUMENG", "SYSCCONF", &engines, SEL_TARGET_INTEGER, "engine", nullptr) != 0) {
    write_log('E', c.Id(120).c_str(), "Can't get column SYSCCONF.NUMENG\n");
    c.Fail();
    return 0;
  }
  // With required false, a count of 0 is passed back without failing the computation.
  if (engines <= 0 && required) {
    write_log('E', c.Id(125).c_str(), "0 engines\n");
    c.Fail();
  }
  return engines;
}

// Busy percent from the ticks; a clock without ticks counts as fully busy.
int32_t busy_percent(const char* cursor, int32_t cpu, int32_t clock) {
  // Also keeps the division below from dividing by 0.
  if (clock < 1) {
    write_log('T', "", "In cursor %s there is an attempt to divide by tck1=0: the quotient is assumed to be 1.\n",
              cursor);
    return 100;
  }
  // Multiplied in 64 bits, because tick counts times 100 can exceed 32 bits. 450 of 1800 ticks
  // gives 25, and fractions are cut off.
  return static_cast<int32_t>(static_cast<int64_t>(cpu) * 100 / clock);
}

void jsbengd(Computation& c) {
  c.Common();
  int32_t engines = engine_count(c);
  // Totals over all engines, raised to at least 1 because they divide each engine's own counters.
  int32_t totals[ENGINE_COUNTER_COUNT];
  for (int i = 0; i < ENGINE_COUNTER_COUNT; ++i)
    totals[i] = at_least_one(
        c.Sum(std::string("GROUPNAME LIKE 'engine_%' AND FLDNAME = '") + ENGINE_COUNTERS[i] + "'", "tot"));
  if (!c.ok()) return;
  int32_t found = 0;
  // Engine numbers may have gaps, so the loop counts the engines found and not the numbers tried.
  // Two engines numbered 0 and 3 take four passes, of which 1 and 2 find no row.
  for (int32_t number = 0; found < engines && c.ok(); ++number) {
    // Ends a search that would never find as many engines as configured. This is not a failure:
    // the lines already built are kept.
    if (number >= ENGINE_SEARCH_MAX) {
      write_log('T', c.Id(400).c_str(),
                "Stopped selecting data for cursor JSBENGD. Found only %i engines within first 100, wanted %i.\n",
                found, engines);
      break;
    }
    if (found >= ENGINE_SEARCH_MAX) {
      write_log('T', c.Id(410).c_str(),
                "Stopped selecting data for cursor JSBENGD since number of engines > 100\n");
      break;
    }
    std::string group = "engine_" + std::to_string(number);
    if (debug_on(8)) write_log('T', c.Id(390).c_str(), "tmp_eng: %s\n", std::to_string(number).c_str());
    // Both variables are declared again for every number, before the selects below that name them
    // in their conditions.
    if (sel_declare_variable("tmp_eng", SEL_TARGET_INTEGER, &number) != 0 ||
        sel_declare_variable("tmp_grp", SEL_TARGET_TEXT, group.c_str()) != 0) {
      c.Fail();
      break;
    }
    int32_t connections = 0;
    // Only the return code matters here: it tells whether an engine with this number exists.
    int rc = sel_execute("Connections", "ENGINFO", &connections, "EngineNumber = tmp_eng", SEL_TARGET_INTEGER);
    // No such engine; the next number is tried and found stays as it is.
    if (rc == 100) continue;
    if (rc != 0) {
      c.Fail();
      break;
    }
    ++found;
    int32_t clock = c.One("GROUPNAME = tmp_grp AND FLDNAME = 'clock_ticks'", "tck1");
    int32_t cpu = c.One("GROUPNAME = tmp_grp AND FLDNAME = 'cpu_ticks'", "tck2");
    int32_t values[ENGINE_COUNTER_COUNT];
    for (int i = 0; i < ENGINE_COUNTER_COUNT; ++i)
      values[i] = c.One(std::string("GROUPNAME = tmp_grp AND FLDNAME = '") + ENGINE_COUNTERS[i] + "'", "tmp");
    int32_t busy = busy_percent("JSBENGD", cpu, clock);
    c.Text(group);
    c.Integer(c.span());
    c.Integer(c.xacts());
    // Idle and busy are written as whole percents that add up to 100.
    c.Integer(100 - busy);
    c.Integer(busy);
    c.Counter(values[0], totals[0]);
    c.Counter(values[1], totals[1]);
    c.Integer(values[2]);
    c.Integer(values[3]);
    for (int i = 4; i < ENGINE_COUNTER_COUNT; ++i) c.Counter(values[i], totals[i]);
    // The engine number comes last, in a wider field than the other counts.
    c.Integer(number, "%14d");
    c.EndLine();
  }
}

void jsbengs(Computation& c) {
  c.Common();
  // Zero engines fail this computation too, although the figures below are sums that do not depend
  // on the number.
  int32_t engines = engine_count(c);
  const std::string group = "GROUPNAME LIKE 'engine_%' AND ";
  int32_t clock = c.Sum(group + "FLDNAME = 'clock_ticks'", "tck1");
  int32_t cpu = c.Sum(group + "FLDNAME = 'cpu_ticks'", "tck2");
  int32_t sums[ENGINE_COUNTER_COUNT];
  for (int i = 0; i < ENGINE_COUNTER_COUNT; ++i)
    sums[i] = c.Sum(group + "FLDNAME = '" + ENGINE_COUNTERS[i] + "'", "tot");
  if (!c.ok()) return;
  // Computed from the summed ticks, so it is an average over the engines: 900 and 100 busy ticks,
  // with 1000 clock ticks each, give 50.
  int32_t busy = busy_percent("JSBENGS", cpu, clock);
  c.Integer(engines, "%2d");
  c.Integer(c.span());
  c.Integer(c.xacts());
  c.Integer(100 - busy);
  c.Integer(busy);
  // The sums are written as plain counts, without rates or shares, in the order of
  // ENGINE_COUNTERS.
  for (int32_t sum : sums) c.Integer(sum);
  c.EndLine();
}

// The type is the ending of three counter names: granted_, waited_ and deadlock_ with the type
// after them.
struct lock_type {
  const char* label;
  const char* type;
};
// The order here is the order of the lines.
constexpr lock_type LOCK_TYPES[] = {
    {"EX-Table Requests", "EX_TAB"},    {"SH-Table Requests", "SH_TAB"},
    {"EX-Intent Requests", "EX_INT"},   {"SH-Intent Requests", "SH_INT"},
    {"EX-Page Requests", "EX_PAGE"},    {"UP-Page Requests", "UP_PAGE"},
    {"SH-Page Requests", "SH_PAGE"},    {"EX-Address Requests", "EX_ADDR"},
    {"SH-Address Requests", "SH_ADDR"},
};

// Granted and waited requests of every lock type, the base for each type's share.
int32_t all_lock_requests(Computation& c) {
  return at_least_one(c.Sum(
      "GROUPNAME = 'lock' AND ( FLDNAME LIKE 'granted%' OR FLDNAME LIKE 'waited%' )", "lock"));
}

void jsblckd(Computation& c) {
  c.Common();
  int32_t all = all_lock_requests(c);
  int32_t deadlocks = at_least_one(c.One("GROUPNAME = 'lock' AND FLDNAME = 'deadlocks'", "dead"));
  // Writes one line: the requests as a share of all lock requests, the granted and waited ones as
  // shares of this type's requests, and the deadlocks as a share of all deadlocks. With 90
  // granted, 10 waited and 400 requests overall, the first three shares are 25.0, 90.0 and 10.0.
  auto row = [&](const char* label, int32_t granted, int32_t waited, int32_t dead) {
    int32_t requests = granted + waited;
    c.Text(label);
    c.Counter(requests, all);
    // A type without requests divides by 1, which gives shares of 0.
    c.Counter(granted, at_least_one(requests));
    c.Counter(waited, at_least_one(requests));
    c.Counter(dead, deadlocks);
    c.EndLine();
  };
  for (const lock_type& t : LOCK_TYPES) {
    std::string type = t.type;
    int32_t granted = c.One("GROUPNAME = 'lock' AND FLDNAME = 'granted_" + type + "'", "tmp1");
    int32_t waited = c.One("GROUPNAME = 'lock' AND FLDNAME = 'waited_" + type + "'", "tmp2");
    int32_t dead = c.One("GROUPNAME = 'lock' AND FLDNAME = 'deadlock_" + type + "'", "tmp3");
    row(t.label, granted, waited, dead);
  }
  // Last-page locks are counted in the 'access' group and have no deadlock counter here, so 0 is
  // passed for it.
  int32_t granted = c.One("GROUPNAME = 'access' AND FLDNAME = 'locklastpage'", "tmp1");
  int32_t waited = c.One("GROUPNAME = 'access' AND FLDNAME = 'lklastpg_wait'", "tmp2");
  row("Last Pg Locks Total", granted, waited, 0);
}

void jsblcks(Computation& c) {
  c.Common();
  int32_t all = all_lock_requests(c);
  int32_t waits = c.Sum("GROUPNAME = 'lock' AND FLDNAME LIKE 'waited%'", "wait");
  int32_t deadlocks = c.One("GROUPNAME = 'lock' AND FLDNAME = 'deadlocks'", "dead");
  int32_t ex = c.One("GROUPNAME = 'lock' AND FLDNAME = 'promoted_EX_TAB'", "tmp2");
  int32_t sh = c.One("GROUPNAME = 'lock' AND FLDNAME = 'promoted_SH_TAB'", "tmp3");
  // Raised to 1 only for the two shares below; the promotion count itself is printed from the raw
  // sum.
  int32_t promotions = at_least_one(ex + sh);
  c.Counter(all);
  // Waits and deadlocks are shares of all lock requests, while the two promotion kinds are shares
  // of the promotions.
  c.Counter(waits, all);
  c.Counter(deadlocks, all);
  c.Counter(ex + sh);
  c.Counter(ex, promotions);
  c.Counter(sh, promotions);
  c.EndLine();
}

// A labelled line: the counter and its share of the total, or a total's share of 100.
void labelled(Computation& c, const char* label, int32_t count, int32_t total) {
  c.Text(label);
  // A total of 0 marks the line as a total itself, with a plain 100 as its share. Callers that
  // want a share must therefore pass a divisor that is not 0, and they raise theirs to at least 1.
  if (total == 0) {
    c.Counter(count);
    c.Integer(100);
  } else {
    c.Counter(count, total);
  }
  c.EndLine();
}

void jsblogd(Computation& c) {
  c.Common();
  const std::string xls = "GROUPNAME = 'xls' AND ";
  // Covers every counter whose name starts with plc_flush_, and serves as the base for the flush
  // causes below.
  int32_t flushes = at_least_one(c.Sum(xls + "FLDNAME LIKE 'plc_flush_%'", "tot"));
  int32_t plc_calls = at_least_one(c.One(xls + "FLDNAME = 'plc_lock_calls'", "tot2"));
  int32_t log_requests =
      at_least_one(c.Sum(xls + any_of({"log_lock_granted", "log_lock_waited"}), "tot3"));
  int32_t full = c.One(xls + "FLDNAME = 'plc_flush_full'", "tmp1");
  int32_t endxact = c.One(xls + "FLDNAME = 'plc_flush_endxact'", "tmp2");
  int32_t change = c.One(xls + "FLDNAME = 'plc_flush_xdeschange'", "tmp3");
  int32_t slr = c.One(xls + "FLDNAME = 'plc_flush_slr_xact'", "tmp4");
  // Three lesser causes are put together under one label.
  int32_t other =
      c.Sum(xls + any_of({"plc_flush_unpin", "plc_flush_discard", "plc_flush_pmscan"}), "tmp5");
  int32_t plc_waits = c.One(xls + "FLDNAME = 'plc_lock_waits'", "tmp6");
  int32_t log_granted = c.One(xls + "FLDNAME = 'log_lock_granted'", "tmp7");
  int32_t log_waited = c.One(xls + "FLDNAME = 'log_lock_waited'", "tmp8");
  // All values are read before the first line is written, so a failure costs no formatting.
  if (!c.ok()) return;
  labelled(c, "Total PLC Flushes", flushes, 0);
  labelled(c, "Total PLC Semaphore Req", plc_calls, 0);
  labelled(c, "Total Log Semaphore Req", log_requests, 0);
  labelled(c, "Flushes by Full PLC", full, flushes);
  labelled(c, "Flushes by End Transaction", endxact, flushes);
  labelled(c, "Flushes by Change of Database", change, flushes);
  labelled(c, "Flushes by System Log Record", slr, flushes);
  labelled(c, "Flushes by Other", other, flushes);
  // Granted requests for the PLC are derived from calls less waits; for the log both counters are
  // read directly.
  labelled(c, "Granted PLC Semaphore Req", plc_calls - plc_waits, plc_calls);
  labelled(c, "Waited PLC Semaphore Req", plc_waits, plc_calls);
  labelled(c, "Granted Log Semaphore Req", log_granted, log_requests);
  labelled(c, "Waited Log Semaphore Req", log_waited, log_requests);
}

void jsblogs(Computation& c) {
  const std::string xls = "GROUPNAME = 'xls' AND ";
  // Braces evaluate their entries from left to right, so the reads keep this order and their
  // message ids run 30, 60, 90 and so on. Common is not called, because the line has no rates.
  int32_t values[] = {
      c.One(xls + "FLDNAME = 'plc_maxused'", "tmp1"),
      c.Sum("GROUPNAME LIKE 'buffer_%' AND FLDNAME = 'log_page_writes'", "tmp2"),
      c.One("GROUPNAME = 'access' AND FLDNAME = 'log_page_allocations'", "tmp3"),
      c.One(xls + "FLDNAME = 'plc_logrecs'", "tmp4"),
      c.Sum(xls + "FLDNAME LIKE 'plc_flush_%'", "tot"),
      c.One(xls + "FLDNAME = 'plc_lock_calls'", "tot2"),
      c.Sum(xls + any_of({"log_lock_granted", "log_lock_waited"}), "tot3"),
  };
  // Seven plain counts on one line, in the order they were read.
  for (int32_t v : values) c.Integer(v);
  c.EndLine();
}

void jsbsqld(Computation& c) {
  c.Common();
  // Called only for its check: a failed read of the engine column ends the computation, while a
  // count of 0 does not.
  engine_count(c, false);
  const std::string access = "GROUPNAME = 'access' AND ";
  // All inserts, updates and deletes; the three main totals below are shown as shares of it.
  int32_t sql = at_least_one(c.Sum(
      access + any_of({"ncinsert", "cinsert", "deferred_update", "direct_inplace_update",
                       "direct_notinplace_update", "direct_expensive_update", "delete"}),
      "sql"));
  int32_t inserts = at_least_one(c.Sum(access + any_of({"ncinsert", "cinsert"}), "ins"));
  int32_t updates = at_least_one(c.Sum(
      access + any_of({"deferred_update", "direct_inplace_update", "direct_notinplace_update",
                       "direct_expensive_update"}),
      "upd"));
  int32_t deletes = at_least_one(c.One(access + "FLDNAME = 'delete'", "del"));
  int32_t heap = c.One(access + "FLDNAME = 'ncinsert'", "tmp1");
  int32_t clustered = c.One(access + "FLDNAME = 'cinsert'", "tmp2");
  int32_t deferred = c.One(access + "FLDNAME = 'deferred_update'", "tmp3");
  int32_t inplace = c.One(access + "FLDNAME = 'direct_inplace_update'", "tmp4");
  int32_t cheap = c.One(access + "FLDNAME = 'direct_notinplace_update'", "tmp5");
  c.One(access + "FLDNAME = 'direct_expensive_update'", "tmp6");
  int32_t delete_deferred = c.One(access + "FLDNAME = 'delete_deferred'", "tmp7");
  if (!c.ok()) return;
  labelled(c, "Total SQL Activity", sql, 0);
  labelled(c, "Inserted Total", inserts, sql);
  labelled(c, "Updated Total", updates, sql);
  labelled(c, "Deleted Total", deletes, sql);
  // From here on the shares are of the statement kind's own total and no longer of all activity:
  // 40 heap inserts out of 50 inserts show as 80.0.
  labelled(c, "Inserted Heap Table", heap, inserts);
  labelled(c, "Inserted Clustered Table", clustered, inserts);
  labelled(c, "Updated Deferred", deferred, updates);
  labelled(c, "Updated Direct In-place", inplace, updates);
  labelled(c, "Updated Direct Cheap", cheap, updates);
  labelled(c, "Deleted Deferred", delete_deferred, deletes);
  // Direct deletes are not read but derived as the rest of the deletes.
  labelled(c, "Deleted Direct", deletes - delete_deferred, deletes);
}

// One cause of task switches: its label and the condition of its counters.
struct switch_cause {
  const char* label;
  const char* where;
  // Says whether the cause is listed by JSBTSKD; the flag below does the same for JSBTSK2.
  bool in_tskd;
  bool in_tsk2;
};
// The order is the order of the lines. Latch and PLC lock contention are listed only in the second
// form, the SYSINDEXES lookups only in the first. A condition without a group adds up that counter
// over all groups.
const switch_cause SWITCH_CAUSES[] = {
    {"Voluntary Yields", "GROUPNAME = 'kernel' AND FLDNAME = 'yields'", true, true},
    {"Cache Search Misses", "FLDNAME = 'bufread_read_waits'", true, true},
    {"System Disk Writes",
     "( FLDNAME = 'write_waits' OR FLDNAME = 'hk_write_waits' OR FLDNAME = 'restart_io_waits' )",
     true, true},
    {"I/O Pacing",
     "( FLDNAME = 'my_start_waits_log' OR FLDNAME = 'my_start_waits_non-log' OR "
     "FLDNAME = 'my_other_waits_non-log' )",
     true, true},
    {"Logical Lock Contention",
     "GROUPNAME = 'lock' AND FLDNAME LIKE 'waited_%' AND FLDNAME ^= 'waited_EX_ADDR' AND "
     "FLDNAME ^= 'waited_SH_ADDR'",
     true, true},
    {"Address Lock Contention",
     "GROUPNAME = 'lock' AND ( FLDNAME = 'waited_EX_ADDR' OR FLDNAME = 'waited_SH_ADDR' )", true,
     true},
    {"Latch Contention",
     "GROUPNAME = 'latch' AND ( FLDNAME = 'waited_EX_LATCH' OR FLDNAME = 'waited_SH_LATCH' OR "
     "FLDNAME = 'waited_NO_LATCH' )",
     false, true},
    {"Log Semaphore Contention", "GROUPNAME = 'xls' AND FLDNAME = 'log_lock_waited'", true, true},
    {"PLC Lock Contention", "GROUPNAME = 'xls' AND FLDNAME = 'plc_lock_waits'", false, true},
    {"Group Commit Sleeps",
     "( FLDNAME = 'my_other_waits_log' OR FLDNAME = 'log_lastpage_pending_io_sleeps' )", true,
     true},
    {"Last Log Page Writes", "FLDNAME = 'last_log_page_writes'", true, true},
    {"Modify Conflicts",
     "( FLDNAME = 'changing_state_waits' OR FLDNAME = 'bufwrite_changing_waits' OR "
     "FLDNAME = 'bufpredirty_write_waits' OR FLDNAME = 'bufpredirty_changing_waits' OR "
     "FLDNAME = 'bufnewpage_changing_waits' OR FLDNAME = 'ind_bufguess_changing_waits' OR "
     "FLDNAME = 'ind_bufguess_writing_waits' )",
     true, true},
    {"I/O Device Contention", "GROUPNAME LIKE 'disk_%' AND FLDNAME = 'p_misses'", true, true},
    {"Network Packet Received", "GROUPNAME = 'network' AND FLDNAME = 'total_packets_received'",
     true, true},
    {"Network Packet Sent", "GROUPNAME = 'network' AND FLDNAME = 'total_packets_sent'", true, true},
    {"SYSINDEXES Lookup", "GROUPNAME = 'sysind' AND FLDNAME LIKE 'ind_bufguess%'", true, false},
};

void task_switches(Computation& c, bool second_form) {
  c.Common();
  // Context switches over all engines, the figure that the causes are meant to explain.
  int32_t total = c.Sum("GROUPNAME LIKE 'engine_%' AND FLDNAME = 'context_switches'", "tot");
  std::vector<std::pair<const char*, int32_t>> causes;
  // Held in 64 bits, since it adds up many 32-bit counts.
  int64_t listed = 0;
  for (const switch_cause& cause : SWITCH_CAUSES) {
    // Skipped causes are not read at all, so they use no message ids either.
    if (!(second_form ? cause.in_tsk2 : cause.in_tskd)) continue;
    int32_t count = c.Sum(cause.where, "tmp");
    causes.emplace_back(cause.label, count);
    listed += count;
  }
  if (!c.ok()) return;
  int64_t other = total - listed;
  // The causes are separate counters and can add up to more than the switches counted. The total
  // is then raised to their sum: with 100 switches and 120 listed, the total becomes 120, a cause
  // of 30 shows as 25.0, and other causes are 0.
  if (other < 0) {
    total = static_cast<int32_t>(listed);
    other = 0;
  }
  // A copy for the shares, so that the total line can still show 0.
  int32_t divisor = at_least_one(total);
  labelled(c, "Total Task Switches", total, 0);
  for (const auto& [label, count] : causes) labelled(c, label, count, divisor);
  // The rest that no listed cause covers; with the lines above it accounts for the whole total.
  labelled(c, "Other Causes", static_cast<int32_t>(other), divisor);
}

// Both forms share the same code and differ only in the causes they take from the table.
void jsbtskd(Computation& c) { task_switches(c, false); }
void jsbtsk2(Computation& c) { task_switches(c, true); }

// Ties a cursor name to its computation, with the message area and the number formats it writes
// in.
struct sysmon_proc {
  const char* name;
  const char* area;
  const char* rate_format;
  const char* count_format;
  void (*run)(Computation&);
};

// Both task-switch forms use the area TSKD, so their message ids do not tell them apart.
const sysmon_proc sysmon_procs[] = {
    {"JSBCACD", "CACD", "%5.1f", "%7d", jsbcacd},   {"JSBCACS", "CACS", "%5.1f", "%7d", jsbcacs},
    {"JSBSDEVD", "SDEV", "%8.2f", "%7d", jsbsdevd}, {"JSBENGD", "ENGD", "%7.1f", "%7d", jsbengd},
    {"JSBENGS", "ENGS", "%7.1f", "%7d", jsbengs},   {"JSBLCKD", "LCKD", "%5.1f", "%7d", jsblckd},
    {"JSBLCKS", "LCKS", "%5.1f", "%7d", jsblcks},   {"JSBLOGD", "LOGD", "%5.1f", "%7d", jsblogd},
    {"JSBLOGS", "LOGS", "%5.1f", "%8d", jsblogs},   {"JSBSQLD", "SQLD", "%5.1f", "%7d", jsbsqld},
    {"JSBTSKD", "TSKD", "%5.1f", "%7d", jsbtskd},   {"JSBTSK2", "TSKD", "%5.1f", "%7d", jsbtsk2},
};

}  // namespace

r_exec_chain* run_sysmon_proc(const char* name) {
  if (debug_on(8)) write_log('T', "", "cursor %s, len %d\n", name, static_cast<int>(std::strlen(name)));
  for (const sysmon_proc& proc : sysmon_procs) {
    // The name must match exactly, including upper case.
    if (std::strcmp(proc.name, name) != 0) continue;
    Computation computation(proc.area, proc.rate_format, proc.count_format);
    // Every select of the computation runs between sel_begin and sel_end. The term memory goes in
    // by value and sel_end gets its address, so what it leaves there is used by the next run.
    sel_begin(g_memory);
    proc.run(computation);
    // Reached after a failed computation as well, because the computations report failure through
    // the object and simply return.
    sel_end(&g_memory);
    // The caller takes over the chain. The result is null after a failure, and also for an unknown
    // name.
    return computation.Take();
  }
  write_log('E', "SMON010", "Can't find a proc for cursor %s\n", name);
  return nullptr;
}

namespace coll_detail {
// Releases the term memory kept between runs and, with it, the parsed conditions, so that one does
// not outlast the other.
void forget_sysmon_memory() {
  free_term_memory(&g_memory);
  sel_detail::forget_parsed();
}
}  // namespace coll_detail
