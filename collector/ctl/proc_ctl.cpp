// The process file's parser: its keywords as one table (code, the two spellings, the rule
// that takes a value word, the messages), the statements, and the checks when a process ends.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "coll_time.h"
#include "ctl_keywords.h"
#include "ctl_read.h"
#include "ctl_scan.h"
#include "distrib.h"
#include "jmbutil.h"

distrib* distrib_anchor = nullptr;
distrib* collector_process = nullptr;
int sleep_setting = 10;
int evaluation_flag = 0;

namespace {

constexpr int kSleepDefault = 10;
constexpr int kKeywordProcess = 1;
constexpr int kKeywordEnd = 27;
constexpr int kHhmmLength = 4;
constexpr int kNumberLengthMax = 4;
constexpr int kDateLength = 10;  // YYYY/MM/DD
constexpr int kYearLength = 4;

constexpr const char* kSecretKeywords[] = {"password", "PASSWORD", nullptr};
// The process file echoes its lines with the trace switch.
bool trace_switch() { return verbose_env != 0; }
constexpr ctl_file_rules kProcFile = {"proc", 499, trace_switch, "ppc0770", kSecretKeywords};

// One message; level 'e' makes it an error of the parse.
struct Message {
  char level;
  const char* id;
  const char* text;
};

// One reading of the file.
struct ProcParse {
  distrib* current = nullptr;
  distrib** tail = &distrib_anchor;
  bool pending[DAY_TYPE_COUNT] = {};     // a start waits for its end
  int32_t pending_start[DAY_TYPE_COUNT] = {};
  int64_t today = 0;                     // day number
  bool error = false;
  int line = 0;                          // the line on which the statement began
  int process_line = 0;                  // the line of the current process's statement
  // The statement failed at this word (of a secret statement: never shown); the parse then
  // says where. A process's checks fail at its own statement, named by the process.
  bool failed = false;
  bool secret = false;
  std::string word;
  const char* word_at = nullptr;
  int place_line = 0;
  void fail() {
    error = true;
    if (failed) return;
    failed = true;
    if (parse_word.text != nullptr && parse_word.len > 0) {
      word.assign(parse_word.text, static_cast<size_t>(parse_word.len));
      word_at = parse_word.text;
    }
    if (secret) word = "********";
  }
};

struct ProcKeyword;
using ValueRule = void (*)(ProcParse&, const ProcKeyword&, char* word, int length);

struct ProcKeyword {
  int code;
  const char* spelling;
  const char* other_spelling;
  ValueRule rule;           // null for "process" and "end"
  Message refused;          // given twice, or not for this process
  Message invalid;          // a value of the wrong length or form
  int limit;                // the value's length: at most (text, numbers) or exactly (times)
  day_type day;             // the day type of a window keyword
  char* (*field)(distrib&); // the record's text that a text keyword fills, or null
  bool secret;              // the value is never written to the log
};

void report(ProcParse& p, const Message& m) {
  write_log(m.level, m.id, "%s", m.text);
  if (m.level == 'e') p.fail();
}

std::string text_of(const char* word, int length) {
  return std::string(word, static_cast<size_t>(length));
}

// A value that has the length its keyword asks but cannot be what it stands for: an error
// that names the file, the line and the value.
void refuse_value(ProcParse& p, const char* id, const ProcKeyword& k, const char* word, int length,
                  const char* rule) {
  refuse_ctl_value(id, "proc", p.line, k.spelling, text_of(word, length), rule);
  p.fail();
}

int number_of(const char* word, int length) {
  std::string text = text_of(word, length);
  errno = 0;
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value > INT_MAX) return value < 0 ? INT_MIN : INT_MAX;
  return static_cast<int>(value);
}

bool yes_or_no(const char* word) { return word[0] == 'Y' || word[0] == 'N'; }

time_window** day_list(distrib& d, day_type day) {
  static time_window* distrib::*const kLists[DAY_TYPE_COUNT] = {
      &distrib::saturday_windows, &distrib::sunday_windows, &distrib::mon_fri_windows};
  return &(d.*kLists[day]);
}

// Value rules -----------------------------------------------------------------------------

// The type spellings: the statement text from the value word on decides, over the spelling's
// length, so that "sql*net" is one value although "*" ends a word.
struct TypeSpelling {
  const char* spelling;
  const char* other_spelling;
  int16_t type;
};
constexpr TypeSpelling kTypes[] = {
    {"local", "LOCAL", PROCESS_LOCAL},
    {"sql*net", "SQL*NET", PROCESS_SQLNET},
    {"dial", "DIAL", PROCESS_DIAL},
    {"CTLIB", "ctlib", PROCESS_CTLIB},
};

