// The collection file's parser: statements read with the shared reader and scanner, each
// keyword's word and statement rules given as tables, cursors completed and listed in file
// order.
#include "coll_parse.h"

#include <bitset>
#include <cstdlib>
#include <map>
#include <set>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "coll_chain.h"
#include "coll_clauses.h"
#include "coll_comment.h"
#include "coll_compute.h"
#include "coll_decode.h"
#include "coll_hostvar.h"
#include "coll_keywords.h"
#include "coll_legacy.h"
#include "coll_table_layout.h"
#include "coll_time.h"
#include "coll_versions.h"
#include "ctl_read.h"
#include "ctl_scan.h"
#include "distrib.h"
#include "jmbcoll.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

coll_detail::ParseClock g_clock = nullptr;

// The trace statements switch the echo on for the rest of the file.
bool g_echo = false;
bool echo_switch() { return option_echo != 0 || g_echo; }
constexpr ctl_file_rules kCollFile = {"coll", 255, echo_switch, "pcc0305", nullptr};

// One reading of the file.
struct CollParse {
  curs* slot = nullptr;      // the cursor being read
  curs* building = nullptr;  // the version its statements go to: the slot or an IF's version
  bool error = false;
  bool any_statement = false;
  int last_code = 0;
  int word_no = 0;                 // words of the statement so far, its keyword the first
  std::bitset<64> seen;            // number statements already given for this version
  // What the versions that enclose an open IF block had seen when the block began.
  std::map<const curs*, std::bitset<64>> seen_before;
  std::vector<char*> replaced;  // texts that statements replaced in a cursor with IF blocks
  int32_t pending[3] = {0, 0, 0};  // pending window starts; 0 none (carried between cursors)
  int line = 0;                    // the line on which the statement began
  std::string keyword;             // the statement's keyword as written
  const StatementReader* reader = nullptr;
  int cursor_line = 0;             // the line of the cursor statement of the cursor being read
  // The statement's value text as the clause rules read it: a copy of the buffer from `value`.
  const char* value = nullptr;
  const std::string* value_copy = nullptr;
  // The statement's first error was said with its place; the statement's other words are not
  // read.
  bool failed = false;
  // The line of each INSERT statement of the cursor being read, by its text.
  std::map<const char*, int> insert_lines;
};

// The place of a character of the statement: in the buffer, or in the copy of its value text.
const char* buffer_place(const CollParse& p, const char* at) {
  if (p.value_copy != nullptr && at >= p.value_copy->c_str() &&
      at <= p.value_copy->c_str() + p.value_copy->size())
    return p.value + (at - p.value_copy->c_str());
  return at;
}

// Says where the statement's first error was met, right after its message: at the word
// under scan (`word` when given), or else at the keyword.
void note_failure(CollParse& p, const char* word = nullptr) {
  if (p.failed || parse_error == 0) return;
  p.failed = true;
  const char* at = stmt_buffer;
  std::string shown = p.keyword;
  // A clause rule scans a copy of its own, gone by now: its word is not read, the keyword is
  // named.
  const char* text = parse_word.text;
  const bool in_copy = p.value_copy != nullptr && text >= p.value_copy->c_str() &&
                       text < p.value_copy->c_str() + p.value_copy->size();
  if (!in_copy && !(text >= stmt_buffer && text < stmt_end)) text = nullptr;
  if (text != nullptr && parse_word.len > 0) {
    shown.assign(text, static_cast<size_t>(parse_word.len));
    at = buffer_place(p, text);
  } else if (text != nullptr && *text != ' ' && *text != '\0') {
    // A word the scanner could not end (an unclosed quote): up to its first blank.
    shown.assign(text, std::strcspn(text, " "));
    at = buffer_place(p, text);
  }
  if (word != nullptr) shown = word;
  say_refused_at("pcc0306", "coll", p.line, p.reader != nullptr ? p.reader->LineOf(at) : p.line,
                 shown);
}

std::string dashes(int n) { return std::string(static_cast<size_t>(n), '-') + "\n"; }

void fail(const char* id, const char* text) {
  write_log('E', id, "%s", text);
  parse_error = 1;
}

