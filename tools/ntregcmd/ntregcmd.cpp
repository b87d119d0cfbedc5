// ntregcmd: runs the counter reader's command words, as an operator types them.
//   ntregcmd WORD...   the words as one request; the exit status is its result
//   ntregcmd           one request per line of standard input (blanks separate words, double
//                      quotes keep one); a prompt on a terminal; the exit status is the
//                      last request's result
// A refused request prints the command table and ends the program with status 1; so does
// --help (or -h) alone, after the usage, without opening anything.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_locale.h"
#include "jmbntreg.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

constexpr char kPrompt[] = "ntreg> ";
constexpr char kUsage[] =
    "usage: ntregcmd WORD...   the command words as one request\n"
    "       ntregcmd           one request per line of standard input\n"
    "The command words:\n";

int run_request(int count, char** words) {
  int rc = ntreg_run_argv(count, words);
  // Every request ends as the request library's does: the registry keys closed.
  ntreg_cleanup(0);
  return rc;
}

int run_lines() {
  bool terminal = isatty(STDIN_FILENO) != 0;
  int rc = 0;
  char* line = nullptr;
  size_t capacity = 0;
  for (;;) {
    if (terminal) {
      fputs(kPrompt, stdout);
      fflush(stdout);
    }
    ssize_t length = getline(&line, &capacity, stdin);
    if (length < 0) break;
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) {
      line[--length] = '\0';
    }
    // A word takes at least one character and its separator: this many slots always suffice.
    std::vector<char*> words(static_cast<size_t>(length) / 2 + 2);
    int count = next_token(words.data(), static_cast<int>(words.size()), line, " \t\"");
    if (count > 0) rc = run_request(count, words.data());
  }
  free(line);
  if (terminal) fputs("\n", stdout);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  jlocal::take_host_locale();
  // A usage starts nothing: no settings read, no message log or its lock. It ends as the
  // reader's own help does.
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    ntreg_list_commands();
    return 1;
  }
  load_env_vars(&env_vars);
  ntreg_set_program_mode(true);
  int rc = argc > 1 ? run_request(argc - 1, argv + 1) : run_lines();
  fflush(stdout);
  return rc;
}
