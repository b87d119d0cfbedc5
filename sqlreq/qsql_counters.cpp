// The requests answered from SQL Server's performance counters without SQL: 15 buffer cache,
// 16 logouts, 17 locks per lock type, 18 lock escalations, 22 memory manager, 24 resource
// pools, 25 workload groups, 26 SQL Server Agent's jobs and 30 batch statistics. Each makes
// sure the counter-title file exists, reshapes one getter's text into rows and frees the text.
#include "qsql_counters.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include "jmbntreg.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "qsql_counter_values.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

// A getter's text, released with mem_free when it goes.
class GetterText {
 public:
  explicit GetterText(char* text) : text_(text) {}
  ~GetterText() { mem_free(text_, __FILE__, __LINE__, "getter text"); }
  GetterText(const GetterText&) = delete;
  GetterText& operator=(const GetterText&) = delete;
  void reset(char* text) {
    mem_free(text_, __FILE__, __LINE__, "getter text");
    text_ = text;
  }
  bool missing() const { return text_ == nullptr; }
  bool empty() const { return text_ == nullptr || *text_ == '\0'; }
  std::string str() const { return text_ != nullptr ? text_ : ""; }
  const char* c_str() const { return text_ != nullptr ? text_ : ""; }

 private:
  char* text_;
};

constexpr Shape S = Shape::scaled;
constexpr Shape A = Shape::as_is;
constexpr Shape H = Shape::hundred;
constexpr Shape C = Shape::count;
constexpr Shape SC = Shape::scaled_count;

// Code 22, the memory manager's counters in the getter's order.
constexpr Shape kMemory[] = {S, S, S, H, H, H, H, S, H, H, S, S, S, S};
// Code 24, resource pools: the memory grants and their time-outs count since the start.
constexpr Shape kPools[] = {A, A, A, S, S, S, C, C, A, S, A, S, S, S};
// Code 25, workload groups: the requests completed, the reduced memory grants, the query
// optimizations and the suboptimal plans count since the start. Their CPU usage is a
// percentage, as the pools' is, and not scaled.
constexpr Shape kGroups[] = {A, S, S, SC, S, S, SC, S, C, C, A};
// Code 30: the nine SQL statistics count since the start.
constexpr size_t kBatchValues = 9;
constexpr Shape kBatch[kBatchValues] = {C, C, C, C, C, C, C, C, C};

void put_row(const std::string& row) { fputs(row.c_str(), state().out); }

std::string repeated(const char* field, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += field;
  return out;
}

// CR, LF and TAB would split the line or the fields of a name written without quotes.
std::string line_safe(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return text;
}

void trace_values(const char* id, const std::vector<std::string>& values) {
  if (!debug_on(3)) return;
  for (const std::string& v : values) WRITE_LOG_AT("t", id, "Counter : %s", v.c_str());
}

// Leading unsigned numbers of a text, at most max of them.
std::vector<uint64_t> leading_numbers(const std::string& text, size_t max) {
  std::vector<uint64_t> out;
  for (const std::string& f : counter_fields(text)) {
    int64_t v = 0;
    if (out.size() == max || !counter_number(f, &v)) break;
    out.push_back(static_cast<uint64_t>(v));
  }
  return out;
}

// The first value of a pool's or group's record, "CPU usage %", is a raw fraction of its base,
// which the getter reads after the listed counters: the percentage is 100 × value ÷ base,
// truncated, and no data (-1) when either was not read or the base is not above 0.
std::string cpu_percent(const std::vector<std::string>& values, size_t base_at) {
  int64_t usage = -1;
  int64_t base = 0;
  if (values.size() <= base_at || !counter_number(values[0], &usage) ||
      !counter_number(values[base_at], &base) || usage < 0 || base <= 0) {
    return "-1";
  }
  return std::to_string(static_cast<int64_t>(100.0L * static_cast<long double>(usage) /
                                             static_cast<long double>(base)));
}

// Codes 24 and 25: one row per instance, the name unquoted.
struct InstanceTable {
  const char* what;  // "Resouce Pool" or "Workload Group"
  const char* id;
  const char* trace_id;
  const char* trace_text;
  const char* name_text;
  const Shape* shapes;
  size_t count;
};

