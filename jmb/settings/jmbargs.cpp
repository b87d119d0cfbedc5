// Command-line pre-pass ("-filein", "@" files, "-ddd" words), keyword options stored into
// the settings block, debug levels, abbreviation and keyword look-ups.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jmbutil.h"
#include "jutfile.h"

uint16_t debug_levels[DEBUG_LEVEL_COUNT] = {};
uint16_t debug_level_max = DEBUG_LEVEL_COUNT - 1;
uint16_t verbose_switch = 0;
uint16_t verbose_env = 0;

int expanded_argc = 0;
char** expanded_argv = nullptr;

int console_switch = 0;
const char* initial_file = nullptr;
const char* version_request = nullptr;
const char* debug_request = nullptr;
int test_i32_cap = 0;
int test_i64_cap = 0;

namespace {

constexpr int MAX_INCLUDED_FILES = 10;

// Word lists and the contents of included files: words point into them, and the settings
// block may keep such words, so they stay allocated for the life of the process.
std::vector<std::unique_ptr<std::vector<char*>>> g_word_lists;
std::vector<std::unique_ptr<char[]>> g_file_contents;

bool starts_with_nocase(const char* word, const char* prefix) {
  return strncasecmp(word, prefix, strlen(prefix)) == 0;
}

[[noreturn]] void include_failed(const char* name, int error) {
  WRITE_LOG_AT("e", "utf0010", "Include file \"%s\" errno=%i %s\n", name, error, strerror(error));
  exit(95);
}

// The largest file of words: a file stands for words of a command line, and the kernel takes
// no command line above 2 MB (ARG_MAX with the default stack); half of that is room for every
// list of options a program of the family takes many times over, and keeps the ten files one
// pass may read, which stay in memory for the life of the process, small.
constexpr size_t kWordFileLimit = 1 << 20;

// Reads the whole file into memory that stays allocated; null on failure (errno set). Only a
// regular file up to the bound is read: a FIFO would hold the pre-pass until a writer came, and
// a device such as /dev/zero never ends (EINVAL, EFBIG past the bound).
char* read_whole_file(const char* name, size_t* size) {
  std::string data;
  if (!jut::read_regular_file(name, kWordFileLimit, &data)) return nullptr;
  auto buf = std::make_unique<char[]>(data.size() + 1);
  memcpy(buf.get(), data.data(), data.size());
  buf[data.size()] = 0;
  *size = data.size();
  g_file_contents.push_back(std::move(buf));
  return g_file_contents.back().get();
}

bool is_word_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits file contents into words in place: a word that begins with a quote runs to the
// same quote (line ends included) and loses both; an unclosed quote runs to the end.
std::vector<char*> split_words(char* text, size_t size) {
  std::vector<char*> words;
  char* p = text;
  char* end = text + size;
  while (p < end) {
    while (p < end && is_word_separator(*p)) ++p;
    if (p >= end) break;
    if (*p == '"' || *p == '\'') {
      char quote = *p++;
      char* word = p;
      while (p < end && *p != quote) ++p;
      if (p < end) *p++ = 0;
      words.push_back(word);
    } else {
      char* word = p;
      while (p < end && !is_word_separator(*p)) ++p;
      if (p < end) *p++ = 0;
      words.push_back(word);
    }
  }
  return words;
}

struct KeywordOption {
  const char* keyword;
  int minimum;
  enum Type { TEXT, NUMBER, SWITCH, REST } type;
  bool takes_value;
  const char** text_target;
  int32_t* number_target;
  int* switch_target;
};

const KeywordOption KEYWORD_OPTIONS[] = {
    {"logonid", 5, KeywordOption::TEXT, true, &env_vars.logon, nullptr, nullptr},
    {"loginid", 5, KeywordOption::TEXT, true, &env_vars.logon, nullptr, nullptr},
    {"password", 4, KeywordOption::TEXT, true, &env_vars.password, nullptr, nullptr},
    {"ctldir", 3, KeywordOption::TEXT, true, &env_vars.ctl_home, nullptr, nullptr},
    {"rdbms", 3, KeywordOption::TEXT, true, &env_vars.serverid, nullptr, nullptr},
    {"serverid", 6, KeywordOption::TEXT, true, &env_vars.serverid, nullptr, nullptr},
    {"logsdir", 4, KeywordOption::TEXT, true, &env_vars.out, nullptr, nullptr},
    {"errlog", 3, KeywordOption::TEXT, true, &env_vars.errorlog, nullptr, nullptr},
    {"log", 3, KeywordOption::TEXT, true, &env_vars.errorlog, nullptr, nullptr},
    {"dbtype", 3, KeywordOption::TEXT, true, &env_vars.version, nullptr, nullptr},
    {"ltempdir", 5, KeywordOption::TEXT, true, &env_vars.prefix_local, nullptr, nullptr},
    {"tempdir", 4, KeywordOption::TEXT, true, &env_vars.prefix, nullptr, nullptr},
    {"maxread", 4, KeywordOption::NUMBER, true, nullptr, &env_vars.maxreadsz, nullptr},
    {"dbhome", 6, KeywordOption::TEXT, true, &env_vars.dbhome, nullptr, nullptr},
    {"dbversion", 5, KeywordOption::TEXT, true, &env_vars.dbversion, nullptr, nullptr},
    {"console", 7, KeywordOption::SWITCH, true, nullptr, nullptr, &console_switch},
    {"initfile", 4, KeywordOption::TEXT, true, &initial_file, nullptr, nullptr},
    {"version", 3, KeywordOption::REST, false, &version_request, nullptr, nullptr},
    {"debug", 1, KeywordOption::TEXT, false, &debug_request, nullptr, nullptr},
};

}  // namespace

