// The collection file's keyword table and its look-up.
#include "coll_keywords.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

// Defined constant here, so that the checks below read it at compile time.
constexpr collect_keyword_entry collect_keywords[COLLECT_KEYWORD_COUNT] = {
    {"conditional_dummy_last_row", CK_CONDITIONAL_DUMMY},
    {"saturday_start", CK_SATURDAY_START},
    {"dummy_last_row", CK_DUMMY_LAST_ROW},
    {"insert_select", CK_INSERT_SELECT},
    {"mon_fri_start", CK_MON_FRI_START},
    {"iterate_where", CK_ITERATE_WHERE},
    {"insert_where", CK_INSERT_WHERE},
    {"saturday_end", CK_SATURDAY_END},
    {"sunday_start", CK_SUNDAY_START},
    {"mon_fri_end", CK_MON_FRI_END},
    {"show_cursor", CK_SHOW_CURSOR},
    {"rpc_version", CK_RPC_VERSION},
    {"start_after", CK_START_AFTER},
    {"column_exit", CK_COLUMN_EXIT},
    {"sunday_end", CK_SUNDAY_END},
    {"table_name", CK_TABLE_NAME},
    {"pre_cursor", CK_PRE_CURSOR},
    {"fetch_exit", CK_FETCH_EXIT},
    {"stop_after", CK_STOP_AFTER},
    {"trace_all", CK_TRACE_ALL},
    {"interval", CK_INTERVAL},
    {"uuidbase", CK_UUIDBASE},
    {"uuidpavc", CK_UUIDPAVC},
    {"uuidpcvc", CK_UUIDPCVC},
    {"show_row", CK_SHOW_ROW},
    {"history", CK_HISTORY},
    {"go_home", CK_GO_HOME},
    {"virtual", CK_VIRTUAL},
    {"samples", CK_SAMPLES},
    {"iterate", CK_ITERATE},
    {"in_list", CK_IN_LIST},
    {"set_len", CK_SET_LEN},
    {"insert", CK_INSERT},
    {"cursor", CK_CURSOR},
    {"demand", CK_DEMAND},
    {"age_to", CK_AGE_TO},
    {"decode", CK_DECODE},
    {"script", CK_SCRIPT},
    {"no_sql", CK_NO_SQL},
    {"traced", CK_TRACED},
    {"tracem", CK_TRACEM},
    {"limit", CK_LIMIT},
    {"class", CK_CLASS},
    {"stale", CK_STALE},
    {"objid", CK_OBJID},
    {"empty", CK_EMPTY},
    {"trace", CK_TRACE},
    {"endif", CK_ENDIF},
    {"hold", CK_HOLD},
    {"time", CK_TIME},
    {"load", CK_LOAD},
    {"base", CK_BASE},
    {"math", CK_MATH},
    {"once", CK_ONCE},
    {"else", CK_ELSE},
    {"end", CK_END},
    {"set", CK_SET},
    {"if", CK_IF},
};

namespace {

// Longest first, codes 1 to 59 each once but 26, keywords in lower case.
constexpr bool table_is_sound() {
  bool seen[60] = {};
  size_t before = 1000;
  for (const auto& k : collect_keywords) {
    std::string_view name = k.keyword;
    if (name.size() > before || k.code < 1 || k.code > 59 || k.code == 26 || seen[k.code])
      return false;
    for (char c : name)
      if (c >= 'A' && c <= 'Z') return false;
    seen[k.code] = true;
    before = name.size();
  }
  return true;
}
static_assert(table_is_sound(), "the keyword table: longest first, codes 1-59 without 26");

// A word is cut to this many characters before it is compared.
constexpr int kWordCut = 59;

}  // namespace

int collect_keyword(const char* word, int length) {
  if (word == nullptr || length <= 0) return 0;
  size_t n = static_cast<size_t>(std::min(length, kWordCut));
  for (const auto& k : collect_keywords) {
    if (std::strlen(k.keyword) != n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i)
      same = std::tolower(static_cast<unsigned char>(word[i])) == k.keyword[i];
    if (same) return k.code;
  }
  return 0;
}
