// The run of a fetch exit: the command and its parameters from the cursor's script with the
// host variables substituted, the children's trace environment, the run by option, and the
// script exit that reads the system-monitor computations.
#include "jmbfext.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "coll_clauses.h"
#include "coll_edit.h"
#include "coll_fetch.h"
#include "coll_rows.h"
#include "coll_script.h"
#include "jmbcoll.h"
#include "ctl_scan.h"
#include "jmbccmr.h"
#include "jmbcdiu.h"
#include "jmbstr.h"
#include "jmbheld.h"
#include "jmbuexe.h"
#include "jmbusql.h"
#include "jmbutil.h"
#include "jsbsmon.h"
#include "jut.h"

namespace {

constexpr int32_t OPTION_TIMED = 1;
constexpr int32_t OPTION_START = 2;
constexpr int32_t OPTION_SCRIPT = 7;
constexpr int32_t INTERNAL_EXIT = 9;
constexpr int32_t STATUS_ROWS = 100;
constexpr int64_t TIMED_LINES_MAX = 300;
constexpr size_t HOST_NAME_MAX_CHARS = 49;

bool g_child_trace_set = false;

bool traced(const curs* cursor) { return cursor->trace != 0 || debug_on(5); }

void set_status_text(curs* cursor, const char* value) {
  std::memset(cursor->rc_text, ' ', RC_TEXT_SIZE);
  size_t n = std::strlen(value);
  std::memcpy(cursor->rc_text + RC_TEXT_SIZE - n, value, n);
}

void no_rows_status(curs* cursor) {
  cursor->rc = -1;
  set_status_text(cursor, "-1");
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

void replace_all(std::string* text, const std::string& pattern, const std::string& value) {
  for (size_t at = text->find(pattern); at != std::string::npos;
       at = text->find(pattern, at + value.size()))
    text->replace(at, pattern.size(), value);
}

}  // namespace

namespace coll_detail {
std::string command_word(std::string word, const std::string& code) {
  const std::string version = jut::get_env("COLL_DBVERSION").value_or("");
  auto version_begins = [&](const char* prefix) { return version.rfind(prefix, 0) == 0; };
  if (code.rfind("jsb", 0) == 0)
    replace_all(&word, "jsb##sql",
                version_begins("11.") || version_begins("12.") ? "jsb12sql" : "jsb15sql");
  if (code.rfind("jnc", 0) == 0)
    replace_all(&word, "#####",
                version_begins("8")    ? "jnc08"
                : version_begins("9")  ? "jnc09"
                : version_begins("11") ? "jnc11"
                                       : "jnc10");
  else
    replace_all(&word, "#####", code.substr(0, 3) + "##");
  replace_all(&word, "###", code);
  return word;
}
}  // namespace coll_detail

namespace {

// The command word with the product's and the database version's placeholders filled.
std::string command_word(const std::string& word) {
  return coll_detail::command_word(word, product_code(0) != nullptr ? product_code(0) : "");
}

// Where a host variable's value comes from.
enum class host_kind { column, in_list, missing, no_row };

struct host_value {
  host_kind kind = host_kind::missing;
  const char* text = nullptr;
  size_t length = 0;
  const curs* owner = nullptr;
};

// Looks the name up as a column (its value in the last row of its cursor, over the column's
// length) or as an in_list (its text without the first and last character).
host_value find_host_value(curs* cursor, const std::string& name) {
  host_value found;
  columns* col = nullptr;
  curs* owner = cursor;
  if (find_qualified_column(cursor, name.c_str(), &col, &owner) == 0 && col != nullptr) {
    found.owner = owner != nullptr ? owner : cursor;
    if (col->col_name[0] == '%') {
      found.text = static_cast<const char*>(col->value_ref);
    } else if (found.owner->last_row != nullptr) {
      found.text = found.owner->last_row->text + col->offset;
    }
    if (found.text == nullptr) {
      found.kind = host_kind::no_row;
      return found;
    }
    found.kind = host_kind::column;
    found.length = static_cast<size_t>(std::max<int16_t>(col->col_length, 0));
    return found;
  }
  if (const in_list* list = find_in_list_ref(name.c_str())) {
    found.kind = host_kind::in_list;
    // A list without rows gives no words: its placeholder text is no value.
    bool words = list->text != nullptr && list->text_len >= 2 && !list->placeholder;
    found.text = words ? list->text + 1 : "";
    found.length = words ? static_cast<size_t>(list->text_len - 2) : 0;
  }
  return found;
}

std::string in_list_words(const host_value& v) {
  std::string words(v.text, v.length);
  std::replace(words.begin(), words.end(), ',', ' ');
  return words;
}

// A column value for the command line: trailing blanks and non-printables cut; one word,
// in double quotes when it holds a blank, a TAB or an apostrophe. False when it cannot be one
// word: it holds a double quote or another control character, or needs its quotes where the
// reference is glued to other text.
bool command_value(const host_value& v, bool glued, std::string* out) {
  size_t n = v.length;
  while (n > 0 && (v.text[n - 1] == ' ' ||
                   (n > 1 && !std::isprint(static_cast<unsigned char>(v.text[n - 1])))))
    --n;
  std::string value(v.text, n);
  bool quote = false;
  for (char c : value) {
    if (c == '"' || (c != '\t' && is_control(static_cast<unsigned char>(c)))) return false;
    if (c == ' ' || c == '\t' || c == '\'') quote = true;
  }
  if (quote && glued) return false;
  *out = quote ? "\"" + value + "\"" : value;
  return true;
}

bool fail_substitution(const char* id, const char* text, const std::string& first,
                       const std::string& second, const char* script) {
  write_log('E', id, text, first.c_str(), second.c_str(), script);
  return false;
}

// The trace-log environment of the children, once per process: JUT_TRC1 and JUT_VARPREFIX
// when unset, and JUT_TRC1_LOG naming the trace and inventory files, or "nullfile".
void set_child_trace_env(const curs* cursor) {
  if (g_child_trace_set) return;
  g_child_trace_set = true;
  auto env_or_default = [](const char* name, const char* fallback) {
    auto value = jut::get_env(name);
    if (value && !value->empty()) return *value;
    set_env(name, fallback);
    return std::string(fallback);
  };
  env_or_default("JUT_TRC1", "ERROR");
  const std::string prefix = env_or_default("JUT_VARPREFIX", "%");
  const bool trace = traced(cursor);
  char log_name[LOG_PATH_SIZE];
  char inv_name[LOG_PATH_SIZE];
  make_log_path(log_name, (prefix + "(systask)_" + prefix + "(sysutcstart)-.LOG").c_str());
  make_log_path(inv_name, (prefix + "(systask).INV").c_str());
  if (trace) {
    write_log('T', "fxr4050", "Fetch Exit trc1 log filename:\"%s\"\n", log_name);
    write_log('T', "fxr4051", "Fetch Exit trc1 inv filename:\"%s\"\n", inv_name);
  }
  std::string value = "nullfile";
  if (jut::get_env("JMB_COLL_EXE_TRC1").has_value())
    value = std::string("\"") + log_name + "\" INVENTORY=\"" + inv_name +
            "\" COUNT=03 PRESERVE=0 LIMIT=1 MAXFILES=3";
  if (trace) write_log('T', "fxr4052", "Fetch Exit setting jut_trc1_log:\"%s\"\n", value.c_str());
  set_env("JUT_TRC1_LOG", value.c_str());
}

// A run that did not end with 0 (its exit code, or the request's result; -1 when it did not
// run or did not end by itself): what it wrote is no answer, whatever it holds.
void drop_failed_output(r_exec_chain** output, const char* command, const curs* cursor,
                        const std::string& how) {
  free_exec_chain(*output);
  *output = nullptr;
  // Said once while requests served in process keep failing.
  HoldRepeats hold(failing_sql_request_lines());
  write_log('E', "fxr4054", "Exit %s for cursor %s %s: its output is no answer\n", command,
            cursor->cur_name, how.c_str());
}

std::string ended_with(int value) { return "ended with " + std::to_string(value); }

// Runs the command by the option and reads its output: the rows read. *failed when the run
// did not end with 0.
int run_external(feg* run, bool* failed) {
  curs* cursor = run->cursor;
  if (run->option == OPTION_START) {
    start_process(run->command, run->parameters);
    return 0;
  }
  if (run->option == OPTION_TIMED) {
    exec_control control{};
    control.lineLimit =
        static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(cursor->row_limit), TIMED_LINES_MAX));
    control.timeLimit = cursor->fetch_exit->time_value;
    run->output = run_exec(run->command, run->parameters, 0, &control);
    if (control.state == EXEC_TIMED_OUT) {
      // What a child wrote before it was ended is not an answer.
      drop_failed_output(&run->output, run->command, cursor,
                         "ran past its time limit of " + std::to_string(control.timeLimit) +
                             " seconds");
      *failed = true;
    } else if (control.state != EXEC_RAN || control.exitCode != 0) {
      drop_failed_output(&run->output, run->command, cursor, ended_with(control.exitCode));
      *failed = true;
    }
  } else {
    int result = 0;
    run->output = u_exec(run->command, run->parameters, &result);
    if (result != 0) {
      drop_failed_output(&run->output, run->command, cursor, ended_with(result));
      *failed = true;
    }
  }
  if (*failed) return 0;
  return read_exit_results(run);
}