void rule_type(ProcParse& p, const ProcKeyword& k, char* word, int length) {
  distrib& d = *p.current;
  if (d.type != 0) return report(p, k.refused);
  size_t room = static_cast<size_t>(stmt_end - word);
  for (const auto& t : kTypes) {
    size_t n = std::strlen(t.spelling);
    if (room >= n && (std::memcmp(word, t.spelling, n) == 0 ||
                      std::memcmp(word, t.other_spelling, n) == 0)) {
      d.type = t.type;
      // The scan goes on after the spelling, or after the word when it is the longer: the
      // first characters decide, and "localhost" is no second value.
      stmt_cursor = std::max(stmt_cursor, word + n);
      return;
    }
  }
  std::string value = text_of(word, length);
  write_log(k.invalid.level, k.invalid.id, k.invalid.text, length, value.c_str());
  p.fail();
}

void rule_text(ProcParse& p, const ProcKeyword& k, char* word, int length) {
  char* field = k.field != nullptr ? k.field(*p.current) : nullptr;
  if (field != nullptr && field[0] != '\0') return report(p, k.refused);
  if (length > k.limit) return report(p, k.invalid);
  if (field != nullptr) {
    std::memcpy(field, word, static_cast<size_t>(length));
    field[length] = '\0';
  }
}

// Rules of the values that stand for a time or a count.
constexpr char kTimeRule[] = "a time HHMM of 0000 to 2400 is required";
constexpr char kSecondsRule[] = "a number of seconds from 1 to 9999 is required";
constexpr char kClassRule[] = "a class number from 0 to 50 is required";
constexpr char kDateRule[] = "a date YYYY/MM/DD that exists is required";
constexpr char kOffsetRule[] = "a time HHMM of 0000 to 2400, with or without a sign, is required";

void rule_window_start(ProcParse& p, const ProcKeyword& k, char* word, int length) {
  if (length != kHhmmLength) return report(p, k.invalid);
  if (!valid_hhmm(text_of(word, length)))
    return refuse_value(p, "ppc1240", k, word, length, kTimeRule);
  // Sunday's second start replaces the first without a word.
  if (p.pending[k.day] && k.refused.id != nullptr) return report(p, k.refused);
  p.pending[k.day] = true;
  p.pending_start[k.day] = hhmm_seconds(text_of(word, length).c_str());
}

void rule_window_end(ProcParse& p, const ProcKeyword& k, char* word, int length) {
  if (length != kHhmmLength) return report(p, k.invalid);
  if (!valid_hhmm(text_of(word, length)))
    return refuse_value(p, "ppc1240", k, word, length, kTimeRule);
  distrib& d = *p.current;
  // The time offset in force now counts: later offsets do not move this window.
  int32_t start = p.pending[k.day] ? p.pending_start[k.day] : 0;
  int32_t end = hhmm_seconds(text_of(word, length).c_str());
  add_window(day_list(d, k.day), start - d.time_offset, end - d.time_offset);
  p.pending[k.day] = false;
}

// A number of seconds: below 1 the collector would never wait for the process.
bool seconds_value(ProcParse& p, const ProcKeyword& k, char* word, int length) {
  if (all_digits(text_of(word, length)) && number_of(word, length) >= 1) return true;
  refuse_value(p, "ppc1241", k, word, length, kSecondsRule);
  return false;
}

void rule_interval(ProcParse& p, const ProcKeyword& k, char* word, int length) {
  if (p.current->interval != 0) return report(p, k.refused);
  if (length > kNumberLengthMax) return report(p, k.invalid);
  if (seconds_value(p, k, word, length)) p.current->interval = number_of(word, length);
}

void rule_sleep(ProcParse& p, const ProcKeyword& k, char* word, int length) {
  if (length > kNumberLengthMax) return report(p, k.invalid);
  if (seconds_value(p, k, word, length)) sleep_setting = number_of(word, length);
}