int instance_rows(const InstanceTable& t, char* (*get)()) {
  unsigned long failures = ntreg_read_failures();
  GetterText text(get());
  if (debug_on(3)) WRITE_LOG_AT("t", t.trace_id, "%s%s", t.trace_text, text.c_str());
  // The server always has its internal and default pools and groups: counters that could not
  // be read are a failure, never "none"; the no-data row stays for counters the data lack.
  if (text.empty() && ntreg_read_failures() != failures) {
    WRITE_LOG_AT("e", t.id,
                 "Could not get the %s metrics.  Performance counters may not be enabled "
                 "correctly: they could not be read",
                 t.what);
    return -1;
  }
  if (text.empty()) {
    WRITE_LOG_AT("e", t.id,
                 "Could not get the %s metrics.  Performance counters may not be enabled correctly",
                 t.what);
    put_row("->nodata" + repeated("\t-1", t.count) + "\n");
    return 0;
  }
  std::string rows;
  for (const CounterRecord& r : counter_records(text.str())) {
    if (debug_on(3)) WRITE_LOG_AT("t", "wkg0004", t.name_text, r.name.c_str());
    trace_values("wkg0004", r.values);
    std::vector<std::string> values = r.values;
    if (!values.empty()) values[0] = cpu_percent(r.values, t.count);
    bool complete = false;
    rows += "->" + line_safe(r.name) + shaped_fields(values, t.shapes, t.count, &complete) + "\n";
    if (!complete) {
      WRITE_LOG_AT("w", t.id, "%s '%s': %zu values where %zu are listed; written as -1", t.what,
                   r.name.c_str(), r.values.size(), t.count);
    }
  }
  put_row(rows);
  return 0;
}

}  // namespace

int counter_index_file(const char* failure_id, const char* trace_id) {
  int rc = ntreg_command("-cintmptlfl", "default", nullptr);
  if (debug_on(3)) WRITE_LOG_AT("t", trace_id, "Returned from ntreg_command(): %d", rc);
  if (rc != 0) {
    WRITE_LOG_AT("e", failure_id, "Failure during creation of perflib counter index file; rc = %d",
                 rc);
  }
  return rc;
}

namespace {

// Codes 15, 16 and 30: the title file and the getter's text; 0, or the result (1 or 2) after
// the request's failure row.
int single_object_text(const char* getter, char* (*get)(), const std::string& failure_row,
                       GetterText* text) {
  if (counter_index_file("ersv106", "ersv104") != 0) {
    put_row(failure_row);
    return 1;
  }
  text->reset(get());
  if (debug_on(4)) WRITE_LOG_AT("t", "mss0122", "%s returns \"%s\"", getter, text->c_str());
  if (text->missing()) {
    WRITE_LOG_AT("wl", "mss0121", "%s() failure; no data from the registry", getter);
    put_row(failure_row);
    return 2;
  }
  return 0;
}

}  // namespace

int qsql_buffer_cache(int, char**) {
  const char* failure = "->-1\t-1\t-1\t-1\n";
  GetterText text(nullptr);
  int rc =
      single_object_text("ntreg_get_buffer_cache", ntreg_get_buffer_cache_counters, failure, &text);
  if (rc != 0) return rc;
  std::vector<uint64_t> v = leading_numbers(text.str(), 3);
  if (v.size() < 2) {
    WRITE_LOG_AT("wl", "mss0121", "ntreg_get_buffer_cache() gave %zu of 3 values: \"%s\"", v.size(),
                 text.c_str());
    put_row(failure);
    return 2;
  }
  // Current servers' buffer manager has no free pages: the getter's third value is the memory
  // manager's free memory in KB, 8 KB a page. The getter keeps each value in its place, -1
  // (no data) for a counter the server lacks: the others still stand.
  constexpr uint64_t kNone = static_cast<uint64_t>(-1);
  std::string free_pages = v.size() == 3 && v[2] != kNone ? std::to_string(v[2] / 8) : "-1";
  if (debug_on(3)) {
    WRITE_LOG_AT("t", "mss0557",
                 "Perfmon values - Cache hit ratio '%lu'; Cache hit ratio base '%lu'; Num free "
                 "buffers '%s'",
                 static_cast<unsigned long>(v[0]), static_cast<unsigned long>(v[1]),
                 free_pages.c_str());
  }
  // A base of 0, or a ratio or base the server lacks, has no ratio: -1 says so, and the free
  // pages still count.
  std::string ratio = "-1";
  if (v[0] != kNone && v[1] != kNone && v[1] != 0) {
    double r = static_cast<double>(v[0]) / static_cast<double>(v[1]) * 100 * 100;
    ratio = std::to_string(static_cast<int64_t>(r));
  }
  put_row("->0\t" + ratio + "\t0\t" + free_pages + "\n");
  return 0;
}

int qsql_general_stats(int, char**) {
  GetterText text(nullptr);
  // A count not read is no data (-1), never a count of 0 from which a rate would be taken, and
  // an answer all the same (the line before says why it was not read): the server statistics
  // built on it keep their other figures, as they do with failed jobs not read.
  if (single_object_text("ntreg_get_gen_stat", ntreg_get_logouts_counter, "->-1\n", &text) != 0)
    return 0;
  std::vector<uint64_t> v = leading_numbers(text.str(), 1);
  std::string logouts = v.empty() ? "-1" : std::to_string(v[0]);
  if (debug_on(3))
    WRITE_LOG_AT("t", "mss0557", "Perfmon values - Logouts per sec '%s'", logouts.c_str());
  put_row("->" + logouts + "\n");
  return 0;
}