template <auto Member>
void put_number(curs& c, long value) {
  c.*Member = static_cast<std::remove_reference_t<decltype(c.*Member)>>(value);
}

// A statement of one number.
struct NumberStatement {
  int code;
  int max_length;
  const char* duplicate_id;  // null: a repeat is no error
  const char* duplicate_text;
  const char* length_id;
  const char* length_text;
  long max_value;  // 0: any
  void (*store)(curs&, long);  // null: checked, not kept
};

constexpr NumberStatement kNumberStatements[] = {
    {CK_INTERVAL, 6, "pcc0560", "Duplicate interval\n", "pcc0565", "Invalid interval length (5)\n",
     0, put_number<&curs::interval>},
    {CK_LIMIT, 5, "pcc0620", "Duplicate Limit\n", "pcc0625", "Invalid Limit length (6)\n", 0,
     put_number<&curs::row_limit>},
    {CK_TIME, 4, "pcc0680", "Duplicate Time Limit\n", "pcc0685", "Invalid Time Limit length (5)\n",
     0, put_number<&curs::time_limit>},
    {CK_CLASS, 4, "pcc0690", "Duplicate Class Specified\n", "pcc0695", "Invalid Class length (5)\n",
     50, put_number<&curs::class_>},
    {CK_STALE, 6, "pcc0640", "Duplicate Stale time\n", "pcc0645", "Invalid interval length (5)\n",
     0, put_number<&curs::stale>},
    {CK_GO_HOME, 4, nullptr, nullptr, "pcc0630", "Invalid Go_home length (5)\n", 0, nullptr},
    {CK_SAMPLES, 4, nullptr, nullptr, "pcc0635", "Invalid Sample (5)\n", 0,
     put_number<&curs::samples>},
    {CK_OBJID, 6, "pcc0610", "Duplicate objid\n", "pcc0615", "Invalid set length (7)\n", 0,
     put_number<&curs::objid>},
    {CK_SET, 4, "pcc0590", "Duplicate set\n", "pcc0595", "Invalid Set length (5)\n", 0,
     put_number<&curs::set>},
    {CK_RPC_VERSION, 4, "pcc0600", "Duplicate rpc_version\n", "pcc0605",
     "Invalid Rpc_version length (5)\n", 0, put_number<&curs::rpc_version>},
    {CK_START_AFTER, 3, "pcc0570", "Duplicate start_after\n", "pcc0575",
     "Invalid start_after (4)\n", 0, put_number<&curs::start_after>},
    {CK_STOP_AFTER, 3, "pcc0580", "Duplicate stop_after\n", "pcc0585", "Invalid stop_after (4)\n",
     0, put_number<&curs::stop_after>},
};

// A statement of one text up to the next blank, taken without the scanner.
struct UuidStatement {
  int code;
  char* curs::*field;
  const char* duplicate_id;
  const char* duplicate_text;
  const char* length_id;
  const char* length_text;
};
constexpr int UUID_MAX = 36;
constexpr UuidStatement kUuidStatements[] = {
    {CK_UUIDBASE, &curs::uuidbase, "pcc0650", "Duplicate Uuidbase\n", "pcc0655",
     "Invalid Uuidbase length (36)\n"},
    {CK_UUIDPAVC, &curs::uuidpavc, "pcc0660", "Duplicate Uuidpavc\n", "pcc0665",
     "Invalid Uuidpavc length (36)\n"},
    {CK_UUIDPCVC, &curs::uuidpcvc, "pcc0670", "Duplicate Uuidpcvc\n", "pcc0675",
     "Invalid Uuidpcvc length (36)\n"},
};

