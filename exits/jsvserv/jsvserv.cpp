// jsvserv: SQL Server's memory and buffer figures in one row, read from the server's own
// counter view, once the instance's installation entry has been found.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exit_frame.h"
#include "jmbutil.h"
#include "serv_counters.h"
#include "serv_home.h"

namespace {

const char* const kUsage[] = {
    "Usage: jsvserv -U userid, -P password -S servername\n",
    "  Returns memory usage for:  TotalMemoryData, TotalMemoryProc\n",
    nullptr,
};

constexpr size_t kUserLimit = 39;
constexpr size_t kServerLimit = 63;
constexpr size_t kServerTextLimit = 255;

int run_program(int argc, char** argv) {
  exits::ExitOption options[] = {
      {"-U", kUserLimit, {}},
      {"-P", exits::PASSWORD_LIMIT, {}},
      {"-S", kServerLimit, {}},
  };
  exits::ExitOption& user = options[0];
  exits::ExitOption& password = options[1];
  exits::ExitOption& server = options[2];
  if (!exits::take_frame_options(argc, argv, kUsage, options, std::size(options))) return 1;
  exits::fall_back_to_settings(&server, &user, &password);
  const exits::Required required[] = {
      {&user, "ersv102", "userid not supplied!"},
      {&server, "ersv103", "servername not supplied!"},
  };
  if (!exits::check_required(required, std::size(required))) return 4;

  std::string home;
  if (get_database_home(&home, server.value, exits::named_instance()) < 0) {
    write_log('w', "ersv101", "Database home not valid\n");
    return 4;
  }
  const char* clear = decrypt_password(password.value.c_str());
  // A password that cannot be read still makes a log-on attempt, which the server refuses.
  std::string logon_password = clear && clear[0] ? clear : "\" \"";
  clear_password_buffers();

  std::string text;
  if (exits::named_instance()) {
    text = exits::server_text(server.value);
  } else if (server.value.size() > kServerTextLimit) {
    write_log('t', "cpr1885", "Error : variable serverid length too long <%d> :\n",
              static_cast<int>(server.value.size()));
  } else {
    text = server.value;
  }
  dbx* d = nullptr;
  int connected = exits::exit_connect(text, user.value, logon_password, &d);
  std::fill(logon_password.begin(), logon_password.end(), '\0');
  if (connected != 0) {
    WRITE_LOG_AT("wl", "mss0525", "Could not connect to MS SQL Server\n");
    return 0;
  }
  fputs(serv::figure_row(serv::read_figures(d, serv::configured_major_version())).c_str(), stdout);
  exits::release_connection(&d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return exits::run_main(argc, argv, run_program); }
