// Private driver registry and the fixture cluster for the ODBC suites.
#include "odbc_env.h"

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "jut.h"
#include "scratch.h"

namespace odbc_test {

void use_private_drivers() {
  // The programs run under a UTF-8 locale; the layer's conversions take it from here.
  jut::set_env("LC_ALL", "C.UTF-8");
  setlocale(LC_ALL, "C.UTF-8");
  std::string dir = jmb_test::scratch_dir() + "/odbc";
  jmb_test::make_dir("odbc");
  const std::string lib = "/usr/lib/x86_64-linux-gnu/odbc/";
  jmb_test::write_file(dir + "/odbcinst.ini",
                       "[SQL Server]\nDriver=" + lib + "psqlodbcw.so\n\n"
                       "[PostgreSQL]\nDriver=" + lib + "psqlodbcw.so\n\n"
                       "[FreeTDS]\nDriver=" + lib + "libtdsodbc.so\n\n"
                       "[SQLite3]\nDriver=" + lib + "libsqlite3odbc.so\n");
  jmb_test::write_file(dir + "/odbc.ini", "");
  jut::set_env("ODBCSYSINI", dir);
  jut::unset_env("ODBCINSTINI");
  jut::set_env("ODBCINI", dir + "/odbc.ini");
  // FreeTDS reads its own configuration files too: keep it away from the machine's.
  jmb_test::write_file(dir + "/freetds.conf", "[global]\n");
  jut::set_env("FREETDSCONF", dir + "/freetds.conf");
  jut::set_env("TDSVER", "7.4");
}

void use_recorded_server(const std::string& password) {
  use_private_drivers();
  jut::set_env("JSV_ODBC_DRIVER", "FreeTDS");
  jut::set_env("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
  jut::set_env("COLL_SERVERID", "127.0.0.1");
  jut::set_env("COLL_LOGON", "sa");
  jut::set_env("COLL_PASSWORD", password);
}

Cluster cluster() {
  Cluster c;
  const char* state = getenv("JMB_ODBC_PG_STATE");
#ifdef JMB_ODBC_PG_STATE
  if (state == nullptr) state = JMB_ODBC_PG_STATE;
#endif
  if (state == nullptr) return c;
  std::ifstream in(std::string(state) + "/env");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PGPORT=", 0) == 0) c.port = line.substr(7);
    if (line.rfind("PGPASSWORD=", 0) == 0) c.password = line.substr(11);
  }
  return c;
}

std::string pg_extra(const Cluster& c, const std::string& more) {
  std::string s = "Servername=127.0.0.1;Port=" + c.port + ";Database=postgres";
  if (!more.empty()) s += ";" + more;
  return s;
}

}  // namespace odbc_test
