// The table that the fetch benchmarks read (10,000 rows of five columns: integer, two
// varchars, double, timestamp), the statements that make it, and a private driver registry.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "jut.h"

namespace bench {

constexpr int kFetchRows = 10000;
constexpr const char* kFetchQuery = "select id, name, note, amount, stamp from bench_fetch";

// The statements that (re)create the table in SQLite ("sqlite") or PostgreSQL ("pg").
inline std::vector<std::string> fetch_table_sql(const std::string& key) {
  if (key == "pg")
    return {"drop table if exists bench_fetch",
            "create table bench_fetch as select i as id, ('name ' || i)::varchar(40) as name, "
            "substr(repeat(md5(i::text), 10), 1, 300)::varchar(400) as note, "
            "(i * 1.25)::double precision as amount, "
            "timestamp '2026-01-01 00:00:00' + i * interval '1 second' as stamp "
            "from generate_series(1, 10000) as s(i)",
            "analyze bench_fetch"};
  return {"drop table if exists bench_fetch",
          "create table bench_fetch(id integer, name varchar(40), note varchar(400), "
          "amount double, stamp timestamp)",
          "with recursive c(i) as (select 1 union all select i + 1 from c where "
          "i < 10000) insert into bench_fetch select i, 'name ' || i, "
          "substr(hex(randomblob(200)), 1, 300), i * 1.25, "
          "datetime('2026-01-01 00:00:00', '+' || i || ' seconds') from c"};
}

// Registers the SQLite3 and PostgreSQL drivers in a new directory under /tmp and points the
// driver manager at it: the directory (the caller removes it), or "" when none can be made.
inline std::string use_private_odbc_drivers() {
  char tmpl[] = "/tmp/odbcbench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return "";
  std::string dir = tmpl;
  const std::string lib = "/usr/lib/x86_64-linux-gnu/odbc/";
  std::ofstream(dir + "/odbcinst.ini") << "[SQLite3]\nDriver=" << lib << "libsqlite3odbc.so\n\n"
                                       << "[PostgreSQL]\nDriver=" << lib << "psqlodbcw.so\n";
  std::ofstream(dir + "/odbc.ini") << "";
  jut::set_env("ODBCSYSINI", dir);
  jut::set_env("ODBCINI", dir + "/odbc.ini");
  jut::set_env("LC_ALL", "C.UTF-8");
  return dir;
}

}  // namespace bench
