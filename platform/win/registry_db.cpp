// Opening, making and checkpointing the settings store's SQLite database, and the wait on
// other processes' locks.
#include "registry_db.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "jut.h"
#include "registry_store.h"

namespace regstore::db {

namespace {

TRC1_RECORD(g_trc, "regstore");

// A lock is mostly held for a few milliseconds: pauses start at half a millisecond and double
// up to 2 ms. The longer a call has waited, the shorter its pauses get again (divided by one
// more for every kAging waited, down to the first pause), so that the oldest waiter tends to
// be the first to find the lock free and no writer is starved by newcomers. Shorter pauses
// would spend the processor of a small machine on looking at the lock.
constexpr auto kFirstPause = std::chrono::microseconds(500);
constexpr auto kLongestPause = std::chrono::microseconds(2000);
constexpr auto kAging = std::chrono::milliseconds(100);

// Names compare with ASCII case folding through the columns' NOCASE collation; the ids
// only grow (AUTOINCREMENT), so a handle on a deleted key never lands on a newer one.
constexpr const char* kSchema =
    "CREATE TABLE keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " written INTEGER NOT NULL,"
    " name_seq INTEGER NOT NULL DEFAULT 0,"
    " value_seq INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX keys_by_name ON keys(parent, name);"
    "CREATE TABLE vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX vals_by_name ON vals(key, name);"
    "CREATE INDEX vals_in_order ON vals(key, id);"
    "CREATE TABLE meta(name TEXT PRIMARY KEY, num INTEGER NOT NULL);"
    "INSERT INTO meta VALUES('seq', 0);"
    "INSERT INTO keys(id,parent,name,written) VALUES"
    " (1,0,'HKEY_CLASSES_ROOT',0),(2,0,'HKEY_CURRENT_USER',0),"
    " (3,0,'HKEY_LOCAL_MACHINE',0),(4,0,'HKEY_USERS',0);";

// The tables every store has; a database without all of them is not a store.
constexpr const char* kCountOurTables =
    "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('keys','vals','meta')";
constexpr int kOurTables = 3;

LONG from_errno(int err) {
  return (err == EACCES || err == EPERM || err == EROFS) ? ERROR_ACCESS_DENIED : kStoreIoFailed;
}

int busy_wait(void* patience, int attempt) {
  return static_cast<Patience*>(patience)->pause(attempt) ? 1 : 0;
}

// Creates the directory and any missing parents; the store's own directory gets 0700.
int make_dirs(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    int err = make_dirs(dir.substr(0, slash));
    if (err) return err;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

LONG refuse(const std::string& path, LONG result, const std::string& why, std::string* problem) {
  *problem = "cannot be opened: " + why;
  if (TRC1_Sync(&g_trc) & TRC1_ERROR)
    TRC1_Printf(&g_trc, __LINE__, "Settings store %s cannot be opened: %s", path.c_str(),
                why.c_str());
  return result;
}

// Why the file found at the store's path cannot be the store; empty when it may be. An empty
// file is never a store of ours (a new store appears whole, see make_store): SQLite would
// take it for a new database and the settings would silently start afresh.
std::string unfit_file(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  // Settings decide which programs the services start: a store that some other user could
  // have written is not taken. Root's stores may be shared on purpose.
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if (st.st_size == 0) return "it is corrupt: the file is empty";
  return {};
}

// The reason for a SQLite failure while a store is opened.
std::string sqlite_reason(sqlite3* db, int rc) {
  switch (rc & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return std::string("it is corrupt (") + sqlite3_errstr(rc) + ")";
    case SQLITE_BUSY:
      return "it " + held_too_long();
    default:
      return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  }
}

// Runs statements that return no rows, retrying where SQLite reports a lock without
// waiting itself (changing the journal mode, checkpointing).
int exec_waiting(sqlite3* db, const char* sql, Patience* patience) {
  for (int attempt = 0;; ++attempt) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) return rc;
    if (!patience->pause(attempt)) return rc;
  }
}

void remove_with_companions(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
}

// Makes a new store under a temporary name and links it to `path` only when it is whole, so
// that no process ever finds a store half made. Another process may make one at the same
// time: the first link wins and the other's file is dropped. 0 also when the other won.
LONG make_store(const std::string& path, Patience* patience, std::string* problem) {
  std::string temp = path + "-new-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    int err = errno;
    return refuse(path, from_errno(err),
                  std::string("a new store cannot be made: ") + strerror(err), problem);
  }
  close(fd);
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_handler(db, busy_wait, patience);
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; BEGIN", nullptr,
                      nullptr, nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = checkpoint(db, patience);
  std::string why = rc == SQLITE_OK ? "" : sqlite_reason(db, rc);
  if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK) {
    rc = SQLITE_ERROR;
    why = "the new store cannot be closed";
  }
  LONG result = 0;
  if (rc != SQLITE_OK) {
    result = refuse(path, from_sqlite(rc), "a new store cannot be made: " + why, problem);
  } else if (link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    int err = errno;
    result = refuse(path, from_errno(err),
                    std::string("a new store cannot be linked: ") + strerror(err), problem);
  }
  remove_with_companions(temp);
  return result;
}

