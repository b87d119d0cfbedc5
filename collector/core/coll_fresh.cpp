// The freshness of a demand cursor's rows on the steady clock.
#include "coll_fresh.h"

#include "coll_time.h"
#include "curs.h"

void mark_rows_fresh(curs* cursor, int64_t wall_now) {
  cursor->stale_until = static_cast<int32_t>(wall_now + cursor->stale);
  cursor->fresh_until_ms = current_steady_millis() + static_cast<int64_t>(cursor->stale) * 1000;
}

void mark_rows_stale(curs* cursor) {
  cursor->stale_until = 0;
  cursor->fresh_until_ms = 0;
}

bool rows_fresh(const curs* cursor) {
  return cursor->stale_until != 0 && current_steady_millis() < cursor->fresh_until_ms;
}
