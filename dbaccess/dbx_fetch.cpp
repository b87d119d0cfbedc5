// Reading a statement's result sets into memory: every row fetched, every value read as text
// into its column's area and turned into UTF-8.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "dbx_internal.h"
#include "jmbstr.h"
#include "jmbutf8.h"
#include "jsvutil.h"

namespace {

// Consecutive fetch errors after which a result is given up: a driver that has lost its link
// answers every further fetch with an error.
constexpr int kMaxFetchErrors = 5;

// Puts UTF-8 text into the column's area (bufLen bytes with its terminator), cut at a
// character boundary when it is longer than the area holds.
int32_t place_text(const column_data* col, char* area, const char* text, size_t n) {
  size_t room = static_cast<size_t>(col->bufLen) - 1;
  size_t keep = n <= room ? n : utf8_boundary(text, n, room, false);
  if (keep < n) {
    DBX_TRACE(6, "msu0556", "Value of column <%s> cut from %d to %d bytes\n", col->name,
              static_cast<int>(n), static_cast<int>(keep));
  }
  // text is a scratch buffer of this thread, never the area itself.
  memset(area, 0, col->bufLen);
  if (keep > 0) memcpy(area, text, keep);
  return static_cast<int32_t>(keep);
}

// Conversion buffers reused from value to value.
thread_local std::vector<SQLWCHAR> wide_scratch;
thread_local std::vector<char> text_scratch;

char* text_room(size_t size) {
  if (text_scratch.size() < size) text_scratch.resize(size);
  return text_scratch.data();
}

// The code page of a value before its conversion to UTF-8 (debug level 8).
void trace_code_page_data(const column_data* col, const char* area, SQLLEN length) {
  char name[64] = {};
  get_codepage_name(name, sizeof name);
  WRITE_LOG_AT("T", "msu0520", "Code page: <%d>\n", process_locale().GetCodepage());
  WRITE_LOG_AT("T", "msu0525", "Code page name: <%s>\n", name);
  WRITE_LOG_AT("T", "msu0530", "Code-page data for column <%s>\n", col->name);
  hex_dump("msu0535", area, static_cast<int>(length));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The row store

struct row_store {
  struct Block {
    char* data;
    size_t size;
    size_t used;
    bool huge;  // one of the blocks of huge pages, else from the heap
  };
  std::vector<Block> blocks;  // in the order they were made, as the rows are
  std::vector<row_data*> index;  // the record's rows in order; db_data::rows points into it
  size_t held = 0;            // bytes of all blocks
  size_t last_found = 0;      // the block of the row found last: rows are looked up in order
};

namespace {

// Blocks are taken from the heap, below the size that it maps afresh from the system: a later
// statement reuses the pages of an earlier one instead of faulting in new ones.
constexpr size_t kStoreBlock = 64 * 1024 - 64;
constexpr size_t kStoreAlign = alignof(std::max_align_t);

// Past the first megabyte, a result's rows go into blocks of huge pages where the kernel offers
// them: the first touch of a page is dear (tens of microseconds in a virtual machine), and one
// such fault then maps 2 MB instead of 4 kB. Freed blocks are kept for the next results,
// cleared of their rows, so that every block is handed out as zeros.
constexpr size_t kHugeBlock = 2 * 1024 * 1024;
constexpr size_t kHugeAfter = 1024 * 1024;
constexpr size_t kHugeKept = 16;

bool huge_pages_offered() {
  static const bool offered = [] {
    char text[128] = "";
    FILE* f = fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (f == nullptr) return false;
    bool read = fgets(text, sizeof text, f) != nullptr;
    fclose(f);
    return read && (strstr(text, "[always]") != nullptr || strstr(text, "[madvise]") != nullptr);
  }();
  return offered;
}

std::mutex huge_mutex;
std::vector<char*> huge_kept;  // under huge_mutex

// A block of kHugeBlock bytes on a huge-page boundary; null when the system gives none.
char* take_huge_block() {
  {
    std::lock_guard<std::mutex> hold(huge_mutex);
    if (!huge_kept.empty()) {
      char* block = huge_kept.back();
      huge_kept.pop_back();
      return block;
    }
  }
  void* raw = mmap(nullptr, 2 * kHugeBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto base = reinterpret_cast<uintptr_t>(raw);
  uintptr_t start = (base + kHugeBlock - 1) & ~(kHugeBlock - 1);
  if (start > base) munmap(raw, start - base);
  if (base + 2 * kHugeBlock > start + kHugeBlock)
    munmap(reinterpret_cast<void*>(start + kHugeBlock), base + 2 * kHugeBlock - start - kHugeBlock);
  auto* block = reinterpret_cast<char*>(start);
  madvise(block, kHugeBlock, MADV_HUGEPAGE);
  return block;
}

// used: the bytes that rows were put in, all that needs clearing before the block is kept.
void give_huge_block(char* block, size_t used) {
  {
    std::lock_guard<std::mutex> hold(huge_mutex);
    if (huge_kept.size() < kHugeKept) {
      memset(block, 0, used);
      huge_kept.push_back(block);
      return;
    }
  }
  munmap(block, kHugeBlock);
}

row_store* store_of(db_data* data) {
  if (data->rowStore == nullptr) data->rowStore = new row_store;
  return data->rowStore;
}

}  // namespace

namespace dbaccess {

char* store_row(db_data* data, size_t size) {
  row_store* store = store_of(data);
  size = (size + kStoreAlign - 1) & ~(kStoreAlign - 1);
  if (store->blocks.empty() || store->blocks.back().size - store->blocks.back().used < size) {
    row_store::Block block{nullptr, kHugeBlock, 0, true};
    if (store->held >= kHugeAfter && size <= kHugeBlock && huge_pages_offered())
      block.data = take_huge_block();
    if (block.data == nullptr) {
      block = {nullptr, std::max(kStoreBlock, size), 0, false};
      block.data = static_cast<char*>(mem_alloc(block.size, __FILE__, __LINE__, "row store block"));
      if (block.data == nullptr) return nullptr;
      memset(block.data, 0, block.size);
    }
    store->blocks.push_back(block);
    store->held += block.size;
  }
  row_store::Block& last = store->blocks.back();
  char* at = last.data + last.used;
  last.used += size;
  return at;
}

bool store_holds(const db_data* data, const void* row) {
  row_store* store = data->rowStore;
  if (store == nullptr) return false;
  auto* at = static_cast<const char*>(row);
  auto inside = [at](const row_store::Block& b) { return at >= b.data && at < b.data + b.used; };
  if (store->last_found < store->blocks.size() && inside(store->blocks[store->last_found]))
    return true;
  for (size_t i = 0; i < store->blocks.size(); ++i) {
    if (inside(store->blocks[i])) {
      store->last_found = i;
      return true;
    }
  }
  return false;
}

void free_row_store(db_data* data) {
  row_store* store = data->rowStore;
  if (store == nullptr) return;
  for (const row_store::Block& b : store->blocks) {
    if (b.huge)
      give_huge_block(b.data, b.used);
    else
      mem_free(b.data, __FILE__, __LINE__, "row store block");
  }
  delete store;
  data->rowStore = nullptr;
}

}  // namespace dbaccess

int num_columns(dbx* d) {
  DBX_ENTER("num_columns");
  SQLSMALLINT count = 0;
  SQLRETURN rc = SQLNumResultCols(d->hstmt, &count);
  check_odbc_return_stmt(d->hstmt, "SQLNumResultCols", rc);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return 0;
  DBX_TRACE(7, "msu0450", "Number of columns: <%d>\n", count);
  return std::max<int>(count, 0);
}

int column_data_copy(dbx* d, column_data* col, row_data* entry, char* row_buffer) {
  char* area = row_buffer + col->offset;
  entry->value = area;
  entry->length = 0;
  entry->isNull = 0;
  DBX_TRACE(8, "msu0130", "Column number: <%d>\n", col->colNum);
  DBX_TRACE(8, "msu0135", "Column name <%s>\n", col->name);
  DBX_TRACE(8, "msu0140", "Column type: <%s>/<%d>\n", col->typeName, col->sqlType);

  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(d->hstmt, static_cast<SQLUSMALLINT>(col->colNum), col->cType, area,
                            col->bufLen, &indicator);
  check_odbc_return_stmt(d->hstmt, "SQLGetData", rc);
  if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE || rc == SQL_NO_DATA ||
      indicator == SQL_NULL_DATA) {
    if (indicator == SQL_NULL_DATA && rc != SQL_ERROR) {
      col->nullInd = -1;
      entry->isNull = 1;
    }
    memset(area, 0, col->bufLen);
    return 0;
  }
  bool wide = col->sqlType == SQL_WCHAR || col->sqlType == SQL_WVARCHAR ||
              col->sqlType == SQL_WLONGVARCHAR;
  // What the driver can have written before its terminator.
  SQLLEN held = wide ? ((col->bufLen - 2) & ~1) : col->bufLen - 1;
  SQLLEN length = indicator;
  if (length == SQL_NO_TOTAL || length > held || length < 0) {
    // SQL_NO_TOTAL: the driver does not know the length; a longer value was cut by it.
    DBX_TRACE(6, "msu0555", "Value of column <%s> cut from %ld to %ld bytes\n", col->name,
              static_cast<long>(length), static_cast<long>(held));
    // The driver's terminator tells what it wrote.
    length = 0;
    if (wide) {
      while (length < held && (area[length] != 0 || area[length + 1] != 0)) length += 2;
    } else {
      length = static_cast<SQLLEN>(strnlen(area, held));
    }
  }
  entry->length = static_cast<int32_t>(length);

  if (wide) {
    // Areas follow each other without alignment: copy the units out byte by byte.
    size_t count = static_cast<size_t>(length) / 2;
    if (wide_scratch.size() < count + 1) wide_scratch.resize(count + 1);
    if (count > 0) memcpy(wide_scratch.data(), area, count * sizeof(SQLWCHAR));
    // A value cut by the driver can end in the first half of a surrogate pair.
    if (count > 0 && wide_scratch[count - 1] >= 0xD800 && wide_scratch[count - 1] < 0xDC00) {
      --count;
    }
    // Three UTF-8 bytes at most for each UTF-16 unit (a pair of units makes four).
    char* utf8 = text_room(count * 3 + 1);
    int n = count == 0 ? 0
                       : LCL2_TranslateString(LCL2_CP_UTF8, utf8, static_cast<int>(count * 3),
                                              LCL2_CP_UTF16,
                                              reinterpret_cast<const char*>(wide_scratch.data()),
                                              static_cast<int>(count * 2), nullptr,
                                              LCL2_OPT_SUBSTITUTE, nullptr);
    if (debug_on(8)) {
      WRITE_LOG_AT("T", "msu0150", "Unicode data for column <%s>\n", col->name);
      hex_dump("msu0150", wide_scratch.data(), static_cast<int>(count * 2));
      WRITE_LOG_AT("T", "msu0155", "UTF-8 data for column <%s>\n", col->name);
      hex_dump("msu0155", utf8, std::max(n, 0));
    }
    entry->length = place_text(col, area, utf8, static_cast<size_t>(std::max(n, 0)));
  } else if (col->sqlType == SQL_CHAR || col->sqlType == SQL_VARCHAR ||
             col->sqlType == SQL_LONGVARCHAR) {
    if (length > 0) {
      size_t room = static_cast<size_t>(length) * 3;
      char* utf8 = text_room(room + 1);
      if (debug_on(8)) trace_code_page_data(col, area, length);
      int count = local_to_utf8(utf8, static_cast<int>(room), area, static_cast<int>(length),
                                LCL2_OPT_SUBSTITUTE);
      if (count < 1) {
        WRITE_LOG_AT("T", "msu0540", "UTF-8 conversion failed; bytes copied: <%d>\n", count);
        area[length] = '\0';
      } else {
        if (debug_on(8)) {
          WRITE_LOG_AT("T", "msu0545", "Converted UTF-8 data for column <%s>\n", col->name);
          hex_dump("msu0550", utf8, count);
        }
        entry->length = place_text(col, area, utf8, static_cast<size_t>(count));
      }
    }
  }
  DBX_TRACE(8, "msu0160", "Column number: <%d>\n", col->colNum);
  DBX_TRACE(8, "msu0165", "Column value: <%.*s>\n", static_cast<int>(entry->length), area);
  DBX_TRACE(8, "msu0180", "Actual value length: <%d>\n", entry->length);
  DBX_TRACE(8, "msu0170", "Max value length: <%d>\n", col->octetLen);
  DBX_TRACE(8, "msu0175", "Max display length: <%d>\n", col->printSize);
  if (col->convOpt == CD_OPT_CONVERT_CHAR_RJ) {
    DBX_TRACE(8, "msu0190", "CD_opt_convert_char_rj\n");
    int32_t width = std::min(col->printSize, col->bufLen - 1);
    int32_t n = std::min(entry->length, width);
    if (n < width) {
      memmove(area + (width - n), area, n);
      memset(area, ' ', width - n);
    }
    area[width] = '\0';
    entry->length = width;
  } else {
    DBX_TRACE(8, "msu0195", "No conversion\n");
    area[std::min(entry->length, col->bufLen - 1)] = '\0';
  }
  if (debug_on(8)) {
    WRITE_LOG_AT("T", "msu0205", "Column data for column <%s>\n", col->name);
    WRITE_LOG_AT("T", "msu0210", "Updated row value length: <%d>\n", entry->length);
    hex_dump("msu0210", area, entry->length);
  }
  return entry->length;
}

bool db_data_add_row(db_data* data, row_data* row) {
  if (data == nullptr || data->maxNumRows >= DB_MAX_RESULT_ROWS) return false;
  std::vector<row_data*>& index = store_of(data)->index;
  index.resize(static_cast<size_t>(data->maxNumRows));
  index.push_back(row);
  data->rows = index.data();
  data->maxNumRows++;
  data->rowsUsed = data->maxNumRows;
  return true;
}

row_data* row_data_copy(dbx* d) {
  db_data* data = d->current;
  DBX_ENTER("row_data_copy");
  if (data == nullptr || data->maxNumRows >= DB_MAX_RESULT_ROWS) return nullptr;
  // The row's entries and then its buffer, carved from the record's blocks, which hand out
  // zeros: each value is read and converted in place in its area.
  size_t entries = (sizeof(row_data) * data->colcount + kStoreAlign - 1) & ~(kStoreAlign - 1);
  char* block = dbaccess::store_row(data, entries + std::max<size_t>(data->maxRowSize, 1));
  if (block == nullptr) return nullptr;
  auto* row = reinterpret_cast<row_data*>(block);
  char* buffer = block + entries;
  db_data_add_row(data, row);
  data->inUse = 1;
  for (int c = 0; c < data->colcount; ++c) {
    row[c].colNum = static_cast<int16_t>(c + 1);
    row[c].value = buffer + data->Acoldata[c].offset;
    column_data_copy(d, &data->Acoldata[c], &row[c], buffer);
  }
  if (debug_on(6)) {
    WRITE_LOG_AT("T", "msu0125", "Dump of our formatted database row %d\n", data->maxNumRows);
    hex_dump("msu0125", buffer, data->maxRowSize);
  }
  return row;
}

int fetch_data(dbx* d) {
  DBX_ENTER("fetch_data");
  db_data* data = d->current;
  if (data == nullptr || data->colcount <= 0 || data->Acoldata == nullptr) {
    write_log('W', "msu0350", "No columns in result set\n");
    return 1;
  }
  if (data->Acoldata[0].dataClass == 0) {
    for (int c = 1; c <= data->colcount; ++c) {
      if (column_info_copy(d, c) != 0) return 2;
    }
  }
  data->incomplete = 0;
  bool abnormal = false;
  // A row the driver could not deliver is missing from the result even when later fetches
  // succeed or the result then ends: the result is a failure, never a whole one.
  bool lost_row = false;
  int rows = 0;
  int errors = 0;
  for (;;) {
    SQLRETURN rc = SQLFetch(d->hstmt);
    check_odbc_return_stmt(d->hstmt, "SQLFetch", rc);
    if (rc == SQL_NO_DATA) break;
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      errors = 0;
      ++rows;
      if (row_data_copy(d) == nullptr) {
        // A result longer than a record holds fails as a whole: the bound is said, not only
        // the failure, for a caller that wonders why its list is empty or short.
        if (data->maxNumRows >= DB_MAX_RESULT_ROWS)
          write_log('E', "msu0362", "More than %d rows in the result; the first %d are read\n",
                    DB_MAX_RESULT_ROWS, DB_MAX_RESULT_ROWS);
        abnormal = true;
        break;
      }
    } else if (rc == SQL_STILL_EXECUTING) {
      sleep(1);
    } else if (rc == SQL_ERROR) {
      // The server's words of an error that followed rows are what the statement answered.
      save_diag_rec(SQL_HANDLE_STMT, d->hstmt, d);
      write_log('E', "msu0355", "SQLFetch error on row <%d>\n", rows);
      lost_row = true;
      if (dbaccess::link_failure(SQL_HANDLE_STMT, d->hstmt) || ++errors >= kMaxFetchErrors) {
        abnormal = true;
        break;
      }
    } else {
      abnormal = true;
      break;
    }
  }
  DBX_TRACE(8, "msu0360", "Row count: %d\n", rows);
  if (abnormal || lost_row) {
    data->incomplete = 1;
    write_log('E', "msu0365", "Failure in fetch_data()\n");
    return 3;
  }
  return 0;
}

namespace dbaccess::detail {
bool failed_after_set(SQLRETURN more, const std::vector<int>& classes) {
  if (more == SQL_ERROR) return true;
  // Where the driver gives no class, its return code is its verdict: SQL_SUCCESS_WITH_INFO
  // carries information, an error comes as SQL_ERROR.
  return more == SQL_SUCCESS_WITH_INFO &&
         std::any_of(classes.begin(), classes.end(), [](int c) { return c > 10; });
}
}  // namespace dbaccess::detail

int process_row_results(dbx* d, db_data* previous, const char* sql) {
  if (d == nullptr) return 1;
  DBX_ENTER("process_row_results");
  DBX_PARM("previous=%p\n", static_cast<void*>(previous));
  DBX_PARM("sql=<%s>\n", sql != nullptr ? sql : "");
  d->current = previous;
  int set_number = 1;
  db_data* p = previous;
  db_data* first = nullptr;
  int result = 0;
  int sum = 0;
  for (int pass = 1;; ++pass) {
    DBX_TRACE(8, "msu0285", "--------------------------------------------------\n");
    DBX_TRACE(8, "msu0325", "Starting row set <%d>.\n", pass);
    int count = d->hstmt != nullptr ? num_columns(d) : 0;
    sum += count;
    if (count > 0) {
      p = db_data_init(d, p, set_number++);
      if (p == nullptr || column_data_init(p, count) == nullptr) {
        write_log('E', "msu0330", "Initialization of COLUMN_DATA array failed\n");
        result = 3;
        break;
      }
      p->inUse = 1;
      if (first == nullptr) first = p;
      int rc = fetch_data(d);
      if (rc != 0) {
        DBX_TRACE(8, "msu0335", "Fetch data failed. (%d)\n", rc);
        result = rc;
      }
      DBX_TRACE(8, "msu0340", "db_data->maxNumRows: %d\n", p->maxNumRows);
    }
    if (d->hstmt == nullptr) break;
    SQLRETURN more = SQLMoreResults(d->hstmt);
    check_odbc_return_stmt(d->hstmt, "SQLMoreResults", more);
    // The statement's error after its rows (chosen as a deadlock victim, a lock time-out, an
    // overflow, a cancel) ends its results: what was read before it is not the whole answer.
    if (result == 0 &&
        dbaccess::detail::failed_after_set(
            more, more == SQL_SUCCESS_WITH_INFO
                      ? dbaccess::message_classes(SQL_HANDLE_STMT, d->hstmt)
                      : std::vector<int>{})) {
      save_diag_rec(SQL_HANDLE_STMT, d->hstmt, d);
      write_log('E', "msu0366", "Error after result set <%d> of SQL:%s\n", pass,
                sql != nullptr ? sql : "");
      result = 3;
    }
    if (result != 0 || (more != SQL_SUCCESS && more != SQL_SUCCESS_WITH_INFO)) break;
  }
  // Results left unread after a failure would make the next statement on the handle fail.
  if (result != 0 && d->hstmt != nullptr) SQLFreeStmt(d->hstmt, SQL_CLOSE);
  if (sum == 0) {
    if (debug_on(1)) write_log('E', "msu0345", "No columns returned for SQL:%s\n", sql ? sql : "");
    return result != 0 ? result : 1;
  }
  if (first != nullptr) d->current = first;
  return result;
}