// Step 6 of a run: the merge and the status. 0 when rows were merged, else 1.
int finish_run(feg* run, curs* cursor, int rows) {
  if (rows > 0) {
    if (traced(cursor)) write_log('T', "fxr4053", "Calling merge_DB_DATA2curs()\n");
    cursor->rc = STATUS_ROWS;
    merge_DB_DATA2curs(run, cursor);
    return 0;
  }
  if (cursor->dummy_template == nullptr &&
      (cursor->dummy_last_row != 0 || cursor->conditional_dummy != 0)) {
    ccmr_set_column_types(cursor, nullptr, 0);
    merge_DB_DATA2curs(run, cursor);
    return 1;
  }
  no_rows_status(cursor);
  merge_DB_DATA2curs(run, cursor);
  return 1;
}

// The script exit's item placed into descriptor entry i: blanks over the entry's length, the
// item left-aligned, or right-aligned in a number entry.
void place_item(xda* d, int i, const char* item, size_t length) {
  size_t room = static_cast<size_t>(std::max(d->lengths[i], 0));
  length = std::min(length, room);
  std::memset(d->values[i], ' ', room);
  size_t at = d->types[i] == 2 ? room - length : 0;
  std::memcpy(d->values[i] + at, item, length);
  *d->indicators[i] = 1;
}