int qsql_lock_counters(int, char**) {
  if (counter_index_file("ersv106", "ersv104") != 0) return 1;
  char** names = ntreg_get_lock_instances();
  if (names == nullptr) {
    WRITE_LOG_AT("e", "mss0123",
                 "Could not get the Lock Instance names.  Performance counters may not be enabled "
                 "correctly");
    return -1;
  }
  int result = 0;
  if (names[0] == nullptr) {
    WRITE_LOG_AT("e", "mss0505", "MS SQL Server not running");
    result = -1;
  }
  for (char** n = names; *n != nullptr; ++n) {
    // An instance without a name cannot be asked for, nor named in its row.
    if (strcmp(*n, "_Total") == 0 || **n == '\0') continue;
    // A lock type of the list whose counters could not be read keeps its row, each figure -1,
    // and the line below names it.
    GetterText text(ntreg_lock_counters_text(*n));
    std::vector<std::string> values = counter_fields(text.str());
    std::string name = row_text(*n);
    std::string fields;
    int64_t v[6] = {-1, -1, -1, -1, -1, -1};
    bool complete = values.size() >= 4;
    for (size_t i = 0; i < 6 && i < values.size(); ++i)
      if (!counter_number(values[i], &v[i]) && i < 4) complete = false;
    // The four count since the server's start. The average wait's base (the requests that
    // waited, a small share of all requests) and its milliseconds come whole behind the name:
    // the average the table shows is their quotient, so both are -1 when either was not read.
    // They stand where the requests and the wait time stood, so that a collection file of
    // its own that an instance keeps from before still divides the wait time by the waits.
    if (v[4] < 0 || v[5] < 0) v[4] = v[5] = -1;
    std::string whole = "\t" + std::to_string(v[5]) + "\t" + std::to_string(v[4]);
    if (complete) {
      for (int i = 0; i < 4; ++i)
        fields.append("\t").append(std::to_string(cumulative_count(v[i])));
    } else if (text.empty()) {
      WRITE_LOG_AT("w", "mss9559",
                   "Lock instance '%s': its counters could not be read; written as -1", *n);
      fields = repeated("\t-1", 4);
    } else {
      WRITE_LOG_AT("w", "mss9559",
                   "Lock instance '%s': \"%s\" has not its four values; written as -1", *n,
                   text.c_str());
      fields = repeated("\t-1", 4);
    }
    if (debug_on(3)) {
      WRITE_LOG_AT("t", "mss9559",
                   "Perfmon values - Lock Requests/sec '%lu'; Lock Timeous/sec '%lu'; Lock Wait "
                   "Time (ms) '%lu'; # of Deadlocks/sec '%lu'; Average wait time %lu",
                   static_cast<unsigned long>(v[0]), static_cast<unsigned long>(v[1]),
                   static_cast<unsigned long>(v[2]), static_cast<unsigned long>(v[3]),
                   static_cast<unsigned long>(v[4]));
    }
    std::string row = "->\"";
    row.append(name).append("\"").append(fields).append("\t\"").append(name).append("\"");
    put_row(row + whole + "\n");
  }
  for (char** n = names; *n != nullptr; ++n) mem_free(*n, __FILE__, __LINE__, "lock instance");
  mem_free(names, __FILE__, __LINE__, "lock instances");
  return result;
}

int qsql_lock_escalations(int) {
  if (counter_index_file("ersv106", "ersv104") != 0) return 1;
  GetterText text(ntreg_get_lock_escalations_counter());
  if (debug_on(3)) WRITE_LOG_AT("t", "mss9557", "Processing Lock Escalations - '%s'", text.c_str());
  if (text.missing()) {
    WRITE_LOG_AT("e", "mss0123",
                 "Could not get the Lock Escalations per Second.  Performance counters may not be "
                 "enabled correctly");
    return -1;
  }
  // A count since the server's start; a text that is not one number goes as it came.
  std::vector<std::string> values = counter_fields(text.str());
  int64_t v = 0;
  bool one_number = values.size() == 1 && counter_number(values[0], &v);
  put_row("->" + (one_number ? shaped_value(v, Shape::count) : text.str()) + "\n");
  return 0;
}

