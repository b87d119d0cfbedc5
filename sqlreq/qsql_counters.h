// The performance-counter requests (codes 15 to 18, 22 to 26 and 30) and the step they share.
#pragma once

namespace sqlreq {

// Makes sure the counter-title file exists; its result, logged under the request's ids.
int counter_index_file(const char* failure_id, const char* trace_id);

int qsql_buffer_cache(int argc, char** argv);
int qsql_general_stats(int argc, char** argv);
int qsql_lock_counters(int argc, char** argv);
int qsql_lock_escalations(int argc);
int qsql_memory_usage(int argc);
int qsql_mirroring(int argc);
int qsql_resource_pools(int argc);
int qsql_workload_groups(int argc);
int qsql_job_stats(int argc);
int qsql_batch_stats();

}  // namespace sqlreq