// A date of the calendar: a month of 1 to 12 and a day that the month has.
bool real_date(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The holiday's messages beyond the table's two.
constexpr Message kHolidayLength = {'e', "ppc0975", "Invalid holiday date length (10)\n"};
constexpr Message kHolidayPast = {'w', "ppc0980", "Comment: Holiday is in the past\n"};

void rule_holiday(ProcParse& p, const ProcKeyword& k, char* word, int length) {
  // The date is read from the statement text (YYYY/MM/DD), since "/" ends the scanned word.
  int room = static_cast<int>(stmt_end - word);
  int take = std::min(kDateLength, room);
  stmt_cursor = word + take;
  if (take < kDateLength || word[4] != '/' || word[7] != '/') return report(p, k.invalid);
  if (length != kYearLength) return report(p, kHolidayLength);
  char stamp[9] = {word[0], word[1], word[2], word[3], word[5], word[6], word[8], word[9], '\0'};
  auto number_at = [&](int at, int n) { return number_of(stamp + at, n); };
  if (!all_digits(stamp) || !real_date(number_at(0, 4), number_at(4, 2), number_at(6, 2)))
    return refuse_value(p, "ppc1243", k, word, kDateLength, kDateRule);
  int64_t day = date_to_days(stamp);
  // A past date is said so; one of the days the window search still looks back on keeps its
  // window (which may run past midnight into today) from running, as it did for a collector
  // that read the file on that day.
  if (day < p.today) {
    report(p, kHolidayPast);
    if (day < p.today - kWindowLookBackDays) return;
  }
  int32_t* holidays = p.current->holidays;
  for (int i = 0; i < HOLIDAY_SLOTS; ++i) {
    if (holidays[i] == 0) {
      holidays[i] = static_cast<int32_t>(day);
      return;
    }
  }
  report(p, k.refused);
}

void rule_time_offset(ProcParse& p, const ProcKeyword& k, char* word, int length) {
  distrib& d = *p.current;
  if (d.time_offset != 0) return report(p, k.refused);
  const char* value = word;
  int value_length = length;
  int sign = 1;
  if (length > 0 && (word[0] == '-' || word[0] == '+')) {
    sign = word[0] == '-' ? -1 : 1;
    ++word;
    --length;
  }
  // Hours and minutes are read from four characters at most; a shorter value ends early.
  std::string hhmm = text_of(word, length);
  if (!valid_hhmm(hhmm)) return refuse_value(p, "ppc1244", k, value, value_length, kOffsetRule);
  hhmm.resize(kHhmmLength, '\0');
  d.time_offset = sign * hhmm_seconds(hhmm.c_str());
}

void rule_hold(ProcParse& p, const ProcKeyword& k, char* word, int) {
  if (!yes_or_no(word)) return report(p, k.invalid);
  p.current->hold = word[0];
}

void rule_continuous(ProcParse& p, const ProcKeyword& k, char* word, int) {
  if (std::strcmp(p.current->distrib_name, "collector") != 0) return report(p, k.refused);
  if (!yes_or_no(word)) return report(p, k.invalid);
  p.current->continuous = word[0];
}

void rule_class(ProcParse& p, const ProcKeyword& k, char* word, int length) {
  if (!all_digits(text_of(word, length)))
    return refuse_value(p, "ppc1242", k, word, length, kClassRule);
  int number = number_of(word, length);
  if (number < 0 || number >= CLASS_COUNT) return report(p, k.invalid);
  if (p.current->classes[number] != 0) report(p, k.refused);
  p.current->classes[number] = 1;
}

void rule_send_false(ProcParse& p, const ProcKeyword& k, char* word, int) {
  if (std::strcmp(p.current->distrib_name, "evaluator") != 0) return report(p, k.refused);
  if (!yes_or_no(word)) return report(p, k.invalid);
  p.current->send_false = word[0] == 'Y' ? 1 : 0;
}

char* logon_field(distrib& d) { return d.login.user; }
char* password_field(distrib& d) { return d.login.password; }
char* server_field(distrib& d) { return d.login.server; }

constexpr Message kNone = {0, nullptr, nullptr};

constexpr ProcKeyword kKeywords[] = {
    {kKeywordProcess, "process", "PROCESS", nullptr, kNone, kNone, 0, MON_FRI_DAYS, nullptr,
     false},
    {2, "type", "TYPE", rule_type, {'e', "ppc0995", "Duplicate type specification\n"},
     {'e', "ppc1000", "Unrecognized type:%*s\n"}, 0, MON_FRI_DAYS, nullptr, false},
    {3, "logon_id", "LOGON_ID", rule_text, {'e', "ppc1115", "Duplicate logon_id specification\n"},
     {'e', "ppc1120", "Excessive length for logon_id\n"}, LOGON_ID_MAX, MON_FRI_DAYS, logon_field,
     false},
    {4, "password", "PASSWORD", rule_text, {'e', "ppc1105", "Duplicate password specification\n"},
     {'e', "ppc1110", "Excessive length for password\n"}, PROCESS_PASSWORD_MAX, MON_FRI_DAYS,
     password_field, true},
    {6, "Saturday_start", "SATURDAY_START", rule_window_start,
     {'e', "ppc1060", "Duplicate saturday_start specification\n"},
     {'e', "ppc1065", "Incorrect length for saturday_start (4)\n"}, 0, SATURDAY_DAYS, nullptr,
     false},
    {7, "Saturday_end", "SATURDAY_END", rule_window_end, kNone,
     {'e', "ppc1075", "Incorrect length for saturday_end (4)\n"}, 0, SATURDAY_DAYS, nullptr,
     false},
    {8, "Sunday_start", "SUNDAY_START", rule_window_start, kNone,
     {'e', "ppc1045", "Incorrect length for sunday_start (4)\n"}, 0, SUNDAY_DAYS, nullptr, false},
    {9, "Sunday_end", "SUNDAY_END", rule_window_end, kNone,
     {'e', "ppc1055", "Incorrect length for sunday_end (4)\n"}, 0, SUNDAY_DAYS, nullptr, false},
    {10, "Mon_Fri_start", "MON_FRI_START", rule_window_start,
     {'e', "ppc1020", "Duplicate mon_fri_start specification\n"},
     {'e', "ppc1025", "Incorrect length for mon_fri_start (4)\n"}, 0, MON_FRI_DAYS, nullptr,
     false},
    {11, "Mon_Fri_end", "MON_FRI_END", rule_window_end, kNone,
     {'e', "ppc1035", "Incorrect length for mon_fri_end (4)\n"}, 0, MON_FRI_DAYS, nullptr, false},
    {12, "interval", "INTERVAL", rule_interval, {'e', "ppc1080", "Duplicate interval\n"},
     {'e', "ppc1085", "Invalid interval length (5)\n"}, 0, MON_FRI_DAYS, nullptr, false},
    {13, "holiday", "HOLIDAY", rule_holiday,
     {'e', "ppc0985", "More than 100 holidays: this one is refused\n"},
     {'e', "ppc0970", "Invalid holiday date format (YYYY/MM/DD) \n"}, 0, MON_FRI_DAYS, nullptr,
     false},
    {14, "server_id", "SERVER_ID", rule_text,
     {'e', "ppc1095", "Duplicate server_id specification\n"},
     {'e', "ppc1100", "Excessive length for server_id\n"}, SERVER_ID_MAX, MON_FRI_DAYS,
     server_field, false},
    {16, "time_offset", "TIME_OFFSET", rule_time_offset, {'e', "ppc0990", "Duplicate time_offset\n"},
     kNone, 0, MON_FRI_DAYS, nullptr, false},
    {21, "sleep", "SLEEP", rule_sleep, kNone, {'e', "ppc1090", "Invalid sleep length (5)\n"}, 0,
     MON_FRI_DAYS, nullptr, false},
    {22, "hold", "HOLD", rule_hold, kNone, {'e', "ppc1155", "Hold is not YES/NO\n"}, 0,
     MON_FRI_DAYS, nullptr, false},
    {23, "continuous", "CONTINUOUS", rule_continuous,
     {'e', "ppc1160", "Continuous is valid only at the collector\n"},
     {'e', "ppc1165", "Continuous is not YES/NO\n"}, 0, MON_FRI_DAYS, nullptr, false},
    {24, "class", "CLASS", rule_class, {'w', "ppc1015", "Warning - Class repeditively specified\n"},
     {'e', "ppc1010", "Class exceeds range\n"}, 0, MON_FRI_DAYS, nullptr, false},
    {25, "send_false", "SEND_FALSE", rule_send_false,
     {'e', "ppc1170", "Send_false is valid only for the evaluator\n"},
     {'e', "ppc1175", "Send_false is not YES/NO\n"}, 0, MON_FRI_DAYS, nullptr, false},
    {26, "machine_id", "MACHINE_ID", rule_text, kNone,
     {'e', "ppc1125", "Excessive length for Machine_id\n"}, MACHINE_ID_MAX, MON_FRI_DAYS, nullptr,
     false},
    {kKeywordEnd, "end", "END", nullptr, kNone, kNone, 0, MON_FRI_DAYS, nullptr, false},
};
static_assert(std::size(kKeywords) == 21, "the process file has 21 keywords");

// Statements -----------------------------------------------------------------------------

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The checks when a process ends; false when the parse ends here.
bool end_process(ProcParse& p) {
  distrib* d = p.current;
  p.current = nullptr;
  const char* name = d->distrib_name;
  const bool failed_before = p.failed;
  if (name[0] == '\0') report(p, {'e', "ppc0895", "No Process name\n"});
  if (starts_with(name, "collector")) {
    if (d->type == 0) report(p, {'e', "ppc0900", "No Process type specified\n"});
    if (d->login.user[0] == '\0') write_log('h', "ppc0905", "No Process logon id specified\n");
    if (d->login.password[0] == '\0') write_log('h', "ppc0910", "No Process password specified\n");
  }
  if (starts_with(name, "evaluator")) evaluation_flag = 1;
  if (d->interval == 0) report(p, {'e', "ppc0915", "No Process interval specified\n"});
  if (!p.error && d->type == PROCESS_SQLNET && d->login.server[0] == '\0')
    report(p, {'e', "ppc0920", "Server_id required for sql*net\n"});
  if (p.failed && !failed_before) {
    // The process's checks fail at its own statement.
    p.word = name;
    p.word_at = nullptr;
    p.place_line = p.process_line;
  }
  if (p.error) {
    free_distrib(d);
    return false;
  }
  *p.tail = d;
  p.tail = &d->next;
  return true;
}

enum class Next { go_on, end_parse, answer_one };

// A "process" statement: a new record named by its first word.
Next begin_process(ProcParse& p) {
  auto* d = static_cast<distrib*>(mem_alloc(sizeof(distrib), __FILE__, __LINE__,
                                            "sizeof(*distributor)"));
  if (d == nullptr) {
    p.fail();
    return Next::end_parse;
  }
  std::memset(static_cast<void*>(d), 0, sizeof *d);
  d->classes[0] = 1;
  d->state = 1;
  int n = next_word(stmt_cursor, stmt_end);
  Message bad = kNone;
  if (n < 0) {
    write_log('e', "ppc0955", "Parsing failed : %s\n", syntax_message);
    p.fail();
  } else if (n == 0) {
    bad = {'e', "ppc0940", "No Process name supplied\n"};
  } else if (n > DISTRIB_NAME_MAX) {
    bad = {'e', "ppc0945", "Process name exceeeds 24 characters\n"};
  }
  if (bad.id != nullptr) report(p, bad);
  if (p.error) {
    free_distrib(d);
    return Next::end_parse;
  }
  std::memcpy(d->distrib_name, parse_word.text, static_cast<size_t>(n));
  skip_word();
  for (const distrib* q = distrib_anchor; q != nullptr; q = q->next) {
    if (std::strcmp(q->distrib_name, d->distrib_name) == 0) {
      write_log('e', "ppc0950", "Duplicate process name: %s\n", d->distrib_name);
      p.fail();
      free_distrib(d);
      return Next::answer_one;
    }
  }
  p.current = d;
  p.process_line = p.line;
  return Next::go_on;
}

// The words of a statement after its keyword, each given to the keyword's rule (none for a
// "process" statement, whose name was taken); then the parentheses must balance.
Next statement_values(ProcParse& p, const ProcKeyword& k) {
  for (;;) {
    int n = next_word(stmt_cursor, stmt_end);
    if (n < 0) {
      write_log('e', "ppc0955", "Parsing failed : %s\n",
                k.secret ? syntax_message_hiding_text() : syntax_message);
      p.fail();
      return Next::end_parse;
    }
    if (n == 0) break;
    char* word = parse_word.text;
    skip_word();
    if (k.rule != nullptr) k.rule(p, k, word, n);
    // A statement's first error is its cause: a word after it (the next line's statement when
    // a ";" is missing) would only say it again.
    if (p.failed) return Next::go_on;
  }
  if (paren_depth != 0) {
    report(p, {'e', "ppc1180", "Parentheses do not balance\n"});
    return Next::end_parse;
  }
  return Next::go_on;
}

// One statement; end_parse when reading ends here.
Next proc_statement(ProcParse& p, bool* first, bool* saw_end) {
  p.failed = p.secret = false;
  p.word.clear();
  p.word_at = nullptr;
  p.place_line = 0;
  paren_depth = 0;
  int n = next_word(stmt_buffer, stmt_end);
  if (n > 0) {
    p.word.assign(parse_word.text, static_cast<size_t>(n));
    p.word_at = parse_word.text;
  }
  if (n < 0) {
    write_log('e', "ppc0775", "Parsing failed : %s\n", syntax_message);
    p.fail();
    return Next::end_parse;
  }
  if (n == 0) return Next::go_on;
  const ProcKeyword* k = find_keyword(kKeywords, parse_word.text, n);
  if (k == nullptr) {
    write_log('e', "ppc0780", "Unknown keyword (%s)\n", text_of(parse_word.text, n).c_str());
    p.fail();
    return Next::end_parse;
  }
  if (*first && k->code != kKeywordProcess) {
    report(p, {'e', "ppc0890", "First word must be 'process'\n"});
    return Next::end_parse;
  }
  *first = false;
  p.secret = k->secret;
  skip_word();
  if (k->code == kKeywordProcess || k->code == kKeywordEnd) {
    if (p.current != nullptr && !end_process(p)) return Next::end_parse;
    if (k->code == kKeywordEnd) {
      *saw_end = true;
      return Next::end_parse;
    }
    Next next = begin_process(p);
    if (next != Next::go_on) return next;
  } else if (p.error) {
    return Next::go_on;  // after a value error only "process" and "end" still count
  }
  return statement_values(p, *k);
}

void log_banner(const char* first_id, const char* text, const char* time_id, const char* time_text,
                const char* last_id, const char* last) {
  char now[20];
  current_time_text(now);
  write_log('i', first_id, "%s", text);
  write_log('i', time_id, time_text, now);
  write_log('i', last_id, "%s", last);
}

}  // namespace

