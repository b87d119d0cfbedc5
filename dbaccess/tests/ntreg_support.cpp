#include "ntreg_support.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "jmbutf8.h"
#include "jmbutil.h"
#include "jut.h"
#include "scratch.h"

namespace ntreg_test {

void use_fixture(const std::string& text) {
  std::string path = write_scratch("fixture.perf", text);
  jut::set_env("JSV_PERF_SOURCE", "file:" + path);
  ntreg::detail::reset_provider();
}

void open_log() {
  static std::string dir = jmb_test::scratch_dir();
  env_vars.out = dir.c_str();
  ASSERT_NE(open_output_file("ntreg.out"), nullptr);
}

std::string log_text() {
  if (output_file() != nullptr) fflush(output_file());
  return jmb_test::read_file(output_file_path());
}

std::string write_scratch(const std::string& name, const std::string& text) {
  std::string path = jmb_test::scratch_dir() + "/" + name;
  jmb_test::write_file(path, text);
  return path;
}

std::u16string wide(const std::string& text) { return utf8_to_utf16(text); }
std::string narrow(std::u16string_view text) { return utf16_to_utf8(text); }

std::string sql_server_fixture() {
  return R"(# SQL Server's default instance
title 2 "System"
service MSSQLSERVER 2000 2100
service SQLSERVERAGENT 20000 20010
object 2000 "SQLServer:Buffer Manager"
counter 2002 "Buffer Cache Hit Ratio" 0x20020400 4 97
counter 2004 "Buffer Cache Hit Ratio Base" 0x40030401 4 100
counter 2006 "Lazy writes/sec" 0x10100 8 1234
object 2010 "SQLServer:Locks" instances "_Total" "Page"
counter 2012 "Lock Requests/sec" 0x10410500 8 500 300
object 20000 "SQLAgent:Jobs" instances "_Total"
counter 20002 "Active jobs" 0x10000 4 3
)";
}

const tdsTitle2NameEntry& entry(const char16_t* key) {
  static tdsTitle2NameEntry none{};
  tdsTitle2NameEntry* e = find_title_key(key);
  EXPECT_NE(e, nullptr) << narrow(key);
  return e != nullptr ? *e : none;
}

}  // namespace ntreg_test
