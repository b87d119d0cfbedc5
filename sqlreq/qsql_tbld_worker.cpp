// The table-detail worker: started once per process by the first request that finds a
// schedule, it waits for each run, collects a pass into its working file and moves that file
// onto the previous-pass file under the mutex. It is never stopped, so everything it touches
// lives until the process ends: its state is trivially destructible and its mutex is never
// freed.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "host_locale.h"
#include "jmbutil.h"
#include "qsql_tbld.h"
#include "qsql_tbld_pass.h"

namespace sqlreq {

void tbld_sleep_step();

namespace {

struct WorkerState {
  std::atomic<bool> started{false};
  std::timed_mutex* mutex = nullptr;
  Schedule schedule;
  // Set while no schedule is configured and when request 13 runs a pass itself.
  bool synchronous = true;
  // The status word of the worker's own connection (2 once its link broke): the layer marks it
  // for the statements of the worker's thread only, and the request thread's word for the
  // requests' connection, so that neither connection's break hides or feigns the other's.
  int link_status = 0;
};
WorkerState g_worker;

bool setting_set(const char* name) {
  char* value = get_env(name, 0, nullptr);
  bool set = value != nullptr;
  MEM_FREE(value);
  return set;
}

bool long_lived_wanted() {
  char* value = get_env("COLL_LONG_LIVE_CONNECT", 0, nullptr);
  bool wanted = value != nullptr && strcmp(value, "true") == 0;
  MEM_FREE(value);
  return wanted;
}

// A connection made anew has a sound link, whatever the previous one's was.
int connect_worker(dbx** connection) {
  int rc = tbld_connect(env_vars.serverid, env_vars.logon, env_vars.password, connection);
  if (rc == 0) g_worker.link_status = 0;
  return rc;
}

void wait_for_run() {
  long w = next_run(g_worker.schedule);
  for (long elapsed = 0; elapsed <= w; elapsed += 60) {
    if (debug_on(3)) {
      WRITE_LOG_AT("wl", "jsvtbld002", "jsvqtbld collection thread is sleeping since [%d]/[%d]",
                   static_cast<int>(elapsed), static_cast<int>(w));
    }
    tbld_sleep_step();
  }
}

void move_working_file(const std::string& temp, const std::string& prev) {
  g_worker.mutex->lock();
  if (rename(temp.c_str(), prev.c_str()) == 0) {
    WRITE_LOG_AT("t", "jsvtbld004", "Rename operation complited");
  } else {
    WRITE_LOG_AT("t", "jsvtbld004", "Rename operation failed [%d] error [%d]", -1, errno);
  }
  g_worker.mutex->unlock();
}

// The pass's databases into its file. A kept connection may have broken while the worker
// slept: when its first statement fails it is made anew once and the pass run on the new one.
TableDetailPass collect(FILE* f, dbx** connection, int* rc) {
  bool kept = *connection != nullptr;
  if (kept && g_worker.link_status == 2) {
    WRITE_LOG_AT("w", "jsvtbld0526", "Table detail connection lost: connecting anew");
    tbld_release(connection);
    kept = false;
  }
  *rc = kept ? 0 : connect_worker(connection);
  TableDetailPass pass(f, true, *connection);
  if (*rc != 0 || pass.Run() || !kept) return pass;
  WRITE_LOG_AT("w", "jsvtbld0526",
               "Table detail connection failed its first statement: connecting anew");
  tbld_release(connection);
  *rc = connect_worker(connection);
  pass = TableDetailPass(f, true, *connection);
  if (*rc == 0) pass.Run();
  return pass;
}

// One pass of the worker into its working file; -1 when the file cannot be made.
int worker_pass(dbx** kept) {
  std::string temp = tbld_file("_TBLD_TEMP");
  std::string prev = tbld_file("_TBLD_PREV");
  FILE* f = temp.empty() || !tbld_directory_ok(temp) ? nullptr : tbld_create_file(temp);
  if (f == nullptr) {
    WRITE_LOG_AT("wl", "jsvtbld002", "Could not open temp file for table detail");
    return -1;
  }
  const int zeros[TBLD_HISTOGRAM] = {};
  fputs(counts_line(0, zeros).c_str(), f);
  bool long_lived = long_lived_wanted();
  dbx* own = nullptr;
  dbx** connection = long_lived ? kept : &own;
  int rc = 0;
  TableDetailPass pass = collect(f, connection, &rc);
  if (rc != 0) WRITE_LOG_AT("wl", "jsvtbld0525", "Could not connect to MS SQL Server");
  if (long_lived && *connection != nullptr) {
    freeDBresults(connection, 'y');
  } else {
    tbld_release(connection);
  }
  // A pass that a failed connect or a broken link ended is no answer: the previous pass stays
  // what requests 13 and 99 read until the next one, rather than the no-data row or the
  // databases before the break standing for the server until then.
  if (rc != 0 || !pass.whole()) {
    fclose(f);
    remove(temp.c_str());
    WRITE_LOG_AT("e", "jsvtbld005", "Table detail pass %s: the previous pass stays",
                 rc != 0 ? "not made, no connection to the server" : "ended short by the server");
    return 0;
  }
  if (pass.total() == 0) fprintf(f, "000 %s", tbld_no_data_row().c_str());
  fseek(f, 0, SEEK_SET);
  fputs(counts_line(pass.total(), pass.histogram()).c_str(), f);
  // A pass that is not in its file whole (a full disk) would replace a good one with rows cut
  // in the middle: it goes, and the previous pass stays what requests 13 and 99 read.
  if (close_written_file(f, temp, pass.write_error()) != 0) {
    remove(temp.c_str());
    WRITE_LOG_AT("e", "jsvtbld004", "Table detail pass not written whole: the previous pass stays");
    return 0;
  }
  move_working_file(temp, prev);
  return 0;
}

void worker_main() {
  // A thread of the library's own: its figures in the C form as the calls' are.
  jlocal::CNumbers numbers;
  dbx_use_thread_status_word(&g_worker.link_status);
  // The worker's long-lived connection, kept between passes.
  dbx* kept = nullptr;
  for (;;) {
    wait_for_run();
    if (worker_pass(&kept) != 0) return;
  }
}

// Request 13 without a worker: one pass into the request's output file; 0, or the connect
// result, a failure as for every other request.
int synchronous_pass() {
  RequestState& s = state();
  bool shared = s.long_lived && s.connection != nullptr;
  dbx* own = nullptr;
  dbx* d = shared ? s.connection : nullptr;
  int rc = shared ? 0 : tbld_connect(env_vars.serverid, env_vars.logon, env_vars.password, &own);
  if (!shared && rc == 0) d = own;
  TableDetailPass pass(s.out, false, d);
  if (d == nullptr) {
    WRITE_LOG_AT("wl", "jsvtbld0525", "Could not connect to MS SQL Server");
  } else {
    pass.Run();
    // A pass the server did not answer to its end (a broken link) is a failure, never the
    // databases before the break standing for the server.
    if (!pass.whole()) rc = -1;
  }
  if (pass.total() == 0) fputs(tbld_no_data_row().c_str(), s.out);
  if (shared) {
    freeDBresults(&s.connection, 'y');
  } else {
    tbld_release(&own);
  }
  return rc;
}

}  // namespace

bool table_detail_worker_started() { return g_worker.started.load(); }
std::timed_mutex* table_detail_mutex() { return g_worker.mutex; }

int tbld_connect(const char* server, const char* logon, const char* password, dbx** connection) {
  // The connection points into its record: the record goes with it in tbld_release.
  auto* login = new dbx_login{};
  std::string name = detail::server_text(server);
  dbx_login_set(login->user, logon != nullptr ? logon : "");
  dbx_login_set(login->password, password != nullptr ? password : "");
  dbx_login_set(login->server, name.c_str());
  *connection = init_dbx_env(login);
  if (*connection == nullptr) {
    delete login;
    return 1;
  }
  if (connect_to_server(*connection) != 0) {
    tbld_release(connection);
    return 2;
  }
  if (debug_on(2)) {
    const char* version = (*connection)->uDB1.psVersion;
    WRITE_LOG_AT("t", "mss0805", "database version: %s", version != nullptr ? version : "");
  }
  return 0;
}

void tbld_release(dbx** connection) {
  if (*connection == nullptr) return;
  dbx_login* login = (*connection)->dist;
  clean_up_dbx(*connection, 0);
  if (*connection != nullptr) freeDBresults(connection, 'x');
  *connection = nullptr;
  if (login != nullptr) {
    volatile char* p = login->password;
    for (size_t i = 0; i < sizeof login->password; ++i) p[i] = 0;
    delete login;
  }
}

int start_table_detail_worker() {
  if (g_worker.started.load() || setting_set("COLL_DISABLE_CURSORS")) return 0;
  Schedule schedule = choose_schedule(read_schedule_settings());
  if (schedule.kind == ScheduleKind::none) {
    g_worker.synchronous = true;
    return 0;
  }
  g_worker.synchronous = false;
  g_worker.schedule = schedule;
  if (verbose_switch) {
    WRITE_LOG_AT("t", "jsvtbld000",
                 "Before spawn qsql_jsvtbldata_threaded() and Sheduing criteria frequency_cnt [%d]",
                 schedule.value);
  }
  g_worker.mutex = new (std::nothrow) std::timed_mutex;
  if (g_worker.mutex == nullptr) return -1;
  try {
    std::thread(qsql_jsvtbldata_threaded, nullptr).detach();
  } catch (const std::system_error& e) {
    WRITE_LOG_AT("e", "jsvtbld001", "Table detail thread not started: %s", e.what());
    delete g_worker.mutex;
    g_worker.mutex = nullptr;
    return -1;
  }
  g_worker.started = true;
  if (verbose_switch) WRITE_LOG_AT("t", "jsvtbld001", "After spawn qsql_jsvtbldata_threaded");
  return 0;
}

int qsql_jsvtbldata_threaded(void*) {
  if (g_worker.synchronous) return synchronous_pass();
  worker_main();
  return -1;
}

int qsql_table_detail(int, char**) {
  if (g_worker.started.load()) return qsql_tbld_read_prev();
  g_worker.synchronous = true;
  return qsql_jsvtbldata_threaded(nullptr);
}

}  // namespace sqlreq