// The start and end statements of one day type's windows.
struct WindowPair {
  int start_code;
  int end_code;
  time_window* curs::*list;
  const char* duplicate_id;  // null: a second start replaces the pending one
  const char* duplicate_text;
  const char* start_length_id;
  const char* start_length_text;
  const char* end_length_id;
  const char* end_length_text;
};
constexpr WindowPair kWindowPairs[] = {
    {CK_MON_FRI_START, CK_MON_FRI_END, &curs::mon_fri_windows, "pcc0510",
     "Duplicate mon_fri_start specification\n", "pcc0515",
     "Incorrect length for mon_fri_start (4)\n", "pcc0525",
     "Incorrect length for mon_fri_end (4)\n"},
    {CK_SATURDAY_START, CK_SATURDAY_END, &curs::saturday_windows, "pcc0550",
     "Duplicate saturday_start specification\n", "pcc0555",
     "Incorrect length for saturday_start (4)\n", "pcc0565",
     "Incorrect length for saturday_end (4)\n"},
    {CK_SUNDAY_START, CK_SUNDAY_END, &curs::sunday_windows, nullptr, nullptr, "pcc0535",
     "Incorrect length for sunday_start (4)\n", "pcc0545",
     "Incorrect length for sunday_end (4)\n"},
};

// Statements without words that set a field.
struct FlagStatement {
  int code;
  void (*set)(curs&);
  bool echo;       // also switches the control-file echo on
};
constexpr FlagStatement kFlagStatements[] = {
    {CK_HISTORY, [](curs& c) { c.history = 1; }, false},
    {CK_HOLD, [](curs& c) { c.hold = 'Y'; }, false},
    {CK_DEMAND, [](curs& c) { c.demand = 1; }, false},
    {CK_SHOW_CURSOR, [](curs& c) { c.show_cursor = 1; }, false},
    {CK_VIRTUAL, [](curs& c) { c.virtual_ = 1; }, false},
    {CK_EMPTY, [](curs& c) { c.empty = 1; }, false},
    {CK_SHOW_ROW, [](curs& c) { c.show_row = 1; }, false},
    {CK_ONCE, [](curs& c) { c.once = 1; }, false},
    {CK_NO_SQL, [](curs& c) { c.no_sql = 1; }, false},
    {CK_DUMMY_LAST_ROW, [](curs& c) { c.dummy_last_row = 1; }, false},
    {CK_CONDITIONAL_DUMMY, [](curs& c) { c.conditional_dummy = 1; }, false},
    {CK_TRACE, [](curs& c) { c.trace = 1; }, true},
    {CK_TRACED, [](curs& c) { c.traced = 1; }, true},
    {CK_TRACEM, [](curs& c) { c.tracem = 1; }, true},
    {CK_TRACE_ALL, [](curs&) { verbose_env = 1; }, true},
};

// Statements whose value text is kept once.
struct TextStatement {
  int code;
  char* curs::*field;
  const char* duplicate_id;
  const char* duplicate_text;
};
constexpr TextStatement kTextStatements[] = {
    {CK_INSERT_WHERE, &curs::insert_where, "pcc0495", "Duplicate insert_where entry\n"},
    {CK_INSERT_SELECT, &curs::raw_insert_select, "pcc0500", "Duplicate insert_select entry\n"},
    {CK_SCRIPT, &curs::script, "pcc0490", "Duplicate script entry\n"},
};

template <typename Row, size_t N>
const Row* row_of(const Row (&table)[N], int code) {
  for (const Row& row : table)
    if (row.code == code) return &row;
  return nullptr;
}

void number_word(CollParse& p, const NumberStatement& s, const std::string& word) {
  if (s.duplicate_id != nullptr && p.seen.test(static_cast<size_t>(s.code))) {
    fail(s.duplicate_id, s.duplicate_text);
    return;
  }
  p.seen.set(static_cast<size_t>(s.code));
  if (static_cast<int>(word.size()) > s.max_length) {
    fail(s.length_id, s.length_text);
    return;
  }
  // A count, a time or a class is digits alone: a sign or a letter is a typo, and a negative
  // value would keep the cursor from ever running.
  if (!all_digits(word)) {
    refuse_ctl_value("pcc0701", "coll", p.line, p.keyword, word, "a number of digits is required");
    parse_error = 1;
    return;
  }
  long value = std::strtol(word.c_str(), nullptr, 10);
  if (s.max_value != 0 && value > s.max_value) {
    fail("pcc0700", "Excessive Class value\n");
    return;
  }
  if (s.store != nullptr) s.store(*p.building, value);
}

