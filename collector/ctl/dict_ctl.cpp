// The dictionary file's parser and its element list.
#include "dict_ctl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "coll_time.h"
#include "ctl_keywords.h"
#include "ctl_read.h"
#include "ctl_scan.h"
#include "dict_parms.h"
#include "jmbcoll.h"
#include "jmbutil.h"
#include "jut.h"

namespace {

struct DictKeyword {
  int code;
  const char* spelling;
  const char* other_spelling;
};
constexpr DictKeyword kDictKeywords[] = {
    {DICT_NAME, "name", "NAME"},          {DICT_TYPE, "type", "TYPE"},
    {DICT_INITIAL, "initial", "INITIAL"}, {DICT_NUMBER, "number", "NUMBER"},
    {DICT_END, "end", "END"},
};

// The numeric types: compared over their own length, so "INTEGERS" is an INTEGER.
constexpr const char* kNumericTypes[] = {"INTEGER", "integer", "INT64", "int64", "float", "FLOAT"};

// The control-file echo switch is the option tracing of "-d" and "-v", which the trace
// statements of the collection and trace files also switch on.
bool echo_switch() { return option_echo != 0; }
constexpr ctl_file_rules kDictFile = {"dict", 255, echo_switch, "pdc2055", nullptr};
constexpr char kShownSecret[] = "********";

dict_entry* g_first = nullptr;

// The names under which releases delivered one element, in either file an instance may keep a
// copy of: each name finds the element that the dictionary declares under another of them, so
// that a copy of either file of those releases loads and collects beside the other one
// delivered. The statistics' previous start: SPSECS (in seconds, then in milliseconds) and
// SPMSECS (in milliseconds, one release); what a collection file loads into it and divides by
// it is that file's own unit, and the dictionary gives only the type and the initial value.
constexpr const char* kOneElement[][2] = {{"SPSECS", "SPMSECS"}};

// The element declared under that exact name, or null.
const dict_entry* declared(const char* name) {
  for (const dict_entry* e = g_first; e != nullptr; e = e->next)
    if (std::strncmp(e->name, name, DICT_NAME_SIZE) == 0) return e;
  return nullptr;
}

// One reading of the file.
struct DictParse {
  dict_entry* building = nullptr;  // the element being built
  dict_entry** tail = &g_first;
  bool type_refused = false;  // the element's length was refused: it is not kept
  bool error = false;
  // The statement failed; the word it failed at and where that stands (null: the
  // statement's first line). The parse then says where.
  bool failed = false;
  std::string word;
  const char* word_at = nullptr;
  int element_line = 0;  // the line of the name statement of the element being built
  int line = 0;          // the line on which the statement began
  int place_line = 0;    // the line said for the failure: the statement's, or its element's
  void fail() {
    error = true;
    failed = true;
  }
};

// The word a statement is refused at: its value up to the first blank, or its keyword.
void note_word(DictParse& p, const char* keyword_at, int keyword_length, const char* value) {
  size_t n = std::strcspn(value, " ");
  if (n == 0) {
    p.word.assign(keyword_at, static_cast<size_t>(keyword_length));
    p.word_at = keyword_at;
  } else {
    p.word.assign(value, n);
    p.word_at = value;
  }
}

std::string dashes(int n) { return std::string(static_cast<size_t>(n), '-') + "\n"; }

std::string trimmed(const char* text, const char* set) {
  std::string s(text);
  size_t first = s.find_first_not_of(set);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(set) - first + 1);
}

// A name after "-" or "%" runs to the first blank or comma; `rest` is then past that blank or
// comma, or null when the text ended with the name.
std::string reference_name(const char* text, const char** rest) {
  size_t n = std::strcspn(text, " ,");
  *rest = text[n] != '\0' ? text + n + 1 : nullptr;
  return std::string(text, n);
}

void free_entry(dict_entry* entry) {
  if (entry == nullptr) return;
  MEM_FREE(entry->initial);
  MEM_FREE(entry);
}

