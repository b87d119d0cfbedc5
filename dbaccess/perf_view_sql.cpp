// Running the counter view's statements through the ODBC layer.
#include "perf_view_sql.h"

#include <cstdlib>
#include <iterator>
#include <set>
#include <utility>

#include "dbx_internal.h"
#include "jsvutil.h"

namespace {

dbx* host_dbx = nullptr;

// A name as the view pads it: trailing blanks would become part of its key.
std::string name_of(const row_data& v) {
  if (v.isNull || v.value == nullptr) return "";
  std::string s(v.value);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

int64_t number_of(const row_data& v) {
  return v.isNull || v.value == nullptr ? 0 : strtoll(v.value, nullptr, 10);
}

bool set(const char* text) { return text != nullptr && *text != '\0'; }

// The reader's own connection, opened as the collector opens one: the settings' server id
// (for a named instance after COLL_CLUSTERSERVER and a backslash), logon and password.
class OwnConnection {
 public:
  dbx* Get() {
    if (d_ == nullptr) {
      if (!set(env_vars.serverid) || !set(env_vars.logon)) {
        WRITE_LOG_AT("e", "xxx0000",
                     "No server id or logon id for SQL Server's performance counters");
        return nullptr;
      }
      dbx_login_set(login_.user, env_vars.logon);
      dbx_login_set(login_.password, set(env_vars.password) ? env_vars.password : "");
      if (atoi(dbaccess::setting("JSV_NAMED_INSTANCE").c_str()) != 0) {
        std::string server = dbaccess::setting("COLL_CLUSTERSERVER") + "\\" + env_vars.serverid;
        dbx_login_set(login_.server, server.c_str());
      } else {
        dbx_login_set(login_.server, env_vars.serverid);
      }
      d_ = init_dbx_env(&login_);
      if (d_ == nullptr) return nullptr;
    }
    return connect_to_server(d_) == 0 ? d_ : nullptr;
  }
  // After a failed statement the next one connects afresh.
  void Renew() {
    if (d_ != nullptr) clean_up_dbx(d_, 0);
  }
  bool owns(const dbx* d) const { return d == d_; }

 private:
  dbx_login login_{};  // the dbx points into it for its whole life
  dbx* d_ = nullptr;
};

OwnConnection own;

}  // namespace

namespace {

// A name as a literal of the statement: N'...' with its quotes doubled.
std::string literal(const std::string& text) {
  std::string out = "N'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// One form of the view's statements: what it selects, the condition every slice keeps, and
// the two columns that order the rows and say where the next slice begins.
struct SliceForm {
  const char* select;  // the statement up to its FROM, without TOP
  bool distinct;
  std::string condition;  // "" for none
  const char* first_key;
  const char* second_key;
  std::string PerfViewRow::*first_value;
  std::string PerfViewRow::*second_value;
};

constexpr char kFrom[] = " FROM sys.dm_os_performance_counters";

// The statement of the slice from the given row on (none: the first slice).
std::string slice_statement(const SliceForm& f, const PerfViewRow* after) {
  std::string sql = std::string("SELECT ") + (f.distinct ? "DISTINCT " : "") + "TOP (" +
                    std::to_string(DB_MAX_ROWS) + ") " + f.select + kFrom;
  std::string where = f.condition;
  if (after != nullptr) {
    // Trailing blanks do not count in the server's comparisons, so the trimmed names find
    // the padded ones; a NULL instance was read as "" and sorts before every name. The slice
    // begins at the last row read, not after it: where the view compares names without regard
    // to case, a database whose name differs from that row's only in case sorts beside it, and
    // "after" would pass it over.
    std::string first = literal(after->*f.first_value);
    std::string next = std::string("(") + f.first_key + " > " + first + " OR (" + f.first_key +
                       " = " + first + " AND " + f.second_key + " >= " +
                       literal(after->*f.second_value) + "))";
    where = where.empty() ? next : where + " AND " + next;
  }
  if (!where.empty()) sql += " WHERE " + where;
  return sql + " ORDER BY " + f.first_key + ", " + f.second_key;
}

// Runs one statement and appends its rows (two columns: names only); the number of rows, or
// -1 when it failed. The host's own results on its connection are left as they were.
int run_statement(const std::string& sql, std::vector<PerfViewRow>* rows) {
  dbx* d = host_dbx != nullptr ? host_dbx : own.Get();
  if (d == nullptr) return -1;
  db_data* saved = d->current;
  int rc = DoSQL(d, sql.c_str());
  db_data* ours = nullptr;
  if (rc == 0) {
    rc = process_row_results(d, nullptr, sql.c_str());
    ours = d->current;
  }
  bool ok = rc == 0 && ours != nullptr && ours->colcount >= 2;
  bool whole = ok && ours->colcount >= 5;
  int count = 0;
  for (int r = 0; ok && r < ours->rowsUsed; ++r) {
    const row_data* row = ours->rows[r];
    if (row == nullptr) continue;
    PerfViewRow v{name_of(row[0]), name_of(row[1]), "", 0, 0};
    if (whole) {
      v.instance = name_of(row[2]);
      v.value = number_of(row[3]);
      v.type = static_cast<uint32_t>(number_of(row[4]));
    }
    rows->push_back(std::move(v));
    ++count;
  }
  if (!ok && rc != 0) {
    // Said with the server's own words: a view refused to the login (VIEW SERVER STATE) is
    // told apart from a counter index that could not be made.
    WRITE_LOG_AT("e", "xxx0000", "Performance counter view could not be read (%s): '%.60s'",
                 dbx_server_said(d).c_str(), sql.c_str());
  }
  if (ours != nullptr) {
    d->current = ours;
    freeDBresults(&d, 'a');
  }
  d->current = saved;
  if (!ok && own.owns(d)) own.Renew();
  return ok ? count : -1;
}

// Every slice of a form; false when one failed. A slice short of the cap is the last. A slice
// begins with the rows that compare equal to the last one of the slice before, which were read
// then: they are left out. A whole slice of such rows (a server that ignores the condition)
// ends the reading rather than ask for the same rows again.
bool read_slices(const SliceForm& f, std::vector<PerfViewRow>* rows) {
  using Key = std::pair<std::string, std::string>;
  auto key_of = [&f](const PerfViewRow& r) { return Key(r.*f.first_value, r.*f.second_value); };
  std::vector<PerfViewRow> got;
  std::set<Key> before;  // the keys of the slice before
  PerfViewRow last;
  bool first = true;
  for (;;) {
    size_t start = got.size();
    int n = run_statement(slice_statement(f, first ? nullptr : &last), &got);
    if (n < 0) return false;
    if (n == 0) break;
    PerfViewRow end = got.back();
    std::set<Key> keys;
    size_t kept = start;
    for (size_t i = start; i < got.size(); ++i) {
      Key key = key_of(got[i]);
      bool again = before.count(key) != 0;
      keys.insert(std::move(key));
      if (again) continue;
      if (kept != i) got[kept] = std::move(got[i]);
      ++kept;
    }
    got.resize(kept);
    if (n < DB_MAX_ROWS) break;
    if (kept == start) {
      WRITE_LOG_AT("w", "xxx0000",
                   "Performance counter view: the slice after '%s' '%s' gave the same rows "
                   "again; reading ends there",
                   (last.*f.first_value).c_str(), (last.*f.second_value).c_str());
      break;
    }
    before = std::move(keys);
    last = std::move(end);
    first = false;
  }
  rows->insert(rows->end(), std::make_move_iterator(got.begin()),
               std::make_move_iterator(got.end()));
  return true;
}

}  // namespace

bool read_perf_view_names(std::vector<PerfViewRow>* rows) {
  return read_slices({"object_name, counter_name", true, "", "object_name", "counter_name",
                      &PerfViewRow::object, &PerfViewRow::counter},
                     rows);
}

bool read_perf_view_object(const std::string& object, std::vector<PerfViewRow>* rows) {
  return read_slices({"object_name, counter_name, instance_name, cntr_value, cntr_type", false,
                      "object_name = " + literal(object), "counter_name", "instance_name",
                      &PerfViewRow::counter, &PerfViewRow::instance},
                     rows);
}

void ntreg_use_dbx(dbx* d) { host_dbx = d; }
