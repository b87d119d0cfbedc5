// The database detail row: its 50 fields in five variants, written from one table, and the
// full row through the kept format that the setting COLL_JSVDBDFMT may replace.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sqlreq::dbrow {

enum Field {
  MIN_DATA, MIN_LOG, NAME, ID, OWNER, ERROR_STATUS, DBO_ONLY, SINGLE_USER, READ_ONLY,
  SELECT_INTO, BACKUP, TRUNC_LOG, TORN_PAGE, DATA_SIZE, LOG_SIZE, DATA_FREE, LOG_FREE,
  DATA_PCT_FREE, LOG_PCT_FREE, DATA_FILES, DATA_PCT_USED, UNAVAILABLE, LOG_PCT_USED, OLDEST_MIN,
  NOT_SUSPECT, REPL_RATE, REPLICATED, REPL_LATENCY, LOG_MAX, DATA_MAX, DATA_SIZE_AGAIN, GROWTH,
  ACTIVE_TX, TX_SEC, LOG_NAMES, DATA_NAMES, WRITE_TX, OLDEST_SPID, OLDEST_SEC, OLDEST_NAME,
  STATE_DESC, USER_TABLES, USE_FAILED, LOG_GROWTHS, LOG_FLUSHED, UNALLOCATED, AGG_FREE,
  AGG_PCT_FREE, PAGE_VERIFY, RECOVERY, FIELD_COUNT
};

enum class Variant { full, use_failed, no_counters, unavailable, no_data };

// One field's value: a number (written as the conversion's type takes it), a double or a text.
struct Value {
  enum class Kind { number, real, text } kind = Kind::number;
  int64_t number = 0;
  double real = 0;
  std::string text;
};
using Values = std::array<Value, FIELD_COUNT>;

// The full row's fixed format: "->", the 50 conversions joined by TAB, and "%s" for the newline.
const std::string& fixed_full_format();
// The row of the variant; the full row through format (checked against the fixed one).
std::string row(Variant variant, const Values& values, const std::string& format);

// Values of a given kind.
Value number(int64_t n);
Value real(double d);
Value text(const std::string& s);

}  // namespace sqlreq::dbrow
