// The command interface of the counter reader: the command table, the lookup of a word, the
// interpreter that runs a word list under the limit, its help text, and the entries that
// hand it words in UTF-8.
//
// The reader runs inside the request library, that is inside the collector: in library mode
// (the default) a refused command prints the help text and stops the list with 1, the status
// a program would end with; only ntregcmd, a program of its own, ends the process there.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "ntreg_internal.h"

namespace {

constexpr char kHeader[] = "$Header: dbaccess/ntreg_commands.cpp ntreg command interface $";

// Words of one ntreg_command list that are taken (the first and 198 more).
constexpr int kMaxWords = 199;
// A mode-0 command takes at most this many parameter words.
constexpr int kMaxParms = 4;
// From this limit on, an invalid command word is passed over instead of refused.
constexpr int kSkipInvalidLimit = 200;

// The interface state that lasts from call to call: the limit for the process, the current
// command result until the next command.
int limit = 1;
int command_result = 0;
bool program_mode = false;

int print_help(const ntreg_command_entry* table);

// The handlers that are one call of the reader.
int createtitles(const ntreg_call& c) { return ntreg_cmd_createtitles(c.parm[0]); }
int intmptlfl(const ntreg_call& c) { return init_temp_title_file(c.parm[0]); }
int cintmptlfl(const ntreg_call& c) { return cond_init_temp_title_file(c.parm[0]); }
int cleanupall(const ntreg_call&) { return ntreg_cmd_cleanupall(); }
int titles(const ntreg_call& c) { return ntreg_cmd_titles(c.parm[0]); }
int help(const ntreg_call& c) { return print_help(c.table); }

int cleanup(const ntreg_call&) {
  ntreg_cleanup(9);
  return 0;
}

// A machine that cannot be reached fails the command with its status, so that a list stops
// under its limit rather than read on.
int machine(const ntreg_call& c) { return static_cast<int>(ntreg_connect_machine(c.parm[0])); }

int out(const ntreg_call&) {
  open_output_file("ntreg.out");
  return 0;
}

// A limit that is no decimal number of the int range is refused and the limit stays; a
// negative one counts as 0 (every failure stops the list).
int set_limit(const ntreg_call& c) {
  std::string text = ntreg::u8(c.parm[0]);
  errno = 0;
  char* end = nullptr;
  long long value = strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < INT_MIN ||
      value > INT_MAX) {
    NTREG_LOG("wl", ntreg::kReaderId, "-- Limit '%s' is not a number from 0 to %d; the limit stays %d",
              text.c_str(), INT_MAX, limit);
    return 0;
  }
  limit = value < 0 ? 0 : static_cast<int>(value);
  return 0;
}

}  // namespace

// clang-format off
const ntreg_command_entry ntreg_commands[NTREG_COMMAND_COUNT + 1] = {
    {u"dbspaceusage", 4, 1, 2, ntreg::cmd::dbspaceusage,
     u"Show database space usage for each database listed"},
    {u"get",          0, 1, 2, ntreg::cmd::get, u"print list of requested performance counters"},
    {u"geti",         0, 1, 2, ntreg::cmd::geti,
     u"print list of requested performance counter for instance"},
    {u"describe",     3, 0, 2, ntreg::cmd::describe, u"print describe info for counter"},
    {u"createtitles", 6, 1, 0, createtitles, u"create file with list of titles"},
    {u"intmptlfl",    0, 1, 0, intmptlfl,
     u"create a temp file from title file with the index numbers"},
    {u"cintmptlfl",   0, 1, 0, cintmptlfl,
     u"if it does not exist create a temp file from title file with the index numbers"},
    {u"cleanup",      0, 0, 0, cleanup, u"Free up allocated storage"},
    {u"cleanupall",   0, 0, 0, cleanupall, u"delete the temporary files"},
    {u"titles",       5, 1, 0, titles, u"Specify the name of the var name to title mappings"},
    {u"rdbms",        0, 1, 0, machine, u"Use this NT machine"},
    {u"machine",      0, 1, 0, machine, u"Use this NT machine"},
    {u"config",       3, 0, 3, ntreg::cmd::config,
     u"show Ostrel configuration info for this server"},
    {u"out",          0, 0, 0, out, u"Create reg.out for trace messages"},
    {u"limit",        3, 1, 0, set_limit,
     u"Set the maximum rc that will allow processing to continue."},
    {u"debug",        1, 1, 0, ntreg::cmd::debug, u"Set the debug mask to parm value"},
    {u"help",         1, 0, 1, help, u""},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};
// clang-format on

