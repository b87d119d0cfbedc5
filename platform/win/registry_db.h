// The settings store's database file under the store: opening it only when it is a sound
// store of ours, making a new one, waiting on the other processes' locks, and keeping the
// file alone complete after every write.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <random>
#include <string>

#include "wintypes.h"

namespace regstore::db {

// How long one call waits on other processes' locks before the store counts as stuck.
constexpr auto kStuckAfter = std::chrono::seconds(10);

// A connection's wait on locks held by other processes: short pauses between retries, the
// shorter the longer the call has waited, so that a writer that has waited long is not
// starved by newcomers; jitter keeps the waiters from retrying in step. A call that has
// waited kStuckAfter in all gives up.
class Patience {
 public:
  Patience();
  // A new call: its budget starts now.
  void restart();
  // Pauses before retry `attempt` (0 first); false once the budget is spent.
  bool pause(int attempt);
  bool spent() const { return spent_; }

 private:
  std::chrono::steady_clock::time_point start_;
  std::minstd_rand random_;
  bool spent_ = false;
};

// The reason given when a call gave up waiting.
std::string held_too_long();

// The Win32 result of a SQLite failure.
LONG from_sqlite(int rc);

// Opens the store's database at `path`, making a new store when there is no file. A file
// that is not a sound store of ours is refused and left as it is. 0 and the connection
// (waiting through `patience`), or the Win32 result and the reason in *problem.
LONG open_database(const std::string& path, Patience* patience, sqlite3** out,
                   std::string* problem);

// Copies every committed change from the log into the database file and empties the log,
// waiting through `patience`. SQLITE_OK, or the SQLite result of a store that stayed busy.
int checkpoint(sqlite3* db, Patience* patience);

}  // namespace regstore::db