// Cuts a data line of the script exit into the descriptor's entries.
void fill_descriptor(xda* d, char* line, int32_t exit_type) {
  for (int i = 0; i < d->count; ++i) *d->indicators[i] = -1;
  char* end = line + std::strlen(line);
  char* from = line;
  for (int i = 0; i < d->count; ++i) {
    int length = exit_type == 1 ? next_word(from, end) : next_script_word(from, end);
    if (length <= 0) break;
    const char* item = parse_word.text;
    size_t n = static_cast<size_t>(length);
    if (n >= 2 && std::strchr("'\"\t", item[0]) != nullptr && item[n - 1] == item[0]) {
      ++item;
      n -= 2;
    }
    place_item(d, i, item, n);
    from = parse_word.text + length;
  }
}

// A message line of the script exit: three upper-case letters, four digits, E, W, I or T and
// a blank. Its letter, or 0.
char script_message_level(const char* line) {
  if (std::strlen(line) <= 9) return 0;
  for (int i = 0; i < 3; ++i)
    if (!std::isupper(static_cast<unsigned char>(line[i]))) return 0;
  for (int i = 3; i < 7; ++i)
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
  if (std::strchr("EWIT", line[7]) == nullptr || line[7] == '\0' || line[8] != ' ') return 0;
  return line[7];
}

// The script exit's parameters: column values over their full length, in_lists as words.
// False after a message.
bool script_parameters(curs* cursor, const char* from, std::string* parms) {
  const char* script = cursor->script;
  const char* p = from;
  while (*p != '\0') {
    if (*p != '[') {
      *parms += *p++;
      continue;
    }
    ++p;
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ' ' && *p != ',' && static_cast<size_t>(p - start) < HOST_NAME_MAX_CHARS)
      ++p;
    std::string name(start, p);
    host_value v = find_host_value(cursor, name);
    if (v.kind == host_kind::missing)
      return fail_substitution("qdr4015", "Script host variable (%s) not found in script %s\n",
                               name, script, "");
    if (v.kind == host_kind::no_row)
      return fail_substitution("qdr4020", "No data in cursor (%s) for hv (%s) in script (%s)\n",
                               v.owner->cur_name, name, script);
    *parms += v.kind == host_kind::in_list ? in_list_words(v) : std::string(v.text, v.length);
  }
  if (parms->size() > static_cast<size_t>(SCRIPT_PARMS_MAX)) {
    write_log('E', "qdr4017", "Parameters of script %.200s for cursor %s exceed %d characters\n",
              script, cursor->cur_name, SCRIPT_PARMS_MAX);
    return false;
  }
  return true;
}

}  // namespace