void refuse_time(const CollParse& p, const std::string& word) {
  refuse_ctl_value("pcc0526", "coll", p.line, p.keyword, word,
                   "a time HHMM of 0000 to 2400 is required");
  parse_error = 1;
}

void window_word(CollParse& p, int code, const std::string& word) {
  for (size_t i = 0; i < std::size(kWindowPairs); ++i) {
    const WindowPair& w = kWindowPairs[i];
    if (code == w.start_code) {
      if (w.duplicate_id != nullptr && p.pending[i] != 0) {
        fail(w.duplicate_id, w.duplicate_text);
      } else if (word.size() != 4) {
        fail(w.start_length_id, w.start_length_text);
      } else if (!valid_hhmm(word)) {
        refuse_time(p, word);
      } else {
        p.pending[i] = hhmm_seconds(word.c_str());
      }
      return;
    }
    if (code == w.end_code) {
      if (word.size() != 4) {
        fail(w.end_length_id, w.end_length_text);
        return;
      }
      if (!valid_hhmm(word)) return refuse_time(p, word);
      add_window(&(p.building->*w.list), p.pending[i], hhmm_seconds(word.c_str()));
      p.pending[i] = 0;
      return;
    }
  }
}

// A text that replaces an earlier one. Once the cursor has IF blocks, the earlier text may be
// a version's too: it is freed when the cursor is complete, if no version still holds it.
void replace_text(CollParse& p, char** field, const std::string& word) {
  if (*field != nullptr) {
    if (p.slot->if_chain == nullptr)
      MEM_FREE(*field);
    else
      p.replaced.push_back(*field);
  }
  *field = str_dup(word.c_str());
}

void free_replaced_texts(CollParse& p, curs* slot) {
  std::set<const char*> held;
  if (slot != nullptr)
    for_each_version(slot, [&](curs* v) {
      held.insert(v->table_name);
      held.insert(v->host_table);
    });
  for (char* text : p.replaced)
    if (held.count(text) == 0) MEM_FREE(text);
  p.replaced.clear();
}

void insert_word(CollParse& p, const std::string& word) {
  bool qualified = word.find('.') != std::string::npos;
  if (p.word_no != 3 && !(p.word_no > 3 && qualified)) return;
  if (qualified && word.size() < 3) return fail("pcc0715", "Invalid table name format\n");
  if (qualified && (word.front() == '.' || word.back() == '.'))
    return fail("pcc0720", "Invalid table name format\n");
  curs* c = p.building;
  replace_text(p, &c->host_table, word);
  if (c->table_name == nullptr) c->table_name = str_dup(word.c_str());
}

// The word rule of the keyword; the word is not a host variable.
void handle_word(CollParse& p, int code, const std::string& word) {
  if (const NumberStatement* s = row_of(kNumberStatements, code)) return number_word(p, *s, word);
  if (code == CK_AGE_TO) {
    if (p.seen.test(CK_AGE_TO)) return fail("pcc0705", "Duplicate age_to entry");
    p.seen.set(CK_AGE_TO);
    if (word.size() > CURSOR_NAME_MAX) return fail("pcc0710", "Excessive length on age_to name\n");
    std::memcpy(p.building->age_to_name, word.c_str(), word.size() + 1);
    return;
  }
  if (code == CK_TABLE_NAME) return replace_text(p, &p.building->table_name, word);
  if (code == CK_INSERT) return insert_word(p, word);
  window_word(p, code, word);
}

void uuid_word(CollParse& p, const UuidStatement& s, const std::string& word) {
  if (p.building->*s.field != nullptr) return fail(s.duplicate_id, s.duplicate_text);
  if (word.size() > UUID_MAX) return fail(s.length_id, s.length_text);
  p.building->*s.field = str_dup(word.c_str());
}

// "INSERT " in upper case and then a word that begins with "!": the legacy form.
const char* legacy_word(const std::string& text) {
  size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos || text.compare(at, 7, "INSERT ") != 0) return nullptr;
  at = text.find_first_not_of(' ', at + 7);
  return at != std::string::npos && text[at] == '!' ? text.c_str() + at : nullptr;
}