// The checks of an element when the next one begins or the file ends; false on an error.
bool complete_element(DictParse& p) {
  dict_entry* e = p.building;
  p.building = nullptr;
  if (p.type_refused) {
    // Its type was refused and counted as an error already; reading goes on without it.
    free_entry(e);
    return true;
  }
  bool ok = true;
  auto missing = [&ok](const char* id, const char* text) {
    write_log('E', id, "%s", text);
    ok = false;
  };
  if (e->name[0] == '\0') missing("pdc2080", "No  name\n");
  if (e->typed == 0) missing("pdc2085", "No data type\n");
  if (e->length == 0) missing("pdc2090", "No Length specified\n");
  if (!ok) {
    free_entry(e);
    return false;
  }
  if (e->initial == nullptr) write_log('I', "pdc2095", "No Initial value, using default\n");
  *p.tail = e;
  p.tail = &e->next;
  return true;
}

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void set_type(DictParse& p, const char* value) {
  dict_entry* e = p.building;
  if (e->typed != 0) {
    write_log('E', "pdc2130", "Duplicate data type\n");
    p.fail();
    return;
  }
  if (starts_with(value, "CHAR") || starts_with(value, "char")) {
    const char* open = std::strchr(value + 4, '(');
    if (open == nullptr) {
      write_log('E', "pdc2140", "Duplicate data type\n");
      p.fail();
      return;
    }
    errno = 0;
    long length = std::strtol(open + 1, nullptr, 10);
    if (errno == ERANGE || length > INT_MAX) length = INT_MAX;
    if (errno == ERANGE && length < 0) length = INT_MIN;
    e->typed = 1;
    if (length > DICT_CHAR_MAX) {
      write_log('E', "pdc2135", "ERR Length of %d exceeds maximum(%d)\n",
                static_cast<int>(length), DICT_CHAR_MAX);
      p.type_refused = true;
      p.fail();
      return;
    }
    if (length < 0) {
      // No field can have it: the element is refused, never cut or written past.
      write_log('E', "pdc2136", "ERR Length of %ld for %s is negative\n", length, e->name);
      p.type_refused = true;
      p.fail();
      return;
    }
    e->length = static_cast<int16_t>(length);
    return;
  }
  for (const char* type : kNumericTypes) {
    if (starts_with(value, type)) {
      e->numeric = DICT_NUMERIC;
      e->typed = 1;
      e->length = DICT_NUMERIC_LENGTH;
      return;
    }
  }
  write_log('E', "pdc2145", "Invalid data type\n");
  p.fail();
}

// The value an initial statement names: a start-up parameter after "-" (or the default after
// it), a setting or environment variable after "%" (or the default after it), else the text
// itself. False when a "%" reference names nothing and has no default.
bool resolve_initial(const char* text, std::string* value, bool* secret) {
  *value = text;
  if (text[0] == '-') {
    const char* rest = nullptr;
    std::string name = reference_name(text + 1, &rest);
    if (const char* given = find_dict_value(name.c_str())) {
      *value = given;
      *secret = jut::is_secret_name(name);
    } else {
      std::string fallback = rest != nullptr ? trimmed(rest, " ,'\"") : "";
      if (!fallback.empty()) *value = fallback;
    }
  }
  if ((*value)[0] != '%') return true;
  std::string referring = *value;
  const char* rest = nullptr;
  std::string name = reference_name(referring.c_str() + 1, &rest);
  if (const char* setting = get_setting(name.c_str())) {
    *value = setting;
  } else if (char* from_env = get_env(name.c_str(), -2, nullptr)) {
    *value = from_env;
    MEM_FREE(from_env);
  } else if (rest != nullptr) {
    *value = trimmed(rest, " ,'\"");
    return true;
  } else {
    write_log('W', "pdc2150", "Environmental variable %s not found\n", name.c_str());
    return false;
  }
  *secret = *secret || jut::is_secret_name(name);
  return true;
}

