// Expression texts from the fuzzer: parsed in a fresh term memory and evaluated against a
// cursor of three rows, first and further rows of a select, then everything freed (the leak
// check sees what is left).
#include <cstddef>
#include <cstdint>
#include <string>

#include "jmbcoll.h"
#include "jmbif.h"
#include "jmblex.h"
#include "jmbutil.h"
#include "rows_support.h"

namespace {

curs* fixture_cursor() {
  static curs* cursor = [] {
    curs* c = coll_test::hand_cursor("T", {{"X", 2, 6}, {"NAME", 1, 12}, {"C", 1, 4}});
    coll_test::hand_row(c, {"1", "disk_a", "10"});
    coll_test::hand_row(c, {"2", "mem", ""});
    coll_test::hand_row(c, {"3", "disk_b", "x"});
    return c;
  }();
  return cursor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool stops_throw = [] {
    console_mode = 1;
    coll_detail::set_stop_throws(true);
    return true;
  }();
  (void)stops_throw;
  curs* cursor = fixture_cursor();
  const std::string text(reinterpret_cast<const char*>(data), size);
  activate_term_memory(nullptr);
  set_current_cursor(cursor);
  try {
    const char* pos = text.c_str();
    Lexeme* postfix = parse_condition(&pos);
    if (postfix != nullptr) {
      for (int mode : {0, 2}) {
        proc_mode = mode;
        for (cursor_row* row = cursor->first_row; row != nullptr; row = row->next) {
          cursor->current_row = row;
          free_result_term(interpret(postfix));
        }
      }
      free_lexemes(postfix);
    }
  } catch (const coll_detail::StopThrown&) {
    coll_detail::reset_stop();
  }
  set_current_cursor(nullptr);
  TERM_TABLE* memory = put_aside_term_memory();
  free_term_memory(&memory);
  drop_free_result_terms();
  return 0;
}
