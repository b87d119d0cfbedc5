// Result sets in memory and captured request calls for the request library's tests.
#include "sqlreq_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "jmbutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "scratch.h"
#include "sqlreq.h"

namespace sqlreq_test {

MemorySet::MemorySet(const std::vector<std::string>& columns,
                     const std::vector<std::vector<std::string>>& rows)
    : data_(std::make_unique<db_data>()) {
  db_data* d = data_.get();
  *d = db_data{};
  columns_.resize(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    snprintf(columns_[c].name, sizeof columns_[c].name, "%s", columns[c].c_str());
    columns_[c].colNum = static_cast<int16_t>(c + 1);
  }
  d->Acoldata = columns_.data();
  d->colcount = static_cast<int16_t>(columns.size());
  rows_.resize(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      values_.push_back(rows[r][c]);
      std::string& v = values_.back();
      rows_[r].push_back(row_data{static_cast<int16_t>(c + 1), static_cast<int32_t>(v.size()),
                                  v.data(), 0});
    }
    d->rows[r] = rows_[r].data();
  }
  d->maxNumRows = d->rowsUsed = static_cast<int16_t>(rows.size());
}

Call run_request(const std::string& text, const std::string& dir) {
  Call call;
  std::string out = dir + "/request.out";
  std::string log = dir + "/request.log";
  remove(out.c_str());
  FILE* messages = fopen(log.c_str(), "w");
  std::vector<char> parms(text.begin(), text.end());
  parms.push_back('\0');
  call.result = sqlreq::exec_request(parms.data(), out.c_str(), messages);
  use_message_stream(nullptr);
  fclose(messages);
  call.output = jmb_test::read_file(out);
  call.log = jmb_test::read_file(log);
  return call;
}

void use_recorded_server(const std::string& dir, const char* password) {
  odbc_test::use_private_drivers();
  jut::set_env("JSV_ODBC_DRIVER", "FreeTDS");
  jut::set_env("JSV_ODBC_EXTRA", "TDS_Version=7.4;Encryption=off");
  jut::set_env("COLL_DB_TIMEOUT", "20");
  jut::set_env("COLL_SERVERID", "127.0.0.1");
  jut::set_env("COLL_LOGON", "sa");
  jut::set_env("COLL_PASSWORD", password);
  jut::set_env("TMPDIR", dir);
  for (const char* name : {"COLL_LONG_LIVE_CONNECT", "JSV_NAMED_INSTANCE", "COLL_DEBUG",
                           "COLL_JSVLOCKSFMT", "COLL_WINAUTHENTICATION", "COLL_DBVERSION"}) {
    jut::unset_env(name);
  }
}

CtlRun run_ctl(const std::string& dir, const char* password, const std::string& args,
               const std::string& settings, const std::string& input) {
  CtlRun c;
  std::string command = (input.empty() ? "" : input + " | ") +
                        (settings.empty() ? "" : "env " + settings + " ") + "timeout 120 " +
                        jmb_test::bin_path("jsvsqlctl") + " " + args + " 2> " + dir + "/err";
  c.out = jmb_test::run_command(command, &c.status);
  c.err = jmb_test::read_file(dir + "/err");
  EXPECT_EQ(c.out.find(password), std::string::npos);
  EXPECT_EQ(c.err.find(password), std::string::npos);
  return c;
}

std::string journal_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

int count_holding(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

}  // namespace sqlreq_test