void set_initial(DictParse& p, const char* text) {
  dict_entry* e = p.building;
  std::string value;
  bool secret = false;
  if (!resolve_initial(text, &value, &secret)) return;
  char* initial = nullptr;
  if (e->numeric == DICT_NUMERIC) {
    // The first blank-free run, right-aligned in the element's field; quotes become blanks.
    if (value[0] == '\'') {
      value[0] = ' ';
      size_t next = value.find('\'', 1);
      if (next != std::string::npos) value[next] = ' ';
    }
    size_t from = value.find_first_not_of(' ');
    std::string run = from == std::string::npos ? "" : value.substr(from, value.find(' ', from) - from);
    if (run.size() > static_cast<size_t>(e->length)) {
      write_log('E', "pdc2156", "Initial value of %s is longer than its %d characters\n", e->name,
                e->length);
      p.fail();
      return;
    }
    initial = static_cast<char*>(MEM_ALLOC(static_cast<size_t>(e->length) + 1));
    if (initial == nullptr) {
      write_log('E', "pdc2155", "Insufficient memory\n");
      p.fail();
      return;
    }
    std::memset(initial, ' ', static_cast<size_t>(e->length));
    std::memcpy(initial + e->length - run.size(), run.data(), run.size());
    initial[e->length] = '\0';
  } else {
    if (value[0] == '\'') {
      value.erase(0, 1);
      size_t last = value.rfind('\'');
      if (last != std::string::npos) value[last] = ' ';
      if (!value.empty()) value.pop_back();
    }
    initial = static_cast<char*>(MEM_ALLOC(value.size() + 1));
    if (initial == nullptr) {
      write_log('E', "pdc2160", "Insufficient memory\n");
      p.fail();
      return;
    }
    std::memcpy(initial, value.c_str(), value.size() + 1);
  }
  MEM_FREE(e->initial);
  e->initial = initial;
  e->secret = secret;
}

void list_parameters() {
  for (const dict_parms* parm = first_dict_parm(); parm != nullptr; parm = parm->next) {
    bool secret = jut::is_secret_name(parm->name != nullptr ? parm->name : "");
    write_log('T', "pdc2164", "Parm Name= %s, Value= %s\n", parm->name,
              secret ? kShownSecret : parm->value);
  }
}

void list_elements() {
  for (const dict_entry* e = g_first; e != nullptr; e = e->next) {
    write_log('T', "pdc2165", "Name = %s, Type = %d, len = %d", e->name, e->typed, e->length);
    if (e->initial != nullptr)
      write_log('-', "pdc2170", ", Initial = %s.\n", e->secret ? kShownSecret : e->initial);
    else
      write_log('-', "", "\n");
  }
}

// A name or end statement: completes the element being built and begins the next one. False
// when reading stops.
bool begin_element(DictParse& p) {
  if (p.building != nullptr) {
    // The element's checks fail at its own name statement.
    p.word = p.building->name;
    p.word_at = nullptr;
    p.place_line = p.element_line;
  }
  if (p.building != nullptr && !complete_element(p)) {
    p.fail();
    return false;
  }
  auto* e = static_cast<dict_entry*>(MEM_ALLOC(sizeof(dict_entry)));
  if (e == nullptr) no_memory();
  *e = dict_entry{};
  int n = next_word(stmt_cursor, stmt_end);
  if (n <= 0) {
    if (n < 0) {
      write_log('E', "pdc2110", "Parsing failed : %s\n", syntax_message);
      p.fail();
    }
    free_entry(e);
    return false;
  }
  if (n >= DICT_NAME_SIZE) {
    write_log('E', "pdc2100", "Dictionary element name is exceeds 29 characters\n");
    p.fail();
    free_entry(e);
    return false;
  }
  std::memcpy(e->name, parse_word.text, static_cast<size_t>(n));
  p.word = e->name;
  p.word_at = parse_word.text;
  p.place_line = 0;
  p.element_line = p.line;
  p.type_refused = false;
  if (declared(e->name) != nullptr) {
    write_log('E', "pdc2105", "Name previously used\n");
    p.fail();
  }
  p.building = e;
  return true;
}

