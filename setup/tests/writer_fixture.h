// Golden files of the instance writers and a configuration filled for them.
#pragma once

#include <string>

#include "setup_fixture.h"

namespace setup_test {

// The golden file with its "@@ETC@@" marks replaced by the etc directory.
inline std::string golden(const std::string& name, const std::string& etc) {
  std::string text = jmb_test::read_file(std::string(SETUP_GOLDEN_DIR) + "/" + name);
  for (size_t at = text.find("@@ETC@@"); at != std::string::npos; at = text.find("@@ETC@@", at))
    text.replace(at, 7, etc);
  return text;
}

// What `file` makes of a file's text, its magic tests left out.
inline std::string file_kind(const std::string& path) {
  std::string out = jmb_test::run_command("file -b -e soft '" + path + "'");
  return out.substr(0, out.find('\n'));
}

inline std::string lf_to_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A named SQL Server instance with every field set.
inline void fill_named_instance(DbConfig& c) {
  c.SetDbType(3);
  c.SetServerName("INST1");
  c.SetLogin("sa");
  c.SetPassword("{AES256:keyfile:a}default:abc=");
  c.SetErrorlogName("C:\\MSSQL\\LOG\\ERRORLOG");
  c.SetServerVersion("15.0.2000");
  c.SetHomeDir("C:\\MSSQL\\INST1");
  c.SetClusterServer("HOST1");
  c.SetTcpPort("1433");
  c.SetLongLiveConnect("true");
  c.SetWinAuthentication("false");
  c.SetExtendedParms("1,2");
  c.SetIncludeDbnames(",master,model");
  c.SetTbldDailyFrequency(1);
  c.SetTbldWeeklyFrequency(2);
  c.SetTbldMonthlyFrequency(3);
  c.SetTbldCtimeHrs(4);
  c.SetTbldCtimeMins(5);
  c.SetErrorlogStartupMaxTime(6);
  c.SetErrorlogStartupMaxEventRow(7);
}

}  // namespace setup_test
