// Running the counter view's statements through the ODBC layer.
#include "perf_view_sql.h"

#include <cstdlib>

#include "dbx_internal.h"
#include "jsvutil.h"

const char kPerfViewStatement[] =
    "SELECT object_name, counter_name, instance_name, cntr_value, cntr_type FROM "
    "sys.dm_os_performance_counters";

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

std::string perf_view_object_statement(const std::string& object) {
  std::string sql = std::string(kPerfViewStatement) + " WHERE object_name = N'";
  for (char c : object) {
    sql += c;
    if (c == '\'') sql += '\'';
  }
  return sql + "'";
}

bool run_perf_view_statement(const std::string& sql, std::vector<PerfViewRow>* rows) {
  dbx* d = host_dbx != nullptr ? host_dbx : own.Get();
  if (d == nullptr) return false;
  db_data* saved = d->current;
  int rc = DoSQL(d, sql.c_str());
  db_data* ours = nullptr;
  if (rc == 0) {
    rc = process_row_results(d, nullptr, sql.c_str());
    ours = d->current;
  }
  bool ok = rc == 0 && ours != nullptr && ours->colcount >= 5;
  for (int r = 0; ok && r < ours->rowsUsed; ++r) {
    const row_data* row = ours->rows[r];
    rows->push_back({name_of(row[0]), name_of(row[1]), name_of(row[2]), number_of(row[3]),
                     static_cast<uint32_t>(number_of(row[4]))});
  }
  if (ours != nullptr) {
    d->current = ours;
    freeDBresults(&d, 'a');
  }
  d->current = saved;
  if (!ok && own.owns(d)) own.Renew();
  return ok;
}

void ntreg_use_dbx(dbx* d) { host_dbx = d; }