namespace {

void print_table(const ntreg_command_entry* table) {
  printf("\n\tEnter the name of the function to be tested\n\n Command\t# parms-\t-help text\n");
  for (const ntreg_command_entry* e = table; e->name != nullptr; ++e) {
    std::string name = ntreg::u8(e->name);
    size_t upper = e->min_abbrev > 0 ? static_cast<size_t>(e->min_abbrev) : name.size();
    for (size_t i = 0; i < upper && i < name.size(); ++i) {
      name[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    }
    printf(" -%-10s \t%hd", name.c_str(), e->parms);
    if (e->help != nullptr) {
      printf(",\t%s\n", ntreg::u8(e->help).c_str());
    } else {
      printf("\n");
    }
  }
  printf("\n");
  fflush(stdout);
}

int print_help(const ntreg_command_entry* table) {
  print_table(table);
  print_header(kHeader, nullptr);
  if (program_mode) exit(1);
  return 1;
}

int lookup(const ntreg_command_entry* table, const char16_t* word) {
  std::u16string_view w = ntreg::view(word);
  if (w.empty() || (w.front() != u'-' && w.front() != u'+')) return -2;
  std::u16string_view rest = w.substr(1);
  for (int i = 0; table[i].name != nullptr; ++i) {
    std::u16string_view name = ntreg::view(table[i].name);
    size_t needed =
        table[i].min_abbrev > 0 ? static_cast<size_t>(table[i].min_abbrev) : name.size();
    if (rest.size() >= needed && rest.size() <= name.size() &&
        ntreg::same_text(rest, name.substr(0, rest.size()))) {
      return i;
    }
  }
  return -1;
}

// UTF-16 copies of UTF-8 words (an empty word stays an empty text), freed with the list.
class WideWords {
 public:
  explicit WideWords(const std::vector<const char*>& words) {
    for (const char* w : words) {
      char16_t* wide = ntreg_mb_to_wide(w);
      list_.push_back(wide != nullptr ? wide : ntreg::wide_copy(u""));
    }
    list_.push_back(nullptr);
  }
  ~WideWords() {
    for (char16_t* w : list_) mem_free(w, __FILE__, __LINE__, "nargv");
  }
  WideWords(const WideWords&) = delete;
  WideWords& operator=(const WideWords&) = delete;

  int count() const { return static_cast<int>(list_.size()) - 1; }
  char16_t** list() { return list_.data(); }

 private:
  std::vector<char16_t*> list_;
};

}  // namespace

namespace ntreg {
void set_command_result(int result) { command_result = result; }
int command_limit() { return limit; }
}  // namespace ntreg

namespace ntreg::detail {

void clear_command_result() { command_result = 0; }

int do_cmds_with(const ntreg_command_entry* table, int count, char16_t** words) {
  for (int i = 0; i < count;) {
    std::string word = u8(words[i]);
    int at = lookup(table, words[i]);
    if (at < 0) {
      NTREG_LOG("wl", kReaderId, "-- Invalid command '%s'", word.c_str());
      if (limit < kSkipInvalidLimit) return print_help(table);
      ++i;
      continue;
    }
    const ntreg_command_entry& e = table[at];
    std::string name = u8(e.name);
    if (i + e.parms >= count) {
      NTREG_LOG("wl", kReaderId, "-- Command '%s' needs %d parms", name.c_str(), e.parms);
      return print_help(table);
    }
    command_result = 0;
    ntreg_call call{};
    int rest = count - i - 1;
    int used = 0;
    switch (e.mode) {
      case 0:
        if (e.parms > kMaxParms) {
          NTREG_LOG("wl", kReaderId, "Too many parms requested (%d) -- quitting", e.parms);
          return 100;
        }
        for (int p = 0; p < e.parms; ++p) call.parm[p] = words[i + 1 + p];
        NTREG_TRACE(5, "t", kReaderId, "executing command %s", name.c_str());
        command_result = e.handler(call);
        used = e.parms;
        break;
      case 1:
        call.table = table;
        return e.handler(call);
      default:  // 2, and 3 with the parameters too
        call.count = rest;
        call.words = words + i + 1;
        if (e.mode == 3) {
          for (int p = 0; p < kMaxParms && p < rest; ++p) call.parm[p] = words[i + 1 + p];
        }
        used = std::clamp(e.handler(call), 0, rest);
        break;
    }
    if (command_result > limit) {
      NTREG_LOG("wl", kReaderId, "Command %s returned %d -- quitting", name.c_str(),
                command_result);
      return command_result;
    }
    NTREG_TRACE(5, "t", kReaderId, "Command %s finished rc=%d", name.c_str(), command_result);
    i += used + 1;
  }
  return 0;
}

}  // namespace ntreg::detail

int ntreg_lookup_command(const char16_t* word) { return lookup(ntreg_commands, word); }

int do_cmds(int count, char16_t** words) {
  return ntreg::detail::do_cmds_with(ntreg_commands, count, words);
}

int ntreg_command(const char* first, ...) {
  std::vector<const char*> words;
  int left_out = 0;
  va_list ap;
  va_start(ap, first);
  for (const char* w = first; w != nullptr; w = va_arg(ap, const char*)) {
    if (words.size() < kMaxWords) {
      words.push_back(w);
    } else {
      ++left_out;
    }
  }
  va_end(ap);
  if (left_out > 0) {
    NTREG_LOG("w", "mss0206", "ntreg_command: %d words after the first %d left out", left_out,
              kMaxWords);
  }
  WideWords nargv(words);
  for (int i = 0; i < nargv.count(); ++i) {
    if (i == 0) {
      NTREG_TRACE(3, "t", "mss0205", "ntreg_command parm(0): %s.", words[0]);
    } else {
      NTREG_TRACE(3, "t", "mss0205", "ntreg_command parm(%d): %s.", i, words[i]);
    }
  }
  int rc = do_cmds(nargv.count(), nargv.list());
  NTREG_TRACE(3, "t", "mss0207", "do_cmds() ret code = %d", rc);
  NTREG_TRACE(6, "t", "mss0207", "do_cmds() done!  ret code = %d", rc);
  return rc;
}

int ntreg_run_argv(int count, char** words) {
  WideWords nargv(std::vector<const char*>(words, words + std::max(count, 0)));
  return do_cmds(nargv.count(), nargv.list());
}

int ntreg_request(int count, char** words) {
  for (int i = 0; i < count; ++i) {
    NTREG_TRACE(5, "t", "mss0098", "Parm # %d value: %s", i, words[i]);
  }
  int rc = count > 1 ? ntreg_run_argv(count - 1, words + 1) : 0;
  ntreg_cleanup(0);
  return rc;
}

int ntreg_cmd_help() { return print_help(ntreg_commands); }

void ntreg_list_commands() { print_table(ntreg_commands); }

void ntreg_set_program_mode(bool on) { program_mode = on; }

int ntreg_command_result() { return command_result; }