void insert_statement(CollParse& p) {
  curs* c = p.building;
  if (c->insert != nullptr) return fail("pcc0465", "Duplicate INSERT entry\n");
  std::string text(stmt_buffer, static_cast<size_t>(stmt_end - stmt_buffer));
  if (const char* word = legacy_word(text)) {
    std::string built;
    if (parse_legacy_insert(word, &built, c) != 0) {
      parse_error = 1;
      return;
    }
    text = built;
  }
  size_t last = text.find_last_not_of(' ');
  text.resize(last == std::string::npos ? 0 : last + 1);
  c->insert = str_dup(text.c_str());
  if (edit_insert(c, static_cast<int>(text.size())) != 0) {
    parse_error = 1;
    return;
  }
  p.insert_lines[c->insert] = p.line;
  if (c->insert_col_count != c->host_var_count) {
    write_log('E', "pcc0470", "On INSERT, num of cols (%d) is not num HVs (%d)\n",
              c->insert_col_count, c->host_var_count);
    int n = 0;
    for (const columns* col = c->column_list; col != nullptr; col = col->next)
      write_log('I', "pcc0475", "Col #%d = %s\n", n++, col->col_name);
    parse_error = 1;
  }
}

void fetch_exit_statement(CollParse& p, const char* value) {
  curs* c = p.building;
  if (c->fetch_exit != nullptr) return fail("pcc0480", "Duplicate fetch_exit entry\n");
  int length = static_cast<int>(std::strcspn(value, " "));
  fetch_ex found{};
  if (!select_fetch_exit(value, length, &found)) return fail("pcc0485", "Fetch exit routine not known\n");
  auto* copy = static_cast<fetch_ex*>(MEM_ALLOC(sizeof(struct fetch_ex)));
  if (copy == nullptr) no_memory();
  *copy = found;
  c->fetch_exit = copy;
}

void clause(int result) {
  if (result != 0) parse_error = 1;
}

// The statement rule, once after the words.
void handle_statement(CollParse& p, int code, const char* value) {
  curs* c = p.building;
  if (const FlagStatement* f = row_of(kFlagStatements, code)) {
    f->set(*c);
    if (f->echo) g_echo = true;
    return;
  }
  if (const TextStatement* t = row_of(kTextStatements, code)) {
    if (c->*t->field != nullptr) return fail(t->duplicate_id, t->duplicate_text);
    c->*t->field = str_dup(value);
    if (code == CK_INSERT_SELECT && std::strchr(value, '[') != nullptr) c->has_pieces = 1;
    return;
  }
  switch (code) {
    case CK_LOAD: {
      auto* load = new_record<load_text>();
      load->text = str_dup(value);
      append_record(&c->load_texts, load);
      return;
    }
    case CK_INSERT:
      return insert_statement(p);
    case CK_FETCH_EXIT:
      return fetch_exit_statement(p, value);
    case CK_PRE_CURSOR:
      return clause(parse_pre_cursor(c, value));
    case CK_ITERATE:
      return clause(parse_iterate(c, value));
    case CK_IN_LIST:
      return clause(parse_in_list(c, value));
    case CK_BASE:
      return clause(parse_base(c, value));
    case CK_SET_LEN:
      return clause(parse_set_len(c, value));
    case CK_DECODE:
      return clause(parse_decode(c, value));
    case CK_ITERATE_WHERE:
      return clause(parse_iterate_where(value, c));
    case CK_COLUMN_EXIT:
      return clause(parse_column_exit(value, c));
    case CK_MATH:
      return clause(parse_math(c, value));
    default:
      return;
  }
}

// Statements whose text goes to the server.
bool sql_statement(int code) {
  return code == CK_INSERT || code == CK_INSERT_SELECT || code == CK_INSERT_WHERE;
}

// A "--" that begins a comment in the SQL the server gets would end it there: the lines of a
// statement are joined by blanks, so the comment runs to the end of the statement.
void refuse_comment(CollParse& p, const char* comment) {
  write_log('E', "pcc0462",
            "Comment -- on line %d of %scoll.ctl is refused: the lines of a statement are "
            "joined into one, so the comment would run to the end of the %s statement's SQL; "
            "write /* ... */\n",
            p.reader != nullptr ? p.reader->LineOf(comment) : p.line, product_code(0),
            p.keyword.c_str());
  parse_error = 1;
  parse_word.text = const_cast<char*>(comment);
  parse_word.len = 2;
  note_failure(p, "--");
}

