// tsqlcheck_texts: loads a directory's control files as the collector does at start-up and
// writes, one line each, "CURSOR<TAB>TEXT" for every SQL text a cursor would send to the
// server, with each reference to another cursor's value replaced by a literal of the kind the
// merge would put there. The texts go to tsqlcheck.js; the collector's messages to its message
// file in LOG_DIR. Exit status 1 when the files fail to load.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "coll_clauses.h"
#include "coll_edit.h"
#include "coll_percent.h"
#include "coll_reference.h"
#include "jmbcoll.h"
#include "curs.h"
#include "dict_ctl.h"
#include "distrib.h"
#include "jmbstr.h"
#include "jmbutil.h"

namespace {

// A column of number type merges unquoted, any other column quoted, an in_list as a list.
std::string literal_for(const std::string& cursor_name, const std::string& column_name) {
  columns* column = nullptr;
  if (cursor_name.empty()) {
    column = find_percent_variable(column_name.c_str());
  } else if (curs* source = find_cursor(cursor_name.c_str())) {
    curs* owner = nullptr;
    if (find_cursor_column(source, column_name.c_str(), &column, &owner) != 0) return "( 0 )";
  }
  if (column != nullptr && (column->data_type == 2 || std::strstr(column->col_name, "DISABLE")))
    return "0";
  return "'0'";
}

// Each reference, read by the merge's own rule, in place of a literal of its kind; the text as
// written when a reference could never merge, as the collector then runs it.
std::string replace_references(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0';) {
    const sql_reference ref = *p == '[' ? read_reference(p) : sql_reference{};
    if (ref.form == 0) {
      out += *p++;
      continue;
    }
    if (!may_resolve(ref)) return text;
    if (!out.empty() && out.back() == '!') {
      out.back() = '0';
    } else {
      out += literal_for(std::string(ref.cursor), std::string(ref.word));
    }
    p = ref.end;
  }
  return out;
}

// Cursors whose text goes to the server: not virtual, not without SQL, not read from an exit.
bool sends_sql(const curs* cursor) {
  return cursor->virtual_ == 0 && cursor->no_sql == 0 && cursor->fetch_exit == nullptr &&
         cursor->s_ptr != nullptr && std::strcmp(cursor->cur_name, "%CURSOR") != 0;
}

void write_text(const curs* cursor) {
  std::string text = replace_references(cursor->s_ptr->text);
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  std::printf("%s\t%s\n", cursor->cur_name, text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tsqlcheck_texts CTL_DIR LOG_DIR\n");
    return 2;
  }
  env_vars.home = str_dup(argv[1]);
  env_vars.ctl_home = str_dup(argv[1]);
  env_vars.out = str_dup(argv[2]);
  env_vars.version = "JSV";
  product_code(0);
  work_buff = static_cast<char*>(mem_alloc(sizeof_work_buff, __FILE__, __LINE__, "work_buff"));
  if (work_buff == nullptr || parse_process_ctl() != 0 || parse_dict_ctl() != 0 ||
      load_collection() != 0) {
    std::fprintf(stderr, "tsqlcheck_texts: the control files in %s did not load (log in %s)\n",
                 argv[1], argv[2]);
    return 1;
  }
  // Each text once: the versions of a cursor share the statements they do not set themselves.
  std::set<const void*> written;
  for (curs* cursor = cursor_list; cursor != nullptr; cursor = cursor->next)
    for_each_version(cursor, [&written](curs* version) {
      if (sends_sql(version) && written.insert(version->s_ptr).second) write_text(version);
    });
  return 0;
}