int call_fetch_exit(const fetch_ex* exit, curs* cursor, feg* run) {
  run->exit_type = exit->exit_type;
  run->option = exit->option;
  run->cursor = cursor;
  run->handles = cdiu::alloc_dbx();
  if (run->handles == nullptr) return 1;
  run->lines_to_skip = cursor->start_after;
  run->rows_left = cursor->stop_after;
  set_status_text(cursor, "0");
  if (cursor->show_cursor != 0 || debug_on(5)) {
    char when[TIME_TEXT_SIZE];
    write_log('I', "fxr5505", "Calling Fetch Exit (%s) for cursor %s at time %s \n",
              exit->exit_name, cursor->cur_name, time_text(when, 2));
  }
  return 0;
}

int substitute_script_vars(feg* run) {
  curs* cursor = run->cursor;
  const char* script = cursor->script != nullptr ? cursor->script : "";
  const char* p = script;
  while (*p != '\0' && !is_white(*p)) ++p;
  std::string command = command_word(std::string(script, p));
  if (command.size() > static_cast<size_t>(FEG_COMMAND_MAX)) {
    write_log('E', "fxr4017", "Command of script %.200s for cursor %s exceeds %d characters\n",
              script, cursor->cur_name, FEG_COMMAND_MAX);
    return 1;
  }
  std::memcpy(run->command, command.c_str(), command.size() + 1);
  while (is_white(*p)) ++p;
  std::string parms;
  while (*p != '\0') {
    if (*p != '[') {
      parms += *p++;
      continue;
    }
    bool glued_before = !parms.empty() && !is_white(parms.back());
    ++p;
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p != '\0' && !is_white(*p) && static_cast<size_t>(p - start) < HOST_NAME_MAX_CHARS &&
           (!std::ispunct(static_cast<unsigned char>(*p)) || std::strchr("$%._", *p) != nullptr))
      ++p;
    std::string name(start, p);
    if (*p == ']') ++p;
    bool glued = glued_before || (*p != '\0' && !is_white(*p));
    host_value v = find_host_value(cursor, name);
    if (v.kind == host_kind::missing) {
      fail_substitution("fxr4015", "Script host variable (%s) not found in script %s\n", name,
                        script, "");
      return 1;
    }
    if (v.kind == host_kind::no_row) {
      fail_substitution("fxr4020", "No data in cursor (%s) for hv (%s) in script (%s)\n",
                        v.owner->cur_name, name, script);
      return 1;
    }
    if (v.kind == host_kind::in_list) {
      if (debug_on(6)) write_log('T', "fxr4014", "Host variable '%s' is an inlist\n", name.c_str());
      parms += in_list_words(v);
      continue;
    }
    std::string value;
    if (!command_value(v, glued, &value)) {
      write_log('E', "fxr4016",
                "Value of host variable (%s) of cursor %s cannot be one word in script %.200s\n",
                name.c_str(), cursor->cur_name, script);
      return 1;
    }
    if (debug_on(6))
      write_log('T', "fxr4022", "Host variable '%s' replaced with '%.*s'\n", name.c_str(),
                static_cast<int>(value.size()), value.c_str());
    parms += value;
  }
  if (parms.size() > static_cast<size_t>(FEG_PARMS_MAX)) {
    write_log('E', "fxr4017", "Parameters of script %.200s for cursor %s exceed %d characters\n",
              script, cursor->cur_name, FEG_PARMS_MAX);
    return 1;
  }
  std::memcpy(run->parameters, parms.c_str(), parms.size() + 1);
  return 0;
}