// Whether the word just scanned (n its result) takes in the comment: it ends past it, or its
// scan failed at an unclosed quote, which runs to the statement's end (a ")" without its "("
// fails at itself).
bool takes_in(const char* comment, int n) {
  if (comment == nullptr || n == 0) return false;
  if (n > 0) return comment < parse_word.text + parse_word.len;
  return !(parse_word.len == 1 && *parse_word.text == ')');
}

// The words after the keyword, then the statement rule. A host-variable word becomes a
// column in any statement.
void other_statement(CollParse& p, int code, const char* value) {
  const UuidStatement* uuid = row_of(kUuidStatements, code);
  // Found in the text, not among the words: a word may run on over the dashes (a number's
  // exponent, a host variable, a reference).
  const char* comment =
      sql_statement(code) ? sql_comment(stmt_buffer, stmt_end, code == CK_INSERT_SELECT) : nullptr;
  p.word_no = 1;
  for (;;) {
    // A statement's first error is its cause: a word after it (the next line's statement when
    // a ";" is missing) would only add wrong ones.
    if (p.failed) break;
    if (uuid != nullptr) {
      while (*stmt_cursor == ' ') ++stmt_cursor;
      if (stmt_cursor >= stmt_end || *stmt_cursor == '\0') break;
      size_t n = std::strcspn(stmt_cursor, " ");
      uuid_word(p, *uuid, std::string(stmt_cursor, n));
      note_failure(p);
      stmt_cursor += n;
      continue;
    }
    int n = next_word(stmt_cursor, stmt_end);
    if (takes_in(comment, n)) return refuse_comment(p, comment);
    if (n < 0) {
      write_log('E', "pcc0460", "Parsing failed : %s\n", syntax_message);
      parse_error = 1;
      note_failure(p);
      return;
    }
    if (n == 0) break;
    ++p.word_no;
    std::string word(parse_word.text, static_cast<size_t>(parse_word.len));
    skip_word();
    if ((parse_word.flags & PW_HOST_VARIABLE) != 0) {
      if (word.size() > HOST_VAR_WORD_MAX) {
        write_log('E', "pcc0024", "Cursor (%s). Host variable %s exceeds %d characters\n",
                  p.building->cur_name, word.c_str(), HOST_VAR_WORD_MAX);
        parse_error = 1;
        note_failure(p);
        continue;
      }
      if (parse_host_var(word.c_str(), p.building) != 0) parse_error = 1;
      ++p.building->host_var_count;
      note_failure(p);
      continue;
    }
    handle_word(p, code, word);
    note_failure(p);
  }
  handle_statement(p, code, value);
  note_failure(p);
}

// Each INSERT of the cursor's versions that does not give the layout of the agent's table of
// the cursor's name, said at its line once its statements are all read (a host variable of a
// later statement is a column of the row too). The cursor runs: the agent refuses rows of
// another length, and the collector holds back those of the table's length.
void say_table_layouts(const std::map<const char*, int>& insert_lines, curs* home) {
  std::set<const char*> said;
  curs* v = home;
  do {
    auto line = insert_lines.find(v->insert);
    if (line != insert_lines.end() && said.insert(v->insert).second) {
      std::string difference = table_layout_difference(v, true);
      if (!difference.empty())
        write_log('E', "pcc0478",
                  "Cursor (%s). The INSERT on line %d of %scoll.ctl does not give the layout of "
                  "table %s: %s; the agent shows none of its rows\n",
                  v->cur_name, line->second, product_code(0), v->cur_name, difference.c_str());
    }
    v = v->vers_list;
  } while (v != home);
}

