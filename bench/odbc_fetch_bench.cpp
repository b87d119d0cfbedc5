// Reading result sets into memory through the ODBC layer: 10000 rows of a number, a short
// text and a longer text from a SQLite3 database through its ODBC driver, each pass executed,
// fetched, converted and freed. Drivers are registered in a private odbcinst.ini.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>

#include "jsvutil.h"
#include "jut.h"

namespace {

std::string work_dir;
dbx_login login{};
dbx* d = nullptr;

bool open_database() {
  char tmpl[] = "/tmp/odbcbench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  work_dir = tmpl;
  std::ofstream(work_dir + "/odbcinst.ini")
      << "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n";
  jut::set_env("ODBCSYSINI", work_dir);
  d = init_dbx_env(&login);
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &d->henv);
  SQLSetEnvAttr(d->henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, d->henv, &d->hdbc);
  std::string text = "DRIVER={SQLite3};Database=" + work_dir + "/bench.db";
  SQLRETURN rc = SQLDriverConnect(d->hdbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                  nullptr, SQL_DRIVER_NOPROMPT);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return false;
  SQLAllocHandle(SQL_HANDLE_STMT, d->hdbc, &d->hstmt);
  d->state = DBX_STATE_OPENED;
  DoSQL(d, "create table t(n integer, name varchar(40), note varchar(400))");
  DoSQL(d,
        "with recursive c(i) as (select 1 union all select i + 1 from c where i < 10000) "
        "insert into t select i, 'name ' || i, substr(hex(randomblob(200)), 1, 300) from c");
  return true;
}

void BM_FetchTenThousandRows(benchmark::State& state) {
  if (d == nullptr && !open_database()) {
    state.SkipWithError("cannot open the SQLite3 database through ODBC");
    return;
  }
  int rows = 0;
  for (auto _ : state) {
    DoSQL(d, "select n, name, note from t");
    process_row_results(d, nullptr, "bench");
    rows = d->current != nullptr ? d->current->maxNumRows : 0;
    freeDBresults(&d, 'a');
  }
  state.counters["rows"] = rows;
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FetchTenThousandRows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_ALL, "C.UTF-8");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (d != nullptr) {
    clean_up_dbx(d, 0);
    freeDBresults(&d, 'x');
  }
  if (!work_dir.empty()) {
    unlink((work_dir + "/bench.db").c_str());
    unlink((work_dir + "/odbcinst.ini").c_str());
    rmdir(work_dir.c_str());
  }
  return 0;
}
