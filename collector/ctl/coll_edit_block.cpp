// A completed cursor version: its checks, its defaults and its select text.
#include <cstring>
#include <string>

#include "coll_parse.h"
#include "coll_script.h"
#include "jmbcoll.h"
#include "ctl_scan.h"
#include "jmbutil.h"

namespace {

constexpr int32_t DEFAULT_INTERVAL = 10;
constexpr int32_t DEFAULT_ROW_LIMIT = 200;

// Names of percent variables that are never fetched.
constexpr const char* kPercentNames[] = {
    "%me",       "%rowno",    "%machine",        "%now_time",         "%now_secs",
    "%sampleno", "%machine_me", "%execution_time", "%current_interval", "%now_msecs",
};

bool is_percent_variable(const char* name) {
  if (std::strncmp(name, "%sqlcode_", 9) == 0 || std::strncmp(name, "%SQLCODE_", 9) == 0)
    return true;
  for (const char* p : kPercentNames) {
    if (std::strcmp(name, p) == 0) return true;
    std::string upper(p);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == name) return true;
  }
  return false;
}

void number_columns(curs* c) {
  int16_t n = 0;
  for (columns* col = c->column_list; col != nullptr; col = col->next) col->col_no = ++n;
}

struct Check {
  bool (*failed)(const curs&);
  char level;
  const char* id;
  const char* text;            // with the cursor's name, or alone
  const char* text_unnamed;    // without a name; null: the same text
};

bool has_name(const curs& c) { return c.cur_name[0] != '\0'; }

constexpr Check kChecks[] = {
    {[](const curs& c) { return !has_name(c); }, 'E', "pcc0327", "No cursor name\n", nullptr},
    {[](const curs& c) { return c.stale != 0 && c.demand == 0; }, 'T', "pcc0340",
     "Error - Stale only valid with demand cursor\n", nullptr},
    {[](const curs& c) { return c.dummy_last_row != 0 && c.conditional_dummy != 0; }, 'E',
     "pcc0350", "Conditional_dummy_last_row and dummy_last_row are exclusive\n", nullptr},
    {[](const curs& c) { return c.column_list == nullptr; }, 'E', "pcc0355",
     "No local columns to fetch for insert\n", nullptr},
    {[](const curs& c) { return c.insert == nullptr; }, 'E', "pcc0360",
     "Cursor (%s). No model INSERT statement\n", "No model INSERT statement\n"},
    {[](const curs& c) { return c.table_name == nullptr; }, 'E', "pcc0365",
     "Cursor (%s). No table name found\n", "No table name found\n"},
    {[](const curs& c) { return c.empty != 0 && c.once != 0; }, 'E', "pcc0390",
     "Empty and Once are incompatable\n", nullptr},
    {[](const curs& c) { return c.no_sql != 0 && c.raw_insert_select != nullptr; }, 'E',
     "pcc0400", "NO_SQL and INSERT_SELECT are incompatable\n", nullptr},
    {[](const curs& c) { return c.no_sql != 0 && c.virtual_ != 0; }, 'E', "pcc0405",
     "NO_SQL and VIRTUAL are incompatable\n", nullptr},
    {[](const curs& c) { return c.no_sql != 0 && c.bases != nullptr; }, 'E', "pcc0410",
     "NO_SQL and BASE are incompatable\n", nullptr},
    {[](const curs& c) { return c.iterate_where != nullptr && c.iterate == nullptr; }, 'E',
     "pcc0415", "ITERATE_WHERE requires ITERATE\n", nullptr},
    {[](const curs& c) { return c.virtual_ != 0 && c.if_chain != nullptr; }, 'E', "pcc0443",
     "A virtual cursor (%s) can't be conditional\n", nullptr},
};

void log_check(const Check& check, const curs& c) {
  if (std::strstr(check.text, "%s") == nullptr)
    write_log(check.level, check.id, "%s", check.text);
  else if (has_name(c) || check.text_unnamed == nullptr)
    write_log(check.level, check.id, check.text, c.cur_name);
  else
    write_log(check.level, check.id, "%s", check.text_unnamed);
}

}  // namespace

void edit_cursor_block(curs* c) {
  number_columns(c);
  std::memset(c->rc_text, ' ', RC_TEXT_SIZE);
  for (const Check& check : kChecks) {
    if (!check.failed(*c)) continue;
    log_check(check, *c);
    parse_error = 1;
  }
  if (c->fetch_exit != nullptr && (c->script == nullptr || c->raw_insert_select == nullptr)) {
    write_log('E', "pcc0440", "Fetch exit %s requires 'script' and 'select'\n",
              c->fetch_exit->exit_name);
    parse_error = 1;
  }
  if (c->demand == 0 && c->virtual_ == 0 && c->interval == 0) {
    c->interval = DEFAULT_INTERVAL;
    write_log('W', "pcc0345", "Using default interval of 10 seconds for cursor %s\n", c->cur_name);
  }
  if (c->demand == 0 && c->virtual_ == 0 && c->row_limit == 0 && c->time_limit == 0) {
    c->row_limit = DEFAULT_ROW_LIMIT;
    if (has_name(*c))
      write_log('W', "pcc0370", "Warning, Cursor (%s) No cursor row limit, using 200 rows\n",
                c->cur_name);
    else
      write_log('W', "pcc0370", "Warning, No cursor row limit, using 200 rows\n");
  }
  for (time_window** list : {&c->saturday_windows, &c->sunday_windows, &c->mon_fri_windows})
    if (*list == nullptr) *list = all_day_window();
  if (c->fetch_exit != nullptr && c->script != nullptr && c->raw_insert_select != nullptr &&
      build_script_xda(c) != 0)
    parse_error = 1;
}

int build_select(curs* c) {
  std::string text;
  if (c->raw_insert_select != nullptr) {
    text = c->raw_insert_select;
  } else {
    text = "SELECT ";
    int put = 0;
    for (const columns* col = c->column_list; col != nullptr; col = col->next) {
      if (is_percent_variable(col->col_name)) continue;
      bool repeated = false;
      for (const columns* e = c->column_list; e != col; e = e->next)
        repeated = repeated || std::strcmp(e->col_name, col->col_name) == 0;
      if (repeated) continue;
      text += put++ == 0 ? "" : ",";
      text += col->col_name;
    }
    if (put == 0) {
      write_log('E', "PCC0020", "Error - No columns to fetch\n");
      std::fflush(output_file());
      return 1;
    }
    text += " FROM ";
    text += c->table_name != nullptr ? c->table_name : "";
  }
  if (c->insert_where != nullptr) {
    text += " WHERE ";
    text += c->insert_where;
  }
  size_t size = offsetof(select_text, text) + text.size() + 1;
  auto* s = static_cast<select_text*>(MEM_ALLOC(size));
  if (s == nullptr) no_memory();
  s->length = static_cast<int16_t>(text.size() + 1);
  std::memcpy(s->text, text.c_str(), text.size() + 1);
  MEM_FREE(c->s_ptr);
  c->s_ptr = s;
  return 0;
}