// Completes the cursor being built and lists it; false when it fails its checks.
bool complete_cursor(CollParse& p) {
  curs* c = p.slot;
  curs* current = p.building;
  p.slot = p.building = nullptr;
  p.seen_before.clear();
  const std::map<const char*, int> insert_lines = std::move(p.insert_lines);
  p.insert_lines.clear();
  if (c == nullptr) return true;
  if (debug_on(8)) write_log('T', "pcc0760", "Completing cursor %s\n", c->cur_name);
  parse_error = 0;
  if (finish_cursor_versions(current) != 0) {
    say_refused_at("pcc0306", "coll", p.cursor_line, p.cursor_line, c->cur_name);
    p.failed = true;
    free_replaced_texts(p, c);
    free_cursor(c);
    return false;
  }
  free_replaced_texts(p, c);
  curs* home = c->home;
  curs* v = home;
  do {
    edit_cursor_block(v);
    v = v->vers_list;
  } while (v != home);
  bool ok = parse_error == 0;
  if (ok) {
    do {
      ok = build_select(v) == 0 && ok;
      v = v->vers_list;
    } while (v != home);
  }
  if (!ok) {
    say_refused_at("pcc0306", "coll", p.cursor_line, p.cursor_line, c->cur_name);
    p.failed = true;
    free_cursor(c);
    return false;
  }
  say_table_layouts(insert_lines, home);
  if (home != c) *c = *home;
  append_record(&cursor_list, c);
  return true;
}

// "if", "else" and "endif": the statements that follow go to another version, which has seen
// what its enclosing version had seen when the block began.
void version_statement(CollParse& p, int code) {
  p.seen_before[p.building] = p.seen;
  int failed = 0;
  if (code == CK_IF) {
    const char* position = stmt_cursor;
    failed = open_if(&p.building, &position);
    stmt_cursor = const_cast<char*>(position);
  } else if (code == CK_ELSE) {
    failed = open_else(&p.building);
    if (failed == 0) p.seen = p.seen_before[p.building->parent_if->owner];
  } else {
    failed = close_if(&p.building);
    if (failed == 0) p.seen = p.seen_before[p.building];
  }
  if (failed != 0) parse_error = 1;
}

enum class Step { go_on, stop, end, duplicate };  // stop: reading ends with an error

// The cursor statement: a new cursor with its name.
Step begin_cursor(CollParse& p) {
  curs* c = new_cursor();
  make_single_version(c);
  p.slot = p.building = c;
  p.seen.reset();
  p.cursor_line = p.line;
  int n = next_word(stmt_cursor, stmt_end);
  if (n <= 0) {
    write_log('E', "pcc0445", "No Cursor name supplied\n");
    return Step::stop;
  }
  if (parse_word.len > CURSOR_NAME_MAX) {
    write_log('E', "pcc0450", "Cursor name exceeeds 8 characters\n");
    return Step::stop;
  }
  std::memcpy(c->cur_name, parse_word.text, static_cast<size_t>(parse_word.len));
  // The collector's own variables live in a cursor whose name begins with "%": a cursor of
  // the file with such a name would be taken for it.
  if (c->cur_name[0] == '%') {
    write_log('E', "pcc0452", "Cursor name %s may not begin with '%%'\n", c->cur_name);
    return Step::stop;
  }
  std::memcpy(c->last_time, FRESH_LAST_TIME, sizeof(FRESH_LAST_TIME));
  if (find_cursor(c->cur_name) != nullptr) {
    write_log('E', "pcc0455", "Duplicate cursor name %s\n", c->cur_name);
    return Step::duplicate;
  }
  return Step::go_on;
}

