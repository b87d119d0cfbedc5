// The keywords of the collection file and their codes, and the look-up of a statement's first
// word among them.
#pragma once

#include <cstddef>

// Codes of the collection file's keywords (26 is not used).
enum collect_keyword_code {
  CK_HISTORY = 1, CK_INSERT_WHERE = 2, CK_INSERT = 3, CK_CURSOR = 4, CK_INSERT_SELECT = 5,
  CK_SATURDAY_START = 6, CK_SATURDAY_END = 7, CK_SUNDAY_START = 8, CK_SUNDAY_END = 9,
  CK_MON_FRI_START = 10, CK_MON_FRI_END = 11, CK_INTERVAL = 12, CK_HOLD = 13, CK_LIMIT = 14,
  CK_TIME = 15, CK_DEMAND = 16, CK_CLASS = 17, CK_STALE = 18, CK_GO_HOME = 19,
  CK_TABLE_NAME = 20, CK_SHOW_CURSOR = 21, CK_OBJID = 22, CK_SET = 23, CK_UUIDBASE = 24,
  CK_UUIDPAVC = 25, CK_UUIDPCVC = 27, CK_RPC_VERSION = 28, CK_END = 29, CK_VIRTUAL = 30,
  CK_SAMPLES = 31, CK_LOAD = 32, CK_EMPTY = 33, CK_PRE_CURSOR = 34, CK_ITERATE = 35,
  CK_IN_LIST = 36, CK_BASE = 37, CK_MATH = 38, CK_AGE_TO = 39, CK_DECODE = 40, CK_SHOW_ROW = 41,
  CK_FETCH_EXIT = 42, CK_SCRIPT = 43, CK_COLUMN_EXIT = 44, CK_ONCE = 45, CK_START_AFTER = 46,
  CK_STOP_AFTER = 47, CK_NO_SQL = 48, CK_ITERATE_WHERE = 49, CK_DUMMY_LAST_ROW = 50,
  CK_CONDITIONAL_DUMMY = 51, CK_SET_LEN = 52, CK_TRACE = 53, CK_TRACED = 54, CK_TRACEM = 55,
  CK_TRACE_ALL = 56, CK_IF = 57, CK_ELSE = 58, CK_ENDIF = 59,
};

struct collect_keyword_entry {
  const char* keyword;  // in lower case
  int code;
};

// The 58 keywords, longest first.
constexpr size_t COLLECT_KEYWORD_COUNT = 58;
extern const collect_keyword_entry collect_keywords[COLLECT_KEYWORD_COUNT];

// The code of a collection-file word (cut to 59 characters, without regard to case): the
// first entry of the same length that equals it; 0 when none does.
int collect_keyword(const char* word, int length);
