// The request library's benchmarks against the recorded-answer server: FreeTDS as the ODBC
// driver of a scratch directory, the settings that reach the server, and counts of the server's
// journal.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "jut.h"
#include "recorded_server.h"

namespace bench {

// FreeTDS registered in dir, and the request library's settings for a server on 127.0.0.1.
inline void use_freetds(const std::string& dir, const char* password) {
  std::ofstream(dir + "/odbcinst.ini")
      << "[FreeTDS]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n";
  std::ofstream(dir + "/freetds.conf") << "[global]\n";
  jut::set_env("ODBCSYSINI", dir);
  jut::set_env("FREETDSCONF", dir + "/freetds.conf");
  jut::set_env("LC_ALL", "C.UTF-8");
  jut::set_env("JSV_ODBC_DRIVER", "FreeTDS");
  jut::set_env("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
  jut::set_env("COLL_SERVERID", "127.0.0.1");
  jut::set_env("COLL_LOGON", "sa");
  jut::set_env("COLL_PASSWORD", password);
}

// Journal lines holding the text.
inline int journal_count(const tds_recorded::RecordedServer& server, const std::string& text) {
  std::vector<std::string> lines = server.Journal();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

}  // namespace bench