Step read_statement(CollParse& p) {
  paren_depth = 0;
  parse_error = 0;
  int n = next_word(stmt_buffer, stmt_end);
  if (n == 0) return Step::go_on;
  if (n < 0) {
    write_log('E', "pcc0310", "Parsing failed : %s\n", syntax_message);
    return Step::stop;
  }
  std::string keyword(parse_word.text, static_cast<size_t>(n));
  p.keyword = keyword;
  skip_word();
  int code = collect_keyword(keyword.c_str(), n);
  if (code == 0) {
    write_log('E', "pcc0315", "Unknown keyword (%s)\n", keyword.c_str());
    return Step::stop;
  }
  bool first = !p.any_statement;
  p.any_statement = true;
  if (first && keyword != "cursor" && keyword != "CURSOR") {
    write_log('E', n != 6 ? "pcc0320" : "pcc0325", "First word must be 'cursor'\n");
    return Step::stop;
  }
  p.last_code = code;
  if (code == CK_CURSOR || code == CK_END) {
    if (!complete_cursor(p)) return Step::stop;
    if (code == CK_END) {
      if (verbose_env != 0)
        for (curs* c = cursor_list; c != nullptr; c = c->next) c->trace = 1;
      return Step::end;
    }
    // After an error the statements are not read: a cursor begun then would be checked on
    // statements never read, and blamed for them.
    if (p.error) return Step::go_on;
    return begin_cursor(p);
  }
  if (p.error) return Step::go_on;
  char* value = stmt_cursor;
  while (*value == ' ') ++value;
  std::string value_text(value, static_cast<size_t>(stmt_end - value));
  size_t last = value_text.find_last_not_of(' ');
  value_text.resize(last == std::string::npos ? 0 : last + 1);
  p.value = value;
  p.value_copy = &value_text;
  if (code == CK_IF || code == CK_ELSE || code == CK_ENDIF)
    version_statement(p, code);
  else
    other_statement(p, code, value_text.c_str());
  note_failure(p);
  if (parse_error != 0) p.error = true;
  if (paren_depth != 0) {
    write_log('E', "pcc0725", "Parentheses do not balance\n");
    parse_error = 1;
    note_failure(p);  // while the value text's copy is there
    return Step::stop;
  }
  return Step::go_on;
}

// One statement; the first message of a statement refused is followed by the line that says
// where.
Step statement(CollParse& p) {
  p.failed = false;
  p.value = nullptr;
  p.value_copy = nullptr;
  Step step = read_statement(p);
  p.value_copy = nullptr;
  if (step == Step::stop || step == Step::duplicate) {
    if (parse_error == 0) parse_error = 1;
    note_failure(p);
  }
  return step;
}

int64_t parse_now() {
  if (g_clock != nullptr) return g_clock();
  char stamp[15];
  current_timestamp(stamp);
  return timestamp_to_seconds(stamp);
}

}  // namespace

void coll_detail::set_parse_clock(ParseClock clock) { g_clock = clock; }

int parse_collect_ctl() {
  if (output_file() == nullptr && open_output_file(nullptr) == nullptr) return 1;
  FILE* file = find_ctl_file("coll");
  if (file == nullptr) return 1;
  char now[20];
  current_time_text(now);
  write_log('I', "pcc0275", "%s", dashes(51).c_str());
  write_log('I', "pcc0280", "-- Starting parse of COLLECT.CTL -- Time = %s\n", now);
  write_log('I', "pcc0285", "%s", dashes(51).c_str());
  free_cursor_list();
  reset_version_parser();
  free_if_term_memory();
  g_echo = false;

  CollParse p;
  StatementReader reader(file, kCollFile);
  p.reader = &reader;
  while (reader.NextToParse(&p.error)) {
    p.line = reader.line();
    Step step = statement(p);
    if (step == Step::duplicate) {
      free_replaced_texts(p, p.slot);
      free_cursor(p.slot);
      std::fclose(file);
      return 1;
    }
    if (step == Step::stop) p.error = true;
    if (step != Step::go_on) break;
  }
  // A cursor left unfinished by an error or by the end of the file is not listed.
  free_replaced_texts(p, p.slot);
  free_cursor(p.slot);
  p.slot = p.building = nullptr;
  reset_version_parser();
  if (p.last_code != CK_END && !p.error) {
    write_log('E', "pcc0730", "Missing end statement\n");
    p.error = true;
  }
  current_time_text(now);
  write_log('I', "pcc0735", "%s", dashes(42).c_str());
  write_log('I', "pcc0740", "--  Collector Parsing ended at %s\n", now);
  write_log('I', "pcc0745", "%s", dashes(42).c_str());
  if (p.error) {
    write_log('E', "pcc0755", "Parsing ended with errors\n");
  } else {
    int64_t at = parse_now();
    for (curs* c = cursor_list; c != nullptr; c = c->next) {
      c->process = collector_process;
      next_cursor_window(c, at);
    }
  }
  std::fclose(file);
  return p.error ? 1 : 0;
}
