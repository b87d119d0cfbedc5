// The loader and its table of the 33 tables. A table that is not built yet keeps its row
// without an initialiser: the loader passes it over with a trace line, so the framework
// never answers for a table that has no rows to give.
#include "table_loader.h"

#include <ctime>

#include "generic_tables.h"
#include "jmbchan.h"
#include "jsverror.h"
#include "sql_table.h"
#include "status_tables.h"
#include "jmbutil.h"
#include "jmbwait.h"
#include "jut.h"

int64_t agent_start_time = 0;

namespace jsv {
namespace {

constexpr const char* kAffinities[] = {"AFF_MS_SQL_SERVER", "AFF_V9",
                                       "AFF_FEAT_INTERNATIONALIZATION", "AFF_FEAT_DM_PARITY",
                                       "AFF_FEAT_AGENT_MGMT"};

constexpr LoaderRow kLoaderRows[] = {
    {1, "jsvsrvr_init", jsvsrvr_init, "JSVSRVR", false},
    {2, "jsvsrvs_init", jsvsrvs_init, "JSVSRVS", false},
    {3, "jsvsrvd_init", jsvsrvd_init, "JSVSRVD", false},
    {4, "jsvdbs_init", jsvdbs_init, "JSVDBS", false},
    {5, "jsvdbd_init", jsvdbd_init, "JSVDBD", false},
    {6, "jsvdevd_init", jsvdevd_init, "JSVDEVD", false},
    {7, "jsvlocks_init", jsvlocks_init, "JSVLOCKS", false},
    {8, "jsvlock_init", jsvlock_init, "JSVLOCK", false},
    {9, "jsvprcs_init", jsvprcs_init, "JSVPRCS", false},
    {10, "jsvprcd_init", jsvprcd_init, "JSVPRCD", false},
    {11, "jsvprobs_init", jsvprobs_init, "JSVPROBS", false},
    {12, "jsvprobd_init", jsvprobd_init, "JSVPROBD", false},
    {13, "jsvstats_init", jsvstats_init, "JSVSTATS", false},
    {14, "jsvstatd_init", jsvstatd_init, "JSVSTATD", false},
    {15, "jsvscfg_init", jsvscfg_init, "JSVSCFG", false},
    {16, "jsvsrvre_init", jsvsrvre_init, "JSVSRVRE", false},
    {17, "jsvsql_init", jsvsql_init, "JSVSQL", false},
    {18, "jsvtbld_init", jsvtbld_init, "JSVTBLD", false},
    {19, "jsvloksu_init", jsvloksu_init, "JSVLOKSU", false},
    {20, "jsvjobd_init", jsvjobd_init, "JSVJOBD", false},
    {21, "jsvjobs_init", jsvjobs_init, "JSVJOBS", false},
    {22, "jsvsrvcd_init", jsvsrvcd_init, "JSVSRVCD", true},
    {23, "jsvfgrpd_init", jsvfgrpd_init, "JSVFGRPD", true},
    {24, "jsvlrts_init", jsvlrts_init, "JSVLRTS", false},
    {25, "jsvwlgs_init", jsvwlgs_init, "JSVWLGS", false},
    {26, "jsvrpool_init", jsvrpool_init, "JSVRPOOL", false},
    {27, "jsvdbmir_init", jsvdbmir_init, "JSVDBMIR", false},
    {28, "jsvmemgr_init", jsvmemgr_init, "JSVMEMGR", false},
    {29, "jsvlsdbd_init", jsvlsdbd_init, "JSVLSDBD", false},
    {30, "jsvlserr_init", jsvlserr_init, "JSVLSERR", false},
    {31, "jsvlsjbd_init", jsvlsjbd_init, "JSVLSJBD", false},
    {32, "jsvbtchs_init", jsvbtchs_init, "JSVBTCHS", false},
    {33, "jsverror_init", jsverror_init, "JSVERROR", false},
};

// The initialiser's name is the table id in lower case and "_init".
constexpr bool names_its_table(const LoaderRow& row) {
  const char* n = row.initialiser;
  const char* t = row.table;
  for (; *t; ++n, ++t)
    if (*n != (*t >= 'A' && *t <= 'Z' ? *t - 'A' + 'a' : *t)) return false;
  return n[0] == '_' && n[1] == 'i' && n[2] == 'n' && n[3] == 'i' && n[4] == 't' && !n[5];
}

constexpr bool rows_in_order() {
  for (size_t i = 0; i < std::size(kLoaderRows); ++i)
    if (kLoaderRows[i].number != static_cast<int>(i) + 1 || !names_its_table(kLoaderRows[i]))
      return false;
  return std::size(kLoaderRows) == 33;
}
static_assert(rows_in_order(), "the loader's table holds the 33 tables numbered in order");

}  // namespace

std::span<const LoaderRow> loader_rows() { return kLoaderRows; }

}  // namespace jsv

int AddData() {
  TRC1_RECORD(rec, "AddData");
  open_output_file("agt.out");
  // The exchange was joined before the message file was open: what it found of a program of
  // the earlier build is said here, not on standard output.
  look_for_earlier_build();
  // The wait for rows, which the first sample reads: a value it cannot take is said now.
  agent_wait_seconds();
  agent_start_time = time(nullptr);
  for (const char* affinity : jsv::kAffinities) EVX_SetAffinity(affinity);
  EVX_SetCurrency(1, 0);
  load_env_vars(&env_vars);
  if (env_vars.hostname && *env_vars.hostname) EVX_SetHostname(env_vars.hostname);
  if (env_vars.serverid && *env_vars.serverid) EVX_SetSubsystemId(env_vars.serverid);
  EVX_SetNodeType("MSS");
  bool detail = TRC1_Sync(&rec) & TRC1_DETAIL;
  for (const jsv::LoaderRow& row : jsv::kLoaderRows) {
    if (!row.init) {
      if (detail)
        TRC1_Printf(&rec, __LINE__, "Table %d %s is not built: %s() skipped", row.number,
                    row.table, row.initialiser);
      continue;
    }
    if (row.announced && detail) TRC1_Printf(&rec, __LINE__, "Calling %s()", row.initialiser);
    row.init();
  }
  return 0;
}
