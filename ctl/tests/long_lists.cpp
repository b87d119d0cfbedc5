// Long lists generated into answer files of the 2022 set.
#include "long_lists.h"

#include <fstream>
#include <sstream>

namespace prod_run {

namespace {

// The block of the 2022 set that starts after `marker`, up to its columns line.
std::string block_head(const std::string& prod_dir, const std::string& marker) {
  std::string text;
  for (const std::string& line : block_of(prod_lines(prod_dir), marker)) {
    text += line + "\n";
    if (line.rfind("  columns", 0) == 0) break;
  }
  return text;
}

}  // namespace

std::vector<std::string> block_of(const std::vector<std::string>& lines,
                                  const std::string& marker) {
  size_t at = 0;
  while (at < lines.size() && lines[at].find(marker) == std::string::npos) ++at;
  size_t first = at;
  if (at < lines.size() && lines[at].rfind("  row", 0) == 0) {
    while (first > 0 && lines[first].rfind("answer ", 0) != 0) --first;
  } else {
    while (first < lines.size() && lines[first].rfind("answer ", 0) != 0) ++first;
  }
  std::vector<std::string> block;
  for (size_t i = first; i < lines.size(); ++i) {
    block.push_back(lines[i]);
    if (lines[i] == "end") break;
  }
  return block;
}

std::vector<std::string> prod_lines(const std::string& prod_dir) {
  std::ifstream in(prod_dir + "/sql2022.tds");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool session_blocked(int id) { return id % 10 == 0; }

std::string session_blocks(const std::string& prod_dir, int sessions) {
  std::string rows;
  for (int id = 1; id <= sessions; ++id) {
    std::string n = std::to_string(id);
    if (session_blocked(id)) {
      rows += "  row " + n + ", 'Sales', 'suspended', 14, 0, 12, 8, '52', '4242', 'CONTOSO\\app', "
              "'UPDATE', 'APPHOST02', '" + n + "', 'Billing', 'app', '2', 'Billing', 'Sales', "
              "'UPDATE', 'Billing', 45, 'app', 1\n";
    } else if (id == kBlockingSession) {
      rows += "  row 52, 'Sales', 'running', 4200, 0, 3000, 96, '0', '4242', 'CONTOSO\\app', "
              "'SELECT', 'APPHOST01', '1876', 'Payroll', 'app', '2', 'Payroll', 'Sales', "
              "'SELECT', 'Payroll', 300, 'app', 0\n";
    } else if (id < 50) {
      rows += "  row " + n + ", 'master', 'background', 0, 0, 0, 2, '0', '4242', 'sa', "
              "'RESOURCE MONITOR', NULL, NULL, NULL, NULL, '1', NULL, 'master', "
              "'RESOURCE MONITOR', NULL, 43200, NULL, 0\n";
    } else {
      rows += "  row " + n + ", 'Sales', 'sleeping', 3, 0, 10, 2, '0', '4242', 'CONTOSO\\app', "
              "'AWAITING COMMAND', 'APPHOST03', '" + n + "', 'Billing', 'app', '2', 'Billing', "
              "'Sales', 'AWAITING COMMAND', 'Billing', 600, 'app', 0\n";
    }
  }
  return block_head(prod_dir, "# JSVPRCD.") + rows + "end\n";
}

std::string statement_blocks(const std::string& prod_dir, int sessions) {
  return statement_blocks(prod_dir, sessions, [](int id) {
    return id == kBlockingSession ? SessionRole::blocking
           : session_blocked(id)  ? SessionRole::blocked
                                  : SessionRole::other;
  });
}

std::string statement_blocks(const std::string& prod_dir, int sessions,
                             const std::function<SessionRole(int)>& role) {
  std::string by_role[3];
  for (int id = 1; id <= sessions; ++id) {
    std::string n = std::to_string(id);
    SessionRole r = role(id);
    std::string row = "  row 'Sales', 'APPHOST03', '" + n + "', " + n + ", 3, '" +
                      (r == SessionRole::blocked    ? "suspended"
                       : r == SessionRole::blocking ? "running"
                                                    : "sleeping") +
                      "', 'Sales', ' ', 'EXEC dbo.Step " + n + "', 'EXEC dbo.Step " + n + "'\n";
    by_role[static_cast<int>(r)] += row;
  }
  return block_head(prod_dir, "# JSVSQL without a process id") + by_role[0] + by_role[1] +
         by_role[2] + "end\n";
}

bool database_dbo_only(int id) { return id % 7 == 0; }
bool database_single_user(int id) { return id % 11 == 0; }

std::string database_blocks(const std::string& prod_dir, int databases, bool accessible) {
  const std::string list =
      "select name, dbid, chsuid=substring(suser_sname(sid),1,72), status from "
      "master..sysdatabases";
  const std::string columns =
      "  columns name nvarchar(128) not null, dbid smallint, chsuid nvarchar(72), status int\n";
  std::vector<std::string> recorded;
  for (const std::string& line : block_of(prod_lines(prod_dir), "# Request 6, the databases."))
    if (line.rfind("  row", 0) == 0) recorded.push_back(line + "\n");
  std::string list_rows, entries;
  for (size_t i = 0; i < 4 && i < recorded.size(); ++i) list_rows += recorded[i];
  int generated = databases - static_cast<int>(recorded.size());
  for (int k = 0; k < generated; ++k) {
    // Ids are smallint: a server of 32,767 databases uses the recorded set's one free id, 6.
    int id = kFirstGeneratedDatabase + k <= 32767 ? kFirstGeneratedDatabase + k : 6;
    std::string name = "db" + std::to_string(id);
    int status = 65536 + (database_dbo_only(id) ? 2048 : 0) + (database_single_user(id) ? 4096 : 0);
    std::string row = "  row '" + name + "', " + std::to_string(id) + ", 'sa', " +
                      std::to_string(status) + "\n";
    list_rows += row;
    entries += "answer sql '" + list + " where name = N''" + name + "'''\n" + columns + row +
               "end\n";
    if (!accessible) {
      entries += "answer sql 'select access=has_dbaccess(N''" + name +
                 "'')'\n  columns access int\n  row 0\nend\n";
    }
  }
  for (size_t i = 4; i < recorded.size(); ++i) list_rows += recorded[i];
  return "answer sql '" + list + "'\n" + columns + list_rows + "end\n" + entries;
}

const std::map<std::string, std::string>& database_option_counts() {
  static const std::map<std::string, std::string> counts = {{"numerrst", "errstatus"},
                                                            {"numro", "readonly"},
                                                            {"numdbo", "dboonly"},
                                                            {"numsing", "singuser"},
                                                            {"numnofrsp", "nofreespa"}};
  return counts;
}

std::string write_answers(const std::string& prod_dir, const std::string& dir,
                          const std::string& source, const std::string& own) {
  std::string path = dir + "/answers.tds";
  std::ofstream(path) << "# source: " << source << "\ninclude " << prod_dir << "/sql2022.tds\n"
                      << own;
  return path;
}

}  // namespace prod_run