bool log_has_frames(const std::string& path) {
  struct stat st;
  return stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

Patience::Patience()
    : random_(static_cast<unsigned>(getpid()) ^
              static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())) {
  restart();
}

void Patience::restart() {
  start_ = std::chrono::steady_clock::now();
  spent_ = false;
}

bool Patience::pause(int attempt) {
  auto now = std::chrono::steady_clock::now();
  if (now >= start_ + kStuckAfter) {
    if (!spent_ && (TRC1_Sync(&g_trc) & TRC1_ERROR))
      TRC1_Printf(&g_trc, __LINE__, "Settings store %s %s", database_path().c_str(),
                  held_too_long().c_str());
    spent_ = true;
    return false;
  }
  auto pause =
      std::min<std::chrono::microseconds>(kLongestPause, kFirstPause * (1 << std::min(attempt, 4)));
  pause = std::max<std::chrono::microseconds>(kFirstPause, pause / (1 + (now - start_) / kAging));
  std::uniform_int_distribution<long> spread(pause.count() / 2, pause.count() * 3 / 2);
  auto jittered = std::chrono::microseconds(spread(random_));
  std::this_thread::sleep_for(
      std::min<std::chrono::steady_clock::duration>(jittered, start_ + kStuckAfter - now));
  return true;
}

std::string held_too_long() {
  return "stayed locked by another process for " + std::to_string(kStuckAfter.count()) + " s";
}

LONG from_sqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return kStoreIoFailed;
  }
}

LONG open_database(const std::string& path, Patience* patience, sqlite3** out,
                   std::string* problem) {
  std::string dir = path.substr(0, path.find_last_of('/'));
  if (int err = make_dirs(dir))
    return refuse(path, from_errno(err),
                  std::string("its directory cannot be made: ") + strerror(err), problem);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err != ENOENT) return refuse(path, from_errno(err), strerror(err), problem);
    if (LONG rc = make_store(path, patience, problem)) return rc;
    if (lstat(path.c_str(), &st) != 0) {
      err = errno;
      return refuse(path, from_errno(err), strerror(err), problem);
    }
  }
  if (std::string why = unfit_file(st); !why.empty())
    return refuse(path, kStoreIoFailed, why, problem);

  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_handler(db, busy_wait, patience);
    sqlite3_stmt* count = nullptr;
    rc = sqlite3_prepare_v2(db, kCountOurTables, -1, &count, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(count);
    int tables = rc == SQLITE_ROW ? sqlite3_column_int(count, 0) : 0;
    sqlite3_finalize(count);
    if (rc == SQLITE_ROW) rc = tables == kOurTables ? SQLITE_OK : SQLITE_NOTFOUND;
  }
  // With a write-ahead log, readers never wait for a writer nor a writer for new readers; a
  // rollback journal would shut every reader out during each commit. Each writer copies its
  // change into the database file at once (see checkpoint), so the file alone is the store.
  // Settings are written seldom and must outlive a machine crash right after an installation:
  // every commit reaches the disk.
  if (rc == SQLITE_OK)
    rc = exec_waiting(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", patience);
  if (rc != SQLITE_OK) {
    std::string why = rc == SQLITE_NOTFOUND ? "it is not a settings store" : sqlite_reason(db, rc);
    sqlite3_close_v2(db);
    return refuse(path, rc == SQLITE_NOTFOUND ? kStoreIoFailed : from_sqlite(rc), why, problem);
  }
  // A log left with changes in it (by a writer that died before its checkpoint) is copied
  // into the database file now.
  if (log_has_frames(path)) checkpoint(db, patience);
  *out = db;
  return ERROR_SUCCESS;
}

int checkpoint(sqlite3* db, Patience* patience) {
  // TRUNCATE also leaves the log empty: a log full of old frames beside a database file
  // restored from a backup would be replayed onto it.
  for (int attempt = 0;; ++attempt) {
    int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // Busy at once when another process is checkpointing; the busy handler has done the
    // waiting for the writer and the readers, and gave up only when the budget was spent.
    if ((rc & 0xff) != SQLITE_BUSY || patience->spent() || !patience->pause(attempt)) return rc;
  }
}

}  // namespace regstore::db