void parse_debug_levels(const char* text) {
  if (!text) return;
  const char* p = text;
  if (*p == '-') ++p;
  if (tolower(static_cast<unsigned char>(*p)) == 'd') verbose_switch = verbose_env = 1;
  if (*p) ++p;
  for (int i = 0; i < DEBUG_LEVEL_COUNT; ++i) {
    if (!*p) {
      debug_levels[i] = 0;
      continue;
    }
    int c = tolower(static_cast<unsigned char>(*p++));
    debug_levels[i] = static_cast<uint16_t>(c >= 'd' && c <= 'z' ? c - 'c' : 0);
  }
}

char** expand_args(int argc, char** argv) {
  auto list = std::make_unique<std::vector<char*>>();
  std::vector<char*>& words = *list;
  for (int i = 0; i < argc && argv && argv[i]; ++i) words.push_back(argv[i]);
  int included = 0;
  size_t i = 0;
  while (i < words.size()) {
    char* word = words[i];
    if (starts_with_nocase(word, "-ddd")) {
      parse_debug_levels(word);
      words.erase(words.begin() + i);
      continue;
    }
    if (starts_with_nocase(word, "-testI32Cap") || starts_with_nocase(word, "-testI64Cap")) {
      (starts_with_nocase(word, "-testI32Cap") ? test_i32_cap : test_i64_cap) = 1;
      words.erase(words.begin() + i);
      continue;
    }
    const char* name = nullptr;
    size_t taken = 1;
    if (strcasecmp(word, "-filein") == 0) {
      if (i + 1 < words.size()) {
        name = words[i + 1];
        taken = 2;
      } else {
        name = "<unknown>";
      }
    } else if (word[0] == '@') {
      name = word + 1;
    }
    if (!name) {
      ++i;
      continue;
    }
    if (++included > MAX_INCLUDED_FILES) {
      WRITE_LOG_AT("e", "utf0015", "Nested file %s exceded max of 10 files\n", name);
      exit(15);
    }
    if (taken == 1 && strcasecmp(word, "-filein") == 0) include_failed(name, ENOENT);
    size_t size = 0;
    char* contents = read_whole_file(name, &size);
    if (!contents) include_failed(name, errno);
    std::vector<char*> inserted = split_words(contents, size);
    words.erase(words.begin() + i, words.begin() + i + taken);
    words.insert(words.begin() + i, inserted.begin(), inserted.end());
    // The scan goes on with the first word of the file: files may include files.
  }
  expanded_argc = static_cast<int>(words.size());
  words.push_back(nullptr);
  expanded_argv = words.data();
  g_word_lists.push_back(std::move(list));
  return expanded_argv;
}