int process_keyword(const char* word, int length) {
  const ProcKeyword* k = find_keyword(kKeywords, word, length);
  return k != nullptr ? k->code : 0;
}

int parse_process_ctl() {
  char stamp[15];
  current_timestamp(stamp);
  if (output_file() == nullptr) open_output_file(nullptr);
  FILE* file = find_ctl_file("proc");
  if (file == nullptr) return 1;
  log_banner("ppc0740", "-------------------------------------------------------\n", "ppc0745",
             "-- Starting parse of PROCESS.CTL -- Time = %s\n", "ppc0750",
             "--------------------------------------------------------\n");
  free_processes();
  sleep_setting = kSleepDefault;
  evaluation_flag = 0;

  ProcParse p;
  p.today = date_to_days(stamp);
  StatementReader reader(file, kProcFile);
  bool first = true;
  bool saw_end = false;
  while (reader.NextToParse(&p.error)) {
    p.line = reader.line();
    Next next = proc_statement(p, &first, &saw_end);
    if (p.failed) {
      int line = p.place_line != 0 ? p.place_line : p.line;
      say_refused_at("ppc0776", "proc", line,
                     p.word_at != nullptr ? reader.LineOf(p.word_at) : line, p.word);
    }
    if (next == Next::answer_one) {
      std::fclose(file);
      return 1;
    }
    if (next == Next::end_parse) break;
  }
  free_distrib(p.current);
  p.current = nullptr;
  if (!saw_end && !p.error) report(p, {'e', "ppc1185", "Missing end statement\n"});
  log_banner("ppc1190", "-----------------------------------------\n", "ppc1205",
             "--  Process Parsing ended at %s\n", "ppc1200",
             "-----------------------------------------\n");
  if (p.error) {
    write_log('e', "ppc1210", "Parsing ended with errors\n\n");
    std::fclose(file);
    return 1;
  }
  for (distrib* d = distrib_anchor; d != nullptr; d = d->next) {
    if (std::strcmp(d->distrib_name, "collector") == 0 && collector_process == nullptr)
      collector_process = d;
    for (int day = 0; day < DAY_TYPE_COUNT; ++day) {
      time_window** list = day_list(*d, static_cast<day_type>(day));
      if (*list == nullptr) *list = all_day_window();
    }
  }
  if (collector_process != nullptr && collector_process->time_offset != 0)
    write_log('w', "ppc1210", "Caution! - collector has a time offset\n");
  std::fclose(file);
  if (collector_process == nullptr) {
    write_log('e', "ppc1230", "Must have a process named 'collector'\n");
    return 1;
  }
  current_timestamp(stamp);
  int64_t now = timestamp_to_seconds(stamp);
  for (distrib* d = distrib_anchor; d != nullptr; d = d->next) next_process_window(d, now);
  return 0;
}
