// libFuzzer target: input-mode groups through the family's line reader and the record handling.
// No ODBC driver is registered, so every connect fails at once and the records' other paths run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jmbutil.h"
#include "qsql_input.h"
#include "qsql_query.h"
#include "sqlreq.h"

namespace {

FILE* g_null = nullptr;

bool set_up() {
  // A driver-manager configuration of its own with no driver in it.
  // In TMPDIR, removed when the run ends by exit (scripts/fuzz.sh removes its TMPDIR after a
  // run that ended otherwise).
  const char* base = getenv("TMPDIR");
  static std::string dir = std::string(base && *base ? base : "/tmp") + "/fuzz_input_records.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) abort();
  atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  std::string ini = dir + "/odbcinst.ini";
  if (FILE* f = fopen(ini.c_str(), "w")) fclose(f);
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
  setenv("JSV_ODBC_DRIVER", "No Such Driver", 1);
  setenv("COLL_SERVERID", "127.0.0.1", 1);
  setenv("COLL_LOGON", "sa", 1);
  setenv("COLL_DB_TIMEOUT", "1", 1);
  unsetenv("COLL_LONG_LIVE_CONNECT");
  load_env_vars(&env_vars);
  g_null = fopen("/dev/null", "w");
  sqlreq::detail::set_record_stream(g_null);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  // The bytes are read as the peer's lines through the family's line reader, as standard input
  // would be: zero bytes, lines past its limit and a last line without its end included.
  std::vector<char> bytes(data, data + size);
  FILE* input = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "r");
  if (input == nullptr) return 0;
  sqlreq::detail::set_input_stream(input);
  // Each input starts as a fresh process would: no stop, no trace switch.
  sqlreq::detail::reset_input_mode();
  verbose_switch = 0;
  for (uint16_t& level : debug_levels) level = 0;
  use_message_stream(g_null);
  sqlreq::qsql_input_mode();
  sqlreq::detail::set_input_stream(nullptr);
  fclose(input);
  return 0;
}
