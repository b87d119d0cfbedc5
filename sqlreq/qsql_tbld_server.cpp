// Which server a table-detail pass was made on: the name the server gives itself, written by
// the worker after its file's counts line and compared by requests 13 and 99 with the name of
// the server they reach, so that after a fail-over to another server at the same address one
// server's databases are never answered as another's.
#include <cctype>
#include <cstring>

#include "jmbutil.h"
#include "qsql_tbld.h"

namespace sqlreq {

namespace {

constexpr char kServerName[] = "select CAST(SERVERPROPERTY('ServerName') AS nvarchar(128))";
constexpr char kServerMark[] = "#server ";

}  // namespace

std::optional<std::string> tbld_server_name(dbx* d, bool timed) {
  if (d == nullptr) return std::nullopt;
  if ((timed ? DoSQL(d, kServerName) : DoSQL_no_timeout(d, kServerName)) != 0) return std::nullopt;
  std::optional<std::string> name;
  if (process_row_results(d, nullptr, kServerName) == 0) {
    db_data* set = d->current;
    name = set != nullptr && set->rowsUsed > 0 && set->rows[0] != nullptr ? cell(set, 0, 0) : "";
  }
  freeDBresults(&d, 'a');
  return name;
}

std::string tbld_server_line(const std::string& name) {
  return kServerMark + tbld_name(name) + "\n";
}

std::optional<std::string> tbld_server_of_line(const std::string& line) {
  if (line.compare(0, sizeof kServerMark - 1, kServerMark) != 0) return std::nullopt;
  std::string name = line.substr(sizeof kServerMark - 1);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

bool tbld_same_server(const std::string& a, const std::string& b) {
  // Windows names a machine and an instance in any case.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace sqlreq
