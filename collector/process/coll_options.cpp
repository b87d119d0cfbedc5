// The collector's own options: a table of keywords matched by abbreviation, in order.
#include <cctype>
#include <cstring>

#include "coll_startup.h"
#include "dict_parms.h"
#include "jmbcoll.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

enum class OptionKind { text, version, console, debug, echo };

struct CollOption {
  const char* keyword;
  int max_len;
  int min_len;
  OptionKind kind;
  const char* EnvVars::*field;  // the setting a text option fills
};

constexpr CollOption kOptions[] = {
    {"rdbms", 5, 3, OptionKind::text, &EnvVars::serverid},
    {"dbtype", 6, 3, OptionKind::text, &EnvVars::version},
    {"tempdir", 7, 4, OptionKind::text, &EnvVars::prefix},
    {"logonid", 7, 3, OptionKind::text, &EnvVars::logon},
    {"logsdir", 7, 3, OptionKind::text, &EnvVars::home},
    {"ctldir", 6, 3, OptionKind::text, &EnvVars::ctl_home},
    {"errlog", 6, 3, OptionKind::text, &EnvVars::errorlog},
    {"password", 8, 3, OptionKind::text, &EnvVars::password},
    {"version", 7, 3, OptionKind::version, nullptr},
    {"console", 7, 3, OptionKind::console, nullptr},
    {"d", 1, 1, OptionKind::debug, nullptr},
    {"v", 1, 1, OptionKind::echo, nullptr},
};

const CollOption* find_option(const char* word) {
  for (const auto& option : kOptions)
    if (match_keyword_abbrev(word, option.keyword, option.max_len, option.min_len) == 0)
      return &option;
  return nullptr;
}

void echo_option(const char* keyword, const char* value) {
  if (!option_echo) return;
  // A password given on the command line is never written out.
  bool secret = std::strcmp(keyword, "password") == 0;
  write_log('t', "cpa1532", "%s=%s.\n", keyword, secret ? "********" : value);
}

void value_missing(const char* word) {
  write_log('w', "cpa1533", "Option -%s has no value; it is passed over.\n", word);
}

// Debug level p is switched on for every position p (below 10) of the letter d in the word.
void levels_from_word(const char* word) {
  for (int p = 0; p < DEBUG_LEVEL_COUNT && word[p] != '\0'; ++p)
    if (word[p] == 'd') debug_levels[p] = 1;
}

}  // namespace

int match_keyword_abbrev(const char* word, const char* keyword, int max_len, int min_len) {
  if (word == nullptr || keyword == nullptr) return 301;
  if (max_len < 1) max_len = static_cast<int>(std::strlen(keyword));
  if (min_len == 0) min_len = max_len;
  if (max_len > 31) return 300;
  int part = 0;
  while (part < max_len && word[part] != '\0') ++part;
  if (part < min_len) return 301;
  for (int i = 0; i < part; ++i) {
    int a = std::tolower(static_cast<unsigned char>(word[i]));
    int b = static_cast<unsigned char>(keyword[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

int parse_coll_options(int argc, char** argv) {
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    if (argv[i][0] != '-') continue;
    const char* word = argv[i] + 1;
    const CollOption* option = find_option(word);
    if (option == nullptr) {
      // Any other word is a start-up parameter named by it and valued by the next argument.
      if (i + 1 >= argc) {
        value_missing(word);
        continue;
      }
      add_dict_parm(word, str_dup(argv[++i]));
      continue;
    }
    switch (option->kind) {
      case OptionKind::text: {
        const char* value = nullptr;
        if (static_cast<int>(std::strlen(word)) > option->max_len) {
          value = word + option->max_len;
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          value_missing(word);
          break;
        }
        env_vars.*option->field = str_dup(value);
        echo_option(option->keyword, value);
        break;
      }
      case OptionKind::version: {
        int count = 0;
        while (i + 1 + count < argc && argv[i + 1 + count][0] != '-') ++count;
        dump_headers(count, count > 0 ? argv + i + 1 : nullptr);
        i += count;
        break;
      }
      case OptionKind::console:
        break;
      case OptionKind::debug:
        verbose_switch = 1;
        verbose_env = 1;
        option_echo = 1;
        levels_from_word(word);
        echo_option(option->keyword, word);
        break;
      case OptionKind::echo:
        option_echo = 1;
        levels_from_word(word);
        break;
    }
  }
  return 1;
}
