// The settings store on SQLite: the process's one connection with its cached statements,
// and the key and value operations of a transaction.
#include "registry_store.h"

#include <pthread.h>
#include <sqlite3.h>

#include <chrono>

#include "jut.h"
#include "registry_db.h"

namespace regstore {

namespace {

TRC1_RECORD(g_trc, "regstore");

using db::from_sqlite;

enum Stmt {
  kBeginRead,
  kBeginWrite,
  kCommit,
  kRollback,
  kKeyAlive,
  kFindChild,
  kInsertKey,
  kSubkeyStats,
  kValueStats,
  kSubkeyAt,
  kValueAt,
  kSubkeysAll,
  kValuesAll,
  kGetValue,
  kUpdateValue,
  kInsertValue,
  kDeleteValue,
  kHasSubkeys,
  kDeleteValuesOf,
  kDeleteKey,
  kTreeDeleteValues,
  kTreeDeleteKeys,
  kParentOf,
  kTouchNames,
  kTouchValues,
  kBumpSeq,
  kGetSeq,
  kStampsKey,
  kStampsTree,
  kStmtCount
};

constexpr const char* kSql[kStmtCount] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT written FROM keys WHERE id=?1",
    "SELECT id FROM keys WHERE parent=?1 AND name=?2",
    "INSERT INTO keys(parent,name,written) VALUES(?1,?2,?3)",
    "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))),0) FROM keys WHERE parent=?1",
    "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))),0), "
    "coalesce(max(length(data)),0) FROM vals WHERE key=?1",
    "SELECT id,name,written FROM keys WHERE parent=?1 ORDER BY name, id LIMIT 1 OFFSET ?2",
    "SELECT name,type,data FROM vals WHERE key=?1 ORDER BY id LIMIT 1 OFFSET ?2",
    "SELECT id,name,written FROM keys WHERE parent=?1 ORDER BY name, id",
    "SELECT name,type,data FROM vals WHERE key=?1 ORDER BY id",
    "SELECT name,type,data FROM vals WHERE key=?1 AND name=?2",
    "UPDATE vals SET type=?3, data=?4 WHERE key=?1 AND name=?2",
    "INSERT INTO vals(key,name,type,data) VALUES(?1,?2,?3,?4)",
    "DELETE FROM vals WHERE key=?1 AND name=?2",
    "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1",
    "DELETE FROM vals WHERE key=?1",
    "DELETE FROM keys WHERE id=?1",
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub "
    "ON k.parent=sub.id) DELETE FROM vals WHERE key IN (SELECT id FROM sub)",
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub "
    "ON k.parent=sub.id) DELETE FROM keys WHERE id IN (SELECT id FROM sub)",
    "SELECT parent,name FROM keys WHERE id=?1",
    "UPDATE keys SET name_seq=?2, written=?3 WHERE id=?1",
    "UPDATE keys SET value_seq=?2, written=?3 WHERE id=?1",
    "UPDATE meta SET num=num+1 WHERE name='seq' RETURNING num",
    "SELECT num FROM meta WHERE name='seq'",
    "SELECT name_seq, value_seq FROM keys WHERE id=?1",
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub "
    "ON k.parent=sub.id) SELECT max(name_seq), max(value_seq) FROM keys WHERE id IN "
    "(SELECT id FROM sub)",
};

struct RootName {
  KeyId id;
  std::string_view name;
  std::string_view short_name;
};
constexpr RootName kRoots[] = {
    {kClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
    {kCurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    {kLocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
    {kUsers, "HKEY_USERS", "HKU"},
};

// The process's one connection. Never destroyed, so that calls made from atexit handlers
// or late destructors still find it.
struct Store {
  std::mutex mu;
  sqlite3* db = nullptr;
  bool forked = false;  // this is a child of the process that opened db
  sqlite3_stmt* stmts[kStmtCount] = {};
  db::Patience patience;  // the budget of the call under way
  std::string problem;    // why the store could not be opened, for the call under way
};

Store& store() {
  // A fork while another thread is inside a transaction would leave the child a lock that
  // nobody releases: hold the lock across fork so the child's copy is always free.
  static Store* s = [] {
    auto* made = new Store;
    pthread_atfork([] { store().mu.lock(); }, [] { store().mu.unlock(); },
                   [] {
                     store().forked = true;
                     store().mu.unlock();
                   });
    return made;
  }();
  return *s;
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

int64_t now_filetime() {
  using namespace std::chrono;
  auto since_1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return since_1970 / 100 + 116444736000000000LL;
}

void drop_connection(Store& s, bool close) {
  for (auto& st : s.stmts) {
    if (close && st) sqlite3_finalize(st);
    st = nullptr;
  }
  if (close && s.db) sqlite3_close_v2(s.db);
  s.db = nullptr;
}

// Opens the database on first use in this process (again in a child after fork: a
// connection must never cross a fork, so the inherited one is abandoned, not closed).
LONG ensure_open(Store& s) {
  if (s.db && !s.forked) return ERROR_SUCCESS;
  if (s.db) drop_connection(s, false);
  if (s.forked) s.patience = db::Patience();  // the child's own jitter
  s.forked = false;
  return db::open_database(database_path(), &s.patience, &s.db, &s.problem);
}

// One use of a cached statement; resets it when done.
class Query {
 public:
  explicit Query(Stmt id) {
    Store& s = store();
    if (!s.stmts[id])
      sqlite3_prepare_v3(s.db, kSql[id], -1, SQLITE_PREPARE_PERSISTENT, &s.stmts[id], nullptr);
    st_ = s.stmts[id];
  }
  ~Query() {
    if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& bind(int i, int64_t v) {
    if (st_) sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Query& text(int i, std::string_view v) {
    // An empty view may have no pointer, which would bind NULL: names are never NULL.
    if (st_) sqlite3_bind_text(st_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                               SQLITE_STATIC);
    return *this;
  }
  Query& blob(int i, std::string_view v) {
    // A null pointer would bind NULL; the column wants an (empty) blob.
    if (st_) sqlite3_bind_blob(st_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                               SQLITE_STATIC);
    return *this;
  }
  int step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
  int64_t num(int col) { return sqlite3_column_int64(st_, col); }
  std::string str(int col) {
    const void* p = sqlite3_column_blob(st_, col);
    int n = sqlite3_column_bytes(st_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }
  Value value() {
    Value v;
    v.name = str(0);
    v.type = static_cast<DWORD>(num(1));
    v.data = str(2);
    return v;
  }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// The result of a step that is expected to finish a statement.
LONG done(int rc) { return rc == SQLITE_DONE || rc == SQLITE_ROW ? 0 : from_sqlite(rc); }

int changes() { return sqlite3_changes(store().db); }

template <typename F>
void for_each_element(std::string_view path, F f) {
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) {
      if (!f(path.substr(pos, end - pos), end >= path.size())) return;
    }
    pos = end + 1;
  }
}

}  // namespace

KeyId root_by_name(std::string_view name) {
  for (const auto& r : kRoots)
    if (iequal(name, r.name) || iequal(name, r.short_name)) return r.id;
  return 0;
}

std::string_view root_name(KeyId root) {
  for (const auto& r : kRoots)
    if (r.id == root) return r.name;
  return {};
}

std::string database_path() {
  auto root = jut::get_env("JMB_REGISTRY_ROOT");
  std::string dir = root && !root->empty() ? *root : std::string("/var/lib/jmb");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/registry.db";
}

Txn::Txn(Mode mode) : lock_(store().mu), write_(mode == kWrite) {
  Store& s = store();
  s.problem.clear();
  s.patience.restart();
  result_ = ensure_open(s);
  if (result_) return;
  // A write transaction takes the write lock at its start: one that began as a reader and
  // then wanted to write could find another writer ahead of it and fail without waiting.
  Query q(write_ ? kBeginWrite : kBeginRead);
  result_ = done(q.step());
  open_ = result_ == 0;
}

Txn::~Txn() {
  if (open_) {
    Query q(kRollback);
    q.step();
  }
}

LONG Txn::commit() {
  if (!open_) return result_ ? result_ : kStoreIoFailed;
  LONG rc;
  {
    Query q(kCommit);
    rc = done(q.step());
  }
  if (rc || !write_) {
    open_ = rc != 0;
    return rc;
  }
  open_ = false;
  // The change is committed once it is in the log; it is copied into the database file
  // before the call returns, so that the file alone (a copy, a backup) holds it. Should the
  // copy wait out its whole budget, the change stays committed in the log and the next
  // write or open copies it.
  Store& s = store();
  s.patience.restart();
  if (int ck = db::checkpoint(s.db, &s.patience); ck != SQLITE_OK) {
    if (TRC1_Sync(&g_trc) & TRC1_ERROR)
      TRC1_Printf(&g_trc, __LINE__, "Settings store %s: a committed change is not yet in the "
                  "database file: %s", database_path().c_str(), sqlite3_errstr(ck));
  }
  return 0;
}

std::string Txn::problem() const {
  const Store& s = store();
  if (!s.problem.empty()) return s.problem;
  if (s.patience.spent()) return db::held_too_long();
  return {};
}

int64_t Txn::next_seq() {
  if (seq_ == 0) {
    Query q(kBumpSeq);
    if (q.step() == SQLITE_ROW) seq_ = q.num(0);
  }
  return seq_;
}

LONG Txn::touch(KeyId id, bool names) {
  int64_t seq = next_seq();
  if (seq == 0) return kStoreIoFailed;
  Query q(names ? kTouchNames : kTouchValues);
  return done(q.bind(1, id).bind(2, seq).bind(3, now_filetime()).step());
}

LONG Txn::key_alive(KeyId id) {
  Query q(kKeyAlive);
  int rc = q.bind(1, id).step();
  if (rc == SQLITE_ROW) return 0;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : from_sqlite(rc);
}

LONG Txn::find(KeyId base, std::string_view path, KeyId* out) {
  LONG result = 0;
  KeyId at = base;
  for_each_element(path, [&](std::string_view name, bool) {
    Query q(kFindChild);
    int rc = q.bind(1, at).text(2, name).step();
    if (rc == SQLITE_ROW) {
      at = q.num(0);
      return true;
    }
    result = rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : from_sqlite(rc);
    return false;
  });
  if (result == 0) *out = at;
  return result;
}

LONG Txn::create(KeyId base, std::string_view path, bool may_create, KeyId* out,
                 bool* created) {
  LONG result = 0;
  KeyId at = base;
  bool made = false;
  for_each_element(path, [&](std::string_view name, bool) {
    if (name.size() > kMaxKeyName) {
      result = ERROR_INVALID_PARAMETER;
      return false;
    }
    {
      Query q(kFindChild);
      int rc = q.bind(1, at).text(2, name).step();
      if (rc == SQLITE_ROW) {
        at = q.num(0);
        made = false;
        return true;
      }
      if (rc != SQLITE_DONE) {
        result = from_sqlite(rc);
        return false;
      }
    }
    if (!may_create) {
      result = ERROR_ACCESS_DENIED;
      return false;
    }
    // A new key is a change of its parent's names; its own stamps start at 0.
    Query ins(kInsertKey);
    result = done(ins.bind(1, at).text(2, name).bind(3, now_filetime()).step());
    if (result == 0) result = touch(at, true);
    if (result) return false;
    at = sqlite3_last_insert_rowid(store().db);
    made = true;
    return true;
  });
  if (result == 0) {
    *out = at;
    if (created) *created = made;
  }
  return result;
}

LONG Txn::info(KeyId id, KeyInfo* out) {
  {
    Query q(kKeyAlive);
    int rc = q.bind(1, id).step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_KEY_DELETED : from_sqlite(rc);
    out->written = q.num(0);
  }
  {
    Query q(kSubkeyStats);
    int rc = q.bind(1, id).step();
    if (rc != SQLITE_ROW) return from_sqlite(rc);
    out->subkeys = static_cast<DWORD>(q.num(0));
    out->max_subkey_len = static_cast<DWORD>(q.num(1));
  }
  Query q(kValueStats);
  int rc = q.bind(1, id).step();
  if (rc != SQLITE_ROW) return from_sqlite(rc);
  out->values = static_cast<DWORD>(q.num(0));
  out->max_value_name_len = static_cast<DWORD>(q.num(1));
  out->max_value_len = static_cast<DWORD>(q.num(2));
  return 0;
}

LONG Txn::subkey_at(KeyId id, DWORD index, SubKey* out) {
  Query q(kSubkeyAt);
  int rc = q.bind(1, id).bind(2, index).step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return from_sqlite(rc);
  out->id = q.num(0);
  out->name = q.str(1);
  out->written = q.num(2);
  return 0;
}

LONG Txn::value_at(KeyId id, DWORD index, Value* out) {
  Query q(kValueAt);
  int rc = q.bind(1, id).bind(2, index).step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return from_sqlite(rc);
  *out = q.value();
  return 0;
}

LONG Txn::subkeys(KeyId id, std::vector<SubKey>* out) {
  Query q(kSubkeysAll);
  q.bind(1, id);
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) out->push_back({q.num(0), q.str(1), q.num(2)});
  return done(rc);
}

LONG Txn::values(KeyId id, std::vector<Value>* out) {
  Query q(kValuesAll);
  q.bind(1, id);
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) out->push_back(q.value());
  return done(rc);
}

LONG Txn::get_value(KeyId id, std::string_view name, Value* out) {
  Query q(kGetValue);
  int rc = q.bind(1, id).text(2, name).step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return from_sqlite(rc);
  *out = q.value();
  return 0;
}

LONG Txn::set_value(KeyId id, std::string_view name, DWORD type, std::string_view data) {
  if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  LONG rc;
  {
    Query q(kUpdateValue);
    rc = done(q.bind(1, id).text(2, name).bind(3, type).blob(4, data).step());
  }
  if (rc == 0 && changes() == 0) {
    Query q(kInsertValue);
    rc = done(q.bind(1, id).text(2, name).bind(3, type).blob(4, data).step());
  }
  return rc ? rc : touch(id, false);
}

LONG Txn::delete_value(KeyId id, std::string_view name) {
  LONG rc;
  {
    Query q(kDeleteValue);
    rc = done(q.bind(1, id).text(2, name).step());
  }
  if (rc) return rc;
  if (changes() == 0) return ERROR_FILE_NOT_FOUND;
  return touch(id, false);
}

namespace {
LONG parent_of(KeyId id, KeyId* parent, std::string* name) {
  Query q(kParentOf);
  int rc = q.bind(1, id).step();
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (rc != SQLITE_ROW) return from_sqlite(rc);
  *parent = q.num(0);
  if (name) *name = q.str(1);
  return 0;
}

// Runs the two statements of a deletion on a key: its values first, then its key rows.
LONG delete_rows(Stmt values, Stmt keys, KeyId id) {
  LONG rc;
  {
    Query q(values);
    rc = done(q.bind(1, id).step());
  }
  if (rc == 0) {
    Query q(keys);
    rc = done(q.bind(1, id).step());
  }
  return rc;
}
}  // namespace

LONG Txn::delete_key(KeyId id) {
  KeyId parent = 0;
  if (LONG rc = parent_of(id, &parent, nullptr)) return rc;
  if (parent == 0) return ERROR_ACCESS_DENIED;
  {
    Query q(kHasSubkeys);
    int rc = q.bind(1, id).step();
    if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    if (rc != SQLITE_DONE) return from_sqlite(rc);
  }
  LONG rc = delete_rows(kDeleteValuesOf, kDeleteKey, id);
  return rc ? rc : touch(parent, true);
}

LONG Txn::delete_tree(KeyId id) {
  KeyId parent = 0;
  if (LONG rc = parent_of(id, &parent, nullptr)) return rc;
  if (parent == 0) return ERROR_ACCESS_DENIED;
  LONG rc = delete_rows(kTreeDeleteValues, kTreeDeleteKeys, id);
  return rc ? rc : touch(parent, true);
}

LONG Txn::path_of(KeyId id, std::string* out) {
  std::string path;
  for (int depth = 0; id != 0 && depth < 10000; ++depth) {
    KeyId parent = 0;
    std::string name;
    if (LONG rc = parent_of(id, &parent, &name)) return rc;
    path = path.empty() ? name : name + "\\" + path;
    id = parent;
  }
  *out = path;
  return 0;
}

LONG Txn::stamps(KeyId id, bool subtree, int64_t* names, int64_t* values) {
  if (LONG rc = key_alive(id)) return rc;
  Query q(subtree ? kStampsTree : kStampsKey);
  int rc = q.bind(1, id).step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_KEY_DELETED : from_sqlite(rc);
  *names = q.num(0);
  *values = q.num(1);
  return 0;
}

LONG Txn::sequence(int64_t* out) {
  Query q(kGetSeq);
  int rc = q.step();
  if (rc != SQLITE_ROW) return from_sqlite(rc);
  *out = q.num(0);
  return 0;
}

namespace detail {
void close_store() {
  Store& s = store();
  std::lock_guard<std::mutex> g(s.mu);
  drop_connection(s, !s.forked);
  s.forked = false;
}
}  // namespace detail

}  // namespace regstore
