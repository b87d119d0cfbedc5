// A select session for a test: opened on a fresh term memory, and at the end closed with the
// memory, the parsed forms and the free result terms released.
#pragma once

#include "jmbif.h"
#include "jmbsqlz.h"

namespace coll_test {

struct SelectSession {
  TERM_TABLE* memory = nullptr;

  SelectSession() { sel_begin(nullptr); }
  ~SelectSession() {
    sel_end(&memory);
    free_term_memory(&memory);
    sel_detail::forget_parsed();
    drop_free_result_terms();
  }
  SelectSession(const SelectSession&) = delete;
  SelectSession& operator=(const SelectSession&) = delete;
};

}  // namespace coll_test