int run_fetch_exit(curs* cursor, const char* stamp) {
  auto run = std::make_unique<feg>();
  run->context = stamp;
  cursor->exit_row_count = 0;
  if (call_fetch_exit(cursor->fetch_exit, cursor, run.get()) != 0) {
    no_rows_status(cursor);
    return 1;
  }
  int rows = 0;
  if (run->exit_type == INTERNAL_EXIT) {
    if (run->option == OPTION_SCRIPT) {
      cdiu::free_dbx(run->handles);
      return call_script_exit(cursor, stamp, INTERNAL_EXIT);
    }
    if (run->option != OPTION_TIMED && run->option != OPTION_START)
      write_log('E', "fxr4025", "Invalid internal exit option %d\n", run->option);
  } else {
    if (substitute_script_vars(run.get()) != 0) {
      cdiu::free_dbx(run->handles);
      return 1;
    }
    if (traced(cursor))
      write_log('T', "fxr4024", "Call Exit %s, Parms %.200s.\n", run->command, run->parameters);
    set_child_trace_env(cursor);
    bool failed = false;
    rows = run_external(run.get(), &failed);
    if (failed) {
      no_rows_status(cursor);
      merge_DB_DATA2curs(run.get(), cursor);
      return FETCH_EXIT_FAILED;
    }
  }
  return finish_run(run.get(), cursor, rows);
}

int call_script_exit(curs* cursor, const char* context, int32_t exit_type) {
  xda* d = cursor->script_xda;
  int32_t skip = cursor->start_after;
  int32_t rows_left = cursor->stop_after;
  set_status_text(cursor, "0");
  const char* script = cursor->script != nullptr ? cursor->script : "";
  const char* p = script;
  while (*p != '\0' && *p != ' ') ++p;
  std::string command(script, std::min<size_t>(static_cast<size_t>(p - script), SCRIPT_COMMAND_MAX));
  while (*p == ' ') ++p;
  std::string parms;
  if (!script_parameters(cursor, p, &parms)) return 1;
  if (cursor->trace != 0)
    write_log('T', "qdr4024", "Call Exit %s, Parms %.200s.\n", command.c_str(), parms.c_str());

  r_exec_chain* lines = nullptr;
  if (exit_type == INTERNAL_EXIT) {
    while (!parms.empty() && parms.back() == ' ') parms.pop_back();
    lines = run_sysmon_proc(parms.c_str());
    exit_type = 2;
  } else {
    int result = 0;
    lines = u_exec(command.c_str(), parms.c_str(), &result);
    if (result != 0) {
      drop_failed_output(&lines, command.c_str(), cursor, ended_with(result));
      no_rows_status(cursor);
      return 1;
    }
  }
  if (lines == nullptr) {
    no_rows_status(cursor);
    return 0;
  }
  std::vector<int32_t> types(d != nullptr ? static_cast<size_t>(d->count) : 0);
  for (size_t i = 0; i < types.size(); ++i) types[i] = d->types[i];
  int32_t read = 0;
  while (lines != nullptr) {
    r_exec_chain* line = lines;
    lines = line->next;
    line->next = nullptr;
    std::unique_ptr<r_exec_chain, void (*)(r_exec_chain*)> held(line, free_exec_chain);
    char* text = line->text;
    size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
    if (cursor->trace != 0) write_log('T', "qdr4026", "Exit returned:\"%.200s\"\n", text);
    if (std::strncmp(text, "->", 2) == 0) {
      text += 2;
    } else if (char level = script_message_level(text)) {
      write_log(level, "", "%s\n", text);
      continue;
    }
    if (skip > 0) {
      --skip;
      continue;
    }
    if (d == nullptr) continue;
    ++cursor->exit_row_count;
    fill_descriptor(d, text, exit_type);
    if (merge_sqlda_row(work_buff, d, cursor, types.data(), context) <= 0) {
      hold_after_merge_failure(cursor, "qdr");
      free_exec_chain(lines);
      return 1;
    }
    ++read;
    ++cursor->row_seq;
    ++cursor->run_rows;
    if ((cursor->trace != 0 && cursor->show_row != 0) || debug_on(7))
      dump_row(cursor->run_rows, work_buff, static_cast<int>(cursor->length));
    if (rows_left > 0 && --rows_left == 0) {
      free_exec_chain(lines);
      lines = nullptr;
    }
  }
  if (cursor->dummy_template == nullptr &&
      (cursor->dummy_last_row != 0 || (read == 0 && cursor->conditional_dummy != 0)))
    fill_percent_variables(cursor, d, types.data());
  cursor->rc = STATUS_ROWS;
  return 0;
}

namespace coll_detail {
void reset_child_trace_env() { g_child_trace_set = false; }
}  // namespace coll_detail
