// The shared frame of the exit programs.
#include "exit_frame.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_locale.h"
#include "jmbexrec.h"
#include "jmbutil.h"

namespace exits {

void start_program() { jlocal::take_host_locale(); }

OwnWords prepass(int argc, char** argv) {
  int used = parse_options(argc, argv);
  load_env_vars(&env_vars);
  // The program name is never an own word, also when the pre-pass kept it (a first own
  // word such as "/?" does not begin with "-", so the pre-pass does not skip the name).
  if (used < 1) used = 1;
  OwnWords own;
  own.count = expanded_argc - used;
  if (own.count < 0) own.count = 0;
  own.words = expanded_argv + std::min(used, expanded_argc);
  return own;
}

bool usage_asked(const OwnWords& own) {
  if (own.count < 1) return false;
  const char* first = own.words[0];
  return strcasecmp(first, "-h") == 0 || strcmp(first, "/?") == 0 || strcmp(first, "--help") == 0;
}

void print_usage(const char* const* lines) {
  for (; *lines; ++lines) fputs(*lines, stdout);
  fflush(stdout);
}

bool value_fits(const char* option_word, const std::string& value, size_t limit) {
  if (value.size() <= limit) return true;
  write_log('w', "exf0100", "Value of option %s is longer than %zu characters; not used\n",
            option_word, limit);
  return false;
}

void take_options(const OwnWords& own, WordCase fold, ExitOption* options, size_t count) {
  int (*change)(int) = fold == WordCase::upper ? toupper : tolower;
  for (int i = 0; i < own.count; ++i) {
    char* word = own.words[i];
    for (char* p = word; *p; ++p) *p = static_cast<char>(change(static_cast<unsigned char>(*p)));
    ExitOption* option = nullptr;
    for (size_t k = 0; k < count && !option; ++k)
      if (strcmp(word, options[k].word) == 0) option = &options[k];
    if (!option || i + 1 >= own.count) continue;
    const char* value = own.words[++i];
    option->given = true;
    option->value = value_fits(option->word, value, option->limit) ? value : "";
  }
}

void fall_back(ExitOption* option, const char* setting) {
  if (!option->value.empty() || !setting || !setting[0]) return;
  if (value_fits(option->word, setting, option->limit)) option->value = setting;
}

bool take_frame_options(int argc, char** argv, const char* const* usage, ExitOption* options,
                        size_t count) {
  OwnWords own = prepass(argc, argv);
  if (usage_asked(own)) {
    print_usage(usage);
    return false;
  }
  take_options(own, WordCase::upper, options, count);
  return true;
}

void fall_back_to_settings(ExitOption* server, ExitOption* user, ExitOption* password) {
  if (server) fall_back(server, env_vars.serverid);
  if (user) fall_back(user, env_vars.logon);
  if (password) fall_back(password, env_vars.password);
}

int run_main(int argc, char** argv, int (*program)(int, char**)) {
  start_program();
  int rc = program(argc, argv);
  clear_password_buffers();
  return finish_exit_output(rc);
}

bool check_required(const Required* list, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (list[i].option->value.empty()) {
      const char* text = list[i].text;
      size_t length = strlen(text);
      write_log('w', list[i].id, "%s%s", text, length && text[length - 1] == '\n' ? "" : "\n");
      return false;
    }
  }
  return true;
}

bool named_instance() {
  const char* named = getenv("JSV_NAMED_INSTANCE");
  return named && atoi(named) != 0;
}

std::string server_text(const std::string& server_name) {
  if (!named_instance()) return server_name;
  const char* cluster = getenv("COLL_CLUSTERSERVER");
  return std::string(cluster ? cluster : "") + "\\" + server_name;
}

int exit_connect(const std::string& server, const std::string& user, const std::string& password,
                 dbx** out) {
  // The record outlives the connection made from it: the connection points into it.
  static dbx_login login;
  memset(&login, 0, sizeof login);
  dbx_login_set(login.user, user.c_str());
  dbx_login_set(login.password, password.c_str());
  dbx_login_set(login.server, server.c_str());
  dbx* d = init_dbx_env(&login);
  if (!d) return 1;
  if (connect_to_server(d) != 0) {
    release_connection(&d);
    return 2;
  }
  *out = d;
  return 0;
}

void release_connection(dbx** d) {
  if (!d || !*d) return;
  clean_up_dbx(*d, 1);
  freeDBresults(d, 'x');
  *d = nullptr;
}

const char* first_value(dbx* d, int column) {
  if (!d || !d->current || d->current->rowsUsed < 1 || column >= d->current->colcount)
    return nullptr;
  row_data* row = d->current->rows[0];
  return row ? row[column].value : nullptr;
}

}  // namespace exits