int match_abbrev(const char* typed, const char* keyword, int length, int minimum) {
  if (!typed || !keyword) return 301;
  if (length <= 0) length = static_cast<int>(strlen(keyword));
  if (length >= 32) return 300;
  if (minimum == 0) minimum = length;
  if (minimum < 0) minimum = 0;
  int count = 0;
  while (count < length && typed[count]) ++count;
  if (count < minimum) return 301;
  for (int i = 0; i < count; ++i) {
    int a = tolower(static_cast<unsigned char>(typed[i]));
    int b = static_cast<unsigned char>(keyword[i]);
    if (a != b) return a - b;
  }
  return 0;
}

bool help_asked(int argc, char** argv) {
  return argc >= 2 && argv[1] != nullptr &&
         (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
}

int parse_options(int argc, char** argv) {
  char** words = expand_args(argc, argv);
  int count = expanded_argc;
  console_switch = 0;
  initial_file = nullptr;
  int i = 0, consumed = 0;
  if (count >= 2 && words[0][0] != '-' && words[1][0] == '-' && strlen(words[0]) >= 5) {
    i = 1;
    consumed = 1;
  }
  char** version_words = nullptr;
  for (; i < count; ++i) {
    const char* word = words[i];
    if (word[0] != '-') break;
    const char* text = word + 1;
    const KeywordOption* option = nullptr;
    for (const auto& o : KEYWORD_OPTIONS) {
      if (match_abbrev(text, o.keyword, 0, o.minimum) == 0) {
        option = &o;
        break;
      }
    }
    if (!option) break;
    ++consumed;
    const char* value = nullptr;
    if (option->takes_value) {
      if (strlen(text) > strlen(option->keyword)) {
        value = text + strlen(option->keyword);
      } else if (i + 1 < count && words[i + 1][0] != '-') {
        value = words[++i];
        ++consumed;
      }
    }
    switch (option->type) {
      case KeywordOption::TEXT:
        *option->text_target = option->takes_value ? value : text;
        break;
      case KeywordOption::NUMBER:
        if (value) *option->number_target = static_cast<int32_t>(strtoul(value, nullptr, 10));
        break;
      case KeywordOption::SWITCH:
        *option->switch_target = 1;
        break;
      case KeywordOption::REST:
        *option->text_target = text;
        version_words = words + i + 1;
        break;
    }
    if (option->type == KeywordOption::REST) break;
  }
  if (version_request && version_words) {
    int rest = 0;
    while (version_words[rest]) ++rest;
    dump_headers(rest + 2, version_words);
    exit(0);
  }
  if (debug_request) parse_debug_levels("azzzzzzzzz");
  return consumed;
}

int lookup_keyword(const char* word, const char* const* table, int count, int flags) {
  if (!word || !table) return 0;
  if (count <= 0) count = 99;
  char key[60];
  snprintf(key, sizeof key, "%s", word);
  if (!(flags & 1))
    for (char* p = key; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  size_t len = strlen(key);
  for (int i = 0; i < count && table[i] && table[i][0]; ++i) {
    if (strlen(table[i]) != len) continue;
    int diff = strcmp(table[i], key);
    if (diff == 0) return i + 1;
    if ((flags & 2) && diff > 0) return 0;
  }
  return 0;
}
