// Exit output and scripts from the fuzzer: the input's lines read as an exit's output in each
// of the four formats (with message lines, start and stop counts) and merged into a cursor,
// then the whole input taken as a cursor's script and its host variables substituted. Nothing
// is run; what was allocated is freed (the leak check sees what is left).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coll_chain.h"
#include "coll_clauses.h"
#include "jmbcdiu.h"
#include "jmbcoll.h"
#include "jmbexout.h"
#include "jmbfext.h"
#include "jmbstr.h"
#include "jmbuexe.h"
#include "jmbutil.h"
#include "rows_support.h"

namespace {

struct Fixture {
  curs* exit_cursor;
  curs* source;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture made{};
    made.source = coll_test::hand_cursor("SRC", {{"NAME", 1, 12}, {"N", 2, 6}});
    coll_test::hand_row(made.source, {"Sales DB", "    42"});
    auto* list = new_record<in_list>();
    std::snprintf(list->name, sizeof list->name, "L1");
    list->text = str_dup("('a','b')");
    list->text_len = 9;
    append_record(&made.source->in_lists, list);
    made.exit_cursor = coll_test::hand_cursor("EXIT", {{"A", 1, 5}, {"B", 2, 7}, {"C", 1, 3}});
    made.exit_cursor->row_limit = 20;
    return made;
  }();
  return f;
}

r_exec_chain* lines_of(const std::string& text) {
  r_exec_chain* head = nullptr;
  r_exec_chain** tail = &head;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    *tail = new_exec_line(text.data() + start, end - start);
    if (*tail == nullptr) break;
    tail = &(*tail)->next;
    start = end + 1;
  }
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    console_mode = 1;
    coll_detail::set_stop_throws(true);
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  Fixture& f = fixture();
  curs* c = f.exit_cursor;
  // The first byte chooses the counts; the rest has no NUL, as runner lines never do.
  c->start_after = static_cast<int16_t>(data[0] & 3);
  c->stop_after = static_cast<int16_t>((data[0] >> 2) & 7);
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());

  for (int32_t type : {1, 2, 3, 5}) {
    // Each format describes its results afresh.
    cdiu::freeDD(static_cast<cdiu::db_data*>(c->exit_results), 'a');
    c->exit_results = nullptr;
    c->layout_set = 0;
    c->hold = 'N';
    feg run{};
    run.cursor = c;
    run.exit_type = type;
    run.context = "20260101000000";
    run.lines_to_skip = c->start_after;
    run.rows_left = c->stop_after;
    run.handles = cdiu::alloc_dbx();
    run.output = lines_of(text);
    for (r_exec_chain* l = run.output; l != nullptr; l = l->next) message_severity(l->text);
    read_exit_results(&run);
    merge_DB_DATA2curs(&run, c);
  }

  // The script: substituted, never run.
  MEM_FREE(c->script);
  c->script = str_dup(text.c_str());
  feg run{};
  run.cursor = c;
  substitute_script_vars(&run);
  return 0;
}
