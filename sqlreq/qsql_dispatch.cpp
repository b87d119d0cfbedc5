// The dispatch table: each request code with its handler and the words it is given.
#include "jmbutil.h"
#include "qsql_dbdev.h"
#include "qsql_counters.h"
#include "qsql_tbld.h"
#include "qsql_query.h"
#include "sqlreq.h"

namespace sqlreq {

namespace {

// How a handler takes the word list.
enum class Form {
  words_after_code,   // handler(argc - 1, words from the second on)
  words_after_two,    // handler(argc - 2, words from the third on)
  count_only,         // handler(argc - 1)
  none,               // handler()
  whole_list,         // handler(argc, whole word list)
  setup_only,         // no handler: the set-up's result stands
  keeps_result,       // handler(), and the set-up's result stands
};

// The word count of handlers called as handler(argc - 1).
int counted() { return state().argc > 1 ? state().argc - 1 : 0; }

using WordsHandler = int (*)(int, char**);
using PlainHandler = int (*)();

struct Entry {
  int code;
  const char* name;
  Form form;
  WordsHandler words;
  PlainHandler plain;
};

constexpr Entry kTable[] = {
    {1, "qsql_space", Form::words_after_two, qsql_space, nullptr},
    {2, "qsql_rpc", Form::words_after_code, qsql_rpc, nullptr},
    {3, "qsql_statements", Form::words_after_code, qsql_statements, nullptr},
    {4, "qsql_lock_detail", Form::words_after_code, qsql_lock_detail, nullptr},
    {6, "qsql_database_detail", Form::words_after_code, qsql_database_detail, nullptr},
    {7, "qsql_device_detail", Form::words_after_code, qsql_device_detail, nullptr},
    {8, "qsql_proccache", Form::words_after_code, qsql_proccache, nullptr},
    {9, "qsql_lrustats", Form::words_after_code, qsql_lrustats, nullptr},
    {10, "qsql_netstats", Form::words_after_code, qsql_netstats, nullptr},
    {11, "qsql_logons", Form::words_after_code, qsql_logons, nullptr},
    {12, "qsql_failed_jobs", Form::words_after_code, qsql_failed_jobs, nullptr},
    {13, "qsql_tbld_read_prev", Form::words_after_code, qsql_table_detail, nullptr},
    {14, "qsql_job_detail", Form::words_after_code, qsql_job_detail, nullptr},
    {15, "qsql_buffer_cache", Form::words_after_code, qsql_buffer_cache, nullptr},
    {16, "qsql_general_stats", Form::words_after_code, qsql_general_stats, nullptr},
    {17, "qsql_lock_counters", Form::words_after_code, qsql_lock_counters, nullptr},
    {18, "qsql_lock_escalations", Form::count_only, nullptr,
     [] { return qsql_lock_escalations(counted()); }},
    {19, "qsql_replication_latency", Form::words_after_code, qsql_replication_latency,
     nullptr},
    {20, "qsql_locked_tables", Form::words_after_code, qsql_locked_tables, nullptr},
    {21, "qsql_server_version", Form::words_after_code, qsql_server_version, nullptr},
    {22, "qsql_memory_usage", Form::count_only, nullptr,
     [] { return qsql_memory_usage(counted()); }},
    {23, "qsql_mirroring", Form::count_only, nullptr,
     [] { return qsql_mirroring(counted()); }},
    {24, "qsql_resource_pools", Form::count_only, nullptr,
     [] { return qsql_resource_pools(counted()); }},
    {25, "qsql_workload_groups", Form::count_only, nullptr,
     [] { return qsql_workload_groups(counted()); }},
    {26, "qsql_job_stats", Form::count_only, nullptr,
     [] { return qsql_job_stats(counted()); }},
    {27, "qsql_logship_errors", Form::count_only, nullptr,
     [] { return qsql_logship_errors(counted()); }},
    {28, "qsql_logship_jobs", Form::count_only, nullptr,
     [] { return qsql_logship_jobs(counted()); }},
    {29, "qsql_logship_databases", Form::count_only, nullptr,
     [] { return qsql_logship_databases(counted()); }},
    {30, "qsql_batch_stats", Form::none, nullptr, qsql_batch_stats},
    {31, "qsql_remote_servers", Form::none, nullptr, qsql_remote_servers},
    {98, "qsql_tbld_sync", Form::words_after_code, qsql_tbld_sync, nullptr},
    {99, "qsql_tbld_read_prev", Form::none, nullptr, qsql_tbld_read_prev},
    {'G', "set-up", Form::setup_only, nullptr, nullptr},
    {'g', "set-up", Form::setup_only, nullptr, nullptr},
    {'I', "qsql_input_mode", Form::keeps_result, nullptr, qsql_input_mode},
    {'i', "qsql_input_mode", Form::keeps_result, nullptr, qsql_input_mode},
    {'N', "ntreg_request", Form::whole_list, qsql_counter_request, nullptr},
    {'n', "ntreg_request", Form::whole_list, qsql_counter_request, nullptr},
    {'V', "list_servers", Form::none, nullptr, qsql_list_servers},
    {'v', "list_servers", Form::none, nullptr, qsql_list_servers},
};

const Entry* find_entry(int code) {
  if (code < 1 || code > 118) return nullptr;
  for (const Entry& e : kTable)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace

int dispatch(bool* ran) {
  RequestState& s = state();
  *ran = true;
  const char* first = s.argc > 0 ? s.pl[0] : "";
  s.code = request_code(first);
  const Entry* e = find_entry(s.code);
  if (e == nullptr) {
    WRITE_LOG_AT("e", "mss0150", "Unknown function request %s", first);
    return 4;
  }
  if (e->form == Form::setup_only) {
    *ran = false;
    return 0;
  }
  if (e->form == Form::keeps_result) {
    *ran = false;
    e->plain();
    return 0;
  }
  int after_code = s.argc > 1 ? s.argc - 1 : 0;
  switch (e->form) {
    case Form::words_after_code:
      return e->words(after_code, s.pl + (s.argc > 1 ? 1 : s.argc));
    case Form::words_after_two:
      return e->words(s.argc > 2 ? s.argc - 2 : 0, s.pl + (s.argc > 2 ? 2 : s.argc));
    case Form::whole_list:
      return e->words(s.argc, s.pl);
    case Form::count_only:
    case Form::none:
    case Form::setup_only:
    case Form::keeps_result:
      break;
  }
  return e->plain();
}

}  // namespace sqlreq