// One statement; false when reading stops.
bool dict_statement(DictParse& p) {
  int n = next_word(stmt_buffer, stmt_end);
  if (n <= 0) return true;
  std::string keyword(parse_word.text, static_cast<size_t>(n));
  skip_word();
  char* value = stmt_cursor;
  while (*value == ' ') ++value;
  note_word(p, parse_word.text, n, value);
  int code = dict_keyword(keyword.c_str(), n);
  if (code == 0 || (p.building == nullptr && code != DICT_NAME)) note_word(p, parse_word.text, n, "");
  if (code == 0) {
    write_log('E', "pdc2065", "Unknown keyword (%s)\n", keyword.c_str());
    p.fail();
    return false;
  }
  if (p.building == nullptr && code != DICT_NAME) {
    write_log('E', n != 4 ? "pdc2070" : "pdc2075", "First word must be 'name'\n");
    p.fail();
    return false;
  }
  if (code == DICT_NAME || code == DICT_END) return begin_element(p);
  int word = next_word(stmt_cursor, stmt_end);
  if (word < 0) {
    write_log('E', "pdc2110", "Parsing failed : %s\n", syntax_message);
    p.fail();
    return true;
  }
  if (word == 0) return false;  // the file ends here, without an error
  if (code == DICT_TYPE) set_type(p, value);
  if (code == DICT_INITIAL) set_initial(p, value);
  if (code == DICT_NUMBER) p.building->numeric = DICT_NUMERIC;
  return true;
}

}  // namespace

int dict_keyword(const char* word, int length) {
  const DictKeyword* entry = find_keyword(kDictKeywords, word, length);
  return entry != nullptr ? entry->code : 0;
}

int parse_dict_ctl() {
  FILE* file = find_ctl_file("dict");
  if (file == nullptr) return 1;
  char now[20];
  current_time_text(now);
  write_log('I', "pdc2040", "%s", dashes(50).c_str());
  write_log('I', "pdc2045", "-- Starting parse of DICT.CTL -- Time: %s\n", now);
  write_log('I', "pdc2050", "%s", dashes(51).c_str());
  if (verbose_env) list_parameters();
  free_dict_entries();

  DictParse p;
  StatementReader reader(file, kDictFile);
  while (reader.NextToParse(&p.error)) {
    p.failed = false;
    p.place_line = 0;
    p.line = reader.line();
    bool go_on = dict_statement(p);
    if (p.failed) {
      int line = p.place_line != 0 ? p.place_line : p.line;
      say_refused_at("pdc2066", "dict", line, p.word_at != nullptr ? reader.LineOf(p.word_at) : line,
                     p.word);
    }
    if (!go_on) break;
  }
  free_entry(p.building);
  if (verbose_env) list_elements();
  current_time_text(now);
  write_log('I', "ptc4725", "%s", dashes(45).c_str());
  write_log('I', "ptc4740", "--  Dict Control Parsing ended at %s\n", now);
  write_log('I', "ptc4735", "%s", dashes(45).c_str());
  if (p.error) write_log('E', "pdc2180", "Parsing ended with errors\n");
  std::fclose(file);
  return p.error ? 1 : 0;
}

const dict_entry* find_dict_entry(const char* name) {
  if (name == nullptr) return nullptr;
  if (const dict_entry* e = declared(name)) return e;
  for (const auto& names : kOneElement) {
    if (std::find_if(std::begin(names), std::end(names), [name](const char* other) {
          return std::strncmp(other, name, DICT_NAME_SIZE) == 0;
        }) == std::end(names))
      continue;
    for (const char* other : names)
      if (const dict_entry* e = declared(other)) return e;
  }
  return nullptr;
}

const dict_entry* first_dict_entry() { return g_first; }

void copy_dict_initial(const dict_entry& entry, char* field) {
  size_t width = static_cast<size_t>(entry.length > 0 ? entry.length : 0);
  std::memset(field, ' ', width);
  if (entry.initial == nullptr) return;
  size_t n = std::min(std::strlen(entry.initial), width);
  size_t at = entry.numeric == DICT_NUMERIC ? width - n : 0;
  std::memcpy(field + at, entry.initial, n);
}

void free_dict_entries() {
  while (g_first != nullptr) {
    dict_entry* next = g_first->next;
    free_entry(g_first);
    g_first = next;
  }
}
