// The trace file: statements that switch the collector's detailed logging on for named
// cursors, read at start-up and again after the agent's "RETRACE".
#include <cstdio>
#include <cstring>
#include <string>

#include "coll_seams.h"
#include "coll_time.h"
#include "ctl_keywords.h"
#include "ctl_read.h"
#include "ctl_scan.h"
#include "curs.h"
#include "jmbcoll.h"
#include "jmbutil.h"
#include "trace_ctl.h"

namespace {

enum TraceCode { TK_UNKNOWN, TK_TRACE, TK_TRACEM, TK_TRACED, TK_TRACE_ALL, TK_SHOW_ROW, TK_SHOW_CURSOR, TK_END };

// Keywords: the lower-case spelling, then the upper-case one; nothing else.
struct TraceKeyword {
  const char* spelling;
  const char* other_spelling;
  int code;
};
constexpr TraceKeyword kKeywords[] = {
    {"end", "END", TK_END},
    {"trace", "TRACE", TK_TRACE},
    {"tracem", "TRACEM", TK_TRACEM},
    {"traced", "TRACED", TK_TRACED},
    {"traceall", "TRACEALL", TK_TRACE_ALL},
    {"show_row", "SHOW_ROW", TK_SHOW_ROW},
    {"trace_all", "TRACE_ALL", TK_TRACE_ALL},
    {"show_cursor", "SHOW_CURSOR", TK_SHOW_CURSOR},
};

// What a statement naming cursors sets, and what it says of a name it cannot use.
struct CursorSwitch {
  int code;
  int16_t curs::*field;
  const char* too_long_id;
  const char* too_long;
  const char* not_found_id;
  const char* not_found;
};
constexpr CursorSwitch kSwitches[] = {
    {TK_TRACE, &curs::trace, "ptc4645", "Trace cursor name too long : %s\n", "ptc4655",
     "Cursor to trace (%s) not found\n"},
    {TK_TRACEM, &curs::tracem, "ptc4670", "Tracem cursor name too long : %s\n", "ptc4680",
     "Cursor on which to trace math (%s) not found\n"},
    {TK_TRACED, &curs::traced, "ptc4685", "Traced cursor name too long : %s\n", "ptc4695",
     "Cursor on which to trace decodes (%s) not found\n"},
    {TK_SHOW_ROW, &curs::show_row, "ptc4700", "Show_row cursor name too long : %s\n", "ptc4705",
     "Cursor on which to show_row (%s) not found\n"},
    {TK_SHOW_CURSOR, &curs::show_cursor, "ptc4710", "Show_cursor cursor name too long : %s\n",
     "ptc4715", "Cursor on which to show_cursor (%s) not found\n"},
};

// The file's echo is the control-file echo switch, which the trace statements turn on.
bool echo_switch() { return option_echo != 0; }
constexpr ctl_file_rules kTraceFile = {"trac", 255, echo_switch, "ptc4630", nullptr};

std::string dashes(int n) { return std::string(static_cast<size_t>(n), '-') + "\n"; }

// The cursor whose 9-byte name field holds exactly the word, NUL-padded.
curs* cursor_named(const char* word, int length) {
  char name[CURSOR_NAME_MAX + 1] = {};
  std::memcpy(name, word, static_cast<size_t>(length));
  for (curs* c = cursor_list; c != nullptr; c = c->next)
    if (std::memcmp(c->cur_name, name, sizeof name) == 0) return c;
  return nullptr;
}

// The cursor names of a statement; false when a scanner error ends the reading.
bool set_named(const CursorSwitch& s, bool* error) {
  for (;;) {
    int n = next_word(stmt_cursor, stmt_end);
    if (n < 0) {
      write_log('e', "ptc4635", "Parsing failed : %s\n", syntax_message);
      *error = true;
      return false;
    }
    if (n == 0) return true;
    std::string word(parse_word.text, static_cast<size_t>(n));
    skip_word();
    if ((parse_word.flags & PW_COMMA) != 0) continue;
    if (n > CURSOR_NAME_MAX + 1) {
      write_log('e', s.too_long_id, s.too_long, word.c_str());
      *error = true;
      return true;
    }
    curs* c = cursor_named(word.c_str(), n);
    if (c == nullptr) {
      write_log('e', s.not_found_id, s.not_found, word.c_str());
      *error = true;
      continue;
    }
    for_each_version(c, [&](curs* v) { v->*s.field = 1; });
    option_echo = 1;
  }
}

void trace_all() {
  for (curs* c = cursor_list; c != nullptr; c = c->next)
    for_each_version(c, [](curs* v) { v->trace = v->show_cursor = v->show_row = 1; });
  verbose_env = 1;
  option_echo = 1;
}

// One statement; false when the reading ends.
bool trace_statement(bool* error) {
  int n = next_word(stmt_buffer, stmt_end);
  if (n < 0) {
    write_log('e', "ptc4635", "Parsing failed : %s\n", syntax_message);
    *error = true;
    return false;
  }
  if (n == 0) return true;
  std::string keyword(parse_word.text, static_cast<size_t>(n));
  skip_word();
  int code = trace_keyword(keyword.c_str(), n);
  if (code == TK_UNKNOWN) {
    write_log('e', "ptc4640", "Unknown keyword (%s)\n", keyword.c_str());
    *error = true;
    return false;
  }
  if (code == TK_END) return false;
  if (code == TK_TRACE_ALL) {
    trace_all();
    return true;
  }
  for (const CursorSwitch& s : kSwitches)
    if (s.code == code) return set_named(s, error);
  return true;
}

}  // namespace

int trace_keyword(const char* word, int length) {
  const TraceKeyword* k = find_keyword(kKeywords, word, length);
  return k != nullptr ? k->code : TK_UNKNOWN;
}

int parse_trace_ctl() {
  FILE* file = find_ctl_file("trac");
  if (file == nullptr) return 0;
  char now[20];
  current_time_text(now);
  write_log('i', "ptc4615", "%s", dashes(52).c_str());
  write_log('i', "ptc4620", "-- Starting parse of TRACE.CTL --- Time = %s\n", now);
  write_log('i', "ptc4625", "%s", dashes(52).c_str());

  bool error = false;
  StatementReader reader(file, kTraceFile);
  while (reader.NextToParse(&error))
    if (!trace_statement(&error)) break;

  current_time_text(now);
  write_log('i', "ptc4725", "%s", dashes(46).c_str());
  write_log('i', "ptc4740", "--  Trace Control Parsing ended at %s\n", now);
  write_log('i', "ptc4735", "%s", dashes(46).c_str());
  if (error)
    write_log('e', "ptc4755", "Trace Parsing ended with errors\n");
  else
    write_log('i', "ptc4760", "Trace Parsing ended ok\n");
  std::fclose(file);
  return error ? 1 : 0;
}

void clear_trace_switches() {
  for (curs* c = cursor_list; c != nullptr; c = c->next) c->trace = c->traced = c->tracem = 0;
  verbose_switch = 0;
  verbose_env = 0;
  option_echo = 0;
}

void retrace() {
  clear_trace_switches();
  parse_trace_ctl();
}