int qsql_memory_usage(int) {
  constexpr size_t count = sizeof kMemory / sizeof kMemory[0];
  if (counter_index_file("ersv106", "ersv104") != 0) return 1;
  GetterText text(ntreg_get_memory_counters());
  if (debug_on(3)) WRITE_LOG_AT("t", "mss9557", "Processing Memory Usage - '%s'", text.c_str());
  // The no-data row has the data row's fields, each -1: a reader takes them by position.
  const std::string no_data = "->-1" + repeated("\t-1", count - 1) + "\n";
  if (text.missing()) {
    WRITE_LOG_AT("e", "mss0123",
                 "Could not get the Memory Usage metrics.  Performance counters may not be "
                 "enabled correctly");
    put_row(no_data);
    return 0;
  }
  std::vector<std::string> values = counter_fields(text.str());
  trace_values("pol0004", values);
  bool complete = false;
  std::string fields = shaped_fields(values, kMemory, count, &complete);
  if (!complete) {
    WRITE_LOG_AT("w", "mss0123", "Memory Usage: %zu values where %zu are listed; no-data row",
                 values.size(), count);
    put_row(no_data);
    return 0;
  }
  put_row("->" + fields.substr(1) + "\n");
  return 0;
}

int qsql_resource_pools(int) {
  if (counter_index_file("ersv106", "ersv104") != 0) return 1;
  return instance_rows({"Resouce Pool", "mss0123", "mss9557", "Processing Resource Poll - ",
                        "Pool Name from results : %s", kPools, sizeof kPools / sizeof kPools[0]},
                       ntreg_get_resource_pool_counters);
}

int qsql_workload_groups(int) {
  if (counter_index_file("wkg0106", "wkg0104") != 0) return 1;
  return instance_rows(
      {"Workload Group", "wkg0123", "wkg9557", "Processing Workload Group - ",
       "Work Group Name from results : %s", kGroups, sizeof kGroups / sizeof kGroups[0]},
      ntreg_get_workload_group_counters);
}

int qsql_job_stats(int) {
  if (counter_index_file("jobs106", "jobs104") != 0) return 1;
  GetterText text(ntreg_get_job_counters());
  if (debug_on(3)) WRITE_LOG_AT("t", "jobs9557", "Processing Job Statistics - %s", text.c_str());
  if (text.empty()) {
    // The server's counter view never holds the Agent's counters, so this is every sample's
    // answer there: said once per process, as the reader names the missing object once.
    static bool said = false;
    if (!said) {
      WRITE_LOG_AT("e", "jobs0123",
                   "Could not get the Job Statistics metrics.  Performance counters may not be "
                   "enabled correctly");
      said = true;
    }
    // The data row's five counters, each without data: a reader takes them by position, and
    // a word in the first would read as 0 active jobs.
    put_row("->-1\t-1\t-1\t-1\t-1\n");
    return 0;
  }
  // A counter the server does not have is written without data, not as the reader's figure.
  std::string values = text.str();
  if (values.rfind("->", 0) == 0) values.erase(0, 2);
  std::string row = "->";
  for (const std::string& field : counter_fields(values)) {
    int64_t v = 0;
    row += (row.size() > 2 ? "\t" : "") + (counter_number(field, &v) ? std::to_string(v) : field);
  }
  put_row(row + "\n");
  return 0;
}

int qsql_batch_stats() {
  const std::string failure = "->-1" + repeated("\t-1", kBatchValues - 1) + "\n";
  GetterText text(nullptr);
  int rc = single_object_text("ntreg_get_batch_stat", ntreg_get_batch_counters, failure, &text);
  if (rc != 0) return rc;
  std::vector<std::string> values = counter_fields(text.str());
  bool complete = false;
  std::string fields = shaped_fields(values, kBatch, kBatchValues, &complete);
  if (!complete) {
    WRITE_LOG_AT("w", "mss0121", "ntreg_get_batch_stat() gave %zu of %zu values: \"%s\"",
                 values.size(), kBatchValues, text.c_str());
  }
  if (debug_on(3)) {
    WRITE_LOG_AT(
        "t", "mss0557",
        "Perfmon values - Batch requests per sec '%s'; Auto-param Attempts per sec '%s'; "
        "Failed auto-params per sec '%s'; Safe auto-params per sec '%s'; Unsafe "
        "auto-params per sec '%s' SQL compilations per sec '%s'; SQL attention rate "
        "'%s'; SQL Re-Compilations/sec '%s'; Forced Parameterizations/sec '%s'; ",
        values.size() > 0 ? values[0].c_str() : "", values.size() > 1 ? values[1].c_str() : "",
        values.size() > 2 ? values[2].c_str() : "", values.size() > 3 ? values[3].c_str() : "",
        values.size() > 4 ? values[4].c_str() : "", values.size() > 5 ? values[5].c_str() : "",
        values.size() > 6 ? values[6].c_str() : "", values.size() > 7 ? values[7].c_str() : "",
        values.size() > 8 ? values[8].c_str() : "");
  }
  put_row("->" + fields.substr(1) + "\n");
  return 0;
}

}  // namespace sqlreq
