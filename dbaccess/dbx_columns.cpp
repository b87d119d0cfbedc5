// Result-set records and their column descriptions: how each SQL type is read, how wide its
// area in the row buffer is, and the records' chain in the handle set.
#include <algorithm>
#include <cstring>

#include "dbx_internal.h"
#include "jsvutil.h"

namespace {

// Where a column's storage comes from.
enum class Basis { Octet, ColumnSize, Fixed, Timestamp };

struct TypeRule {
  int code;
  const char* keyword;
  int dataClass;
  int16_t cType;
  int16_t convOpt;
  Basis basis;
  int factor;     // storage = factor x basis (Fixed: the storage itself)
  int capFrom;    // a basis at or above this ...
  int cap;        // ... gives this storage (0: no cap)
  int sign;       // one more for the sign
  int16_t typeCode;
};

// Storage used when a driver reports a size of 0 or less: the long types' caps.
constexpr int kTextCap = 12000;
constexpr int kBinaryCap = 8000;
constexpr int kNumberUnknown = 40;
// Approximate numbers as the drivers print them at full precision: 17 significant digits,
// sign, point and a three-digit exponent ("-1.7976931348623157e+308"). Any less cuts a value
// into a different number.
constexpr int kFloatText = 24;

constexpr TypeRule kRules[] = {
    {SQL_CHAR, "SQL_CHAR", 1, SQL_C_CHAR, CD_OPT_NONE, Basis::Octet, 3, 0, 0, 0, 0},
    {SQL_VARCHAR, "SQL_VARCHAR", 1, SQL_C_CHAR, CD_OPT_NONE, Basis::Octet, 3, 0, 0, 0, 0},
    {SQL_LONGVARCHAR, "SQL_LONGVARCHAR", 1, SQL_C_CHAR, CD_OPT_NONE, Basis::Octet, 3, 4000,
     kTextCap, 0, 0},
    {SQL_WCHAR, "SQL_WCHAR", 1, SQL_C_WCHAR, CD_OPT_NONE, Basis::ColumnSize, 3, 0, 0, 0, 0},
    {SQL_WVARCHAR, "SQL_WVARCHAR", 1, SQL_C_WCHAR, CD_OPT_NONE, Basis::ColumnSize, 3, 0, 0, 0, 0},
    {SQL_WLONGVARCHAR, "SQL_WLONGVARCHAR", 1, SQL_C_WCHAR, CD_OPT_NONE, Basis::ColumnSize, 3, 4000,
     kTextCap, 0, 0},
    {SQL_NUMERIC, "SQL_NUMERIC", 2, SQL_C_CHAR, CD_OPT_CONVERT_CHAR_RJ, Basis::ColumnSize, 1, 0,
     0, 1, 0},
    {SQL_DECIMAL, "SQL_DECIMAL", 2, SQL_C_CHAR, CD_OPT_CONVERT_CHAR_RJ, Basis::ColumnSize, 1, 0,
     0, 1, 0},
    {SQL_INTEGER, "SQL_INTEGER", 2, SQL_C_CHAR, CD_OPT_CONVERT_CHAR_RJ, Basis::ColumnSize, 1, 0,
     0, 1, 56},
    {SQL_SMALLINT, "SQL_SMALLINT", 2, SQL_C_CHAR, CD_OPT_CONVERT_CHAR_RJ, Basis::ColumnSize, 1, 0,
     0, 1, 52},
    {SQL_BIGINT, "SQL_BIGINT", 2, SQL_C_CHAR, CD_OPT_CONVERT_CHAR_RJ, Basis::ColumnSize, 1, 0, 0,
     1, 0},
    {SQL_FLOAT, "SQL_FLOAT", 2, SQL_C_CHAR, CD_OPT_CONVERT_CHAR_RJ, Basis::Fixed, kFloatText, 0, 0,
     0, 0},
    {SQL_REAL, "SQL_REAL", 2, SQL_C_CHAR, CD_OPT_CONVERT_CHAR_RJ, Basis::Fixed, kFloatText, 0, 0,
     0, 0},
    {SQL_DOUBLE, "SQL_DOUBLE", 2, SQL_C_CHAR, CD_OPT_CONVERT_CHAR_RJ, Basis::Fixed, kFloatText, 0,
     0, 0, 0},
    {SQL_TYPE_TIMESTAMP, "SQL_TYPE_TIMESTAMP", 2, SQL_C_CHAR, CD_OPT_CONVERT_CHAR_RJ,
     Basis::Timestamp, 1, 0, 0, 0, 0},
    {SQL_GUID, "SQL_UNIQUEID", 2, SQL_C_CHAR, CD_OPT_CONVERT_CHAR_RJ, Basis::ColumnSize, 1, 0, 0,
     0, 0},
    {SQL_BIT, "SQL_BIT", 2, SQL_C_CHAR, CD_OPT_CONVERT_CHAR_RJ, Basis::ColumnSize, 1, 0, 0, 0, 0},
    {SQL_TINYINT, "SQL_TINYINT", 2, SQL_C_CHAR, CD_OPT_CONVERT_CHAR_RJ, Basis::ColumnSize, 1, 0,
     0, 0, 48},
    {-150, "SQL_VARIANT", 2, SQL_C_CHAR, CD_OPT_NONE, Basis::Octet, 2, 0, 0, 0, 0},
    {SQL_VARBINARY, "SQL_VARBINARY", 2, SQL_C_CHAR, CD_OPT_NONE, Basis::Octet, 2, 0, 0, 0, 0},
    {SQL_BINARY, "SQL_BINARY", 2, SQL_C_CHAR, CD_OPT_NONE, Basis::Octet, 2, 0, 0, 0, 0},
    {SQL_LONGVARBINARY, "SQL_LONGVARBINARY", 2, SQL_C_CHAR, CD_OPT_NONE, Basis::Octet, 2, 4000,
     kBinaryCap, 0, 0},
};

constexpr TypeRule kUnknown = {0, nullptr, 1, SQL_C_CHAR, CD_OPT_NONE, Basis::Octet, 1, 0, 0, 0, 0};

const TypeRule& rule_of(int code) {
  for (const TypeRule& r : kRules) {
    if (r.code == code) return r;
  }
  return kUnknown;
}

// Storage of a column by its rule; a size of 0 or less is unknown and gets the long cap.
long long storage_of(const TypeRule& r, long long column_size, long long octet_len, int digits) {
  bool binary = r.dataClass == 2 && r.basis == Basis::Octet;
  // A type without a rule is read as text: its octet length is the size of the driver's
  // binary form (6 for a date), while the text needs the column's display size, so the
  // larger of the two keeps "2026-12-14" whole.
  if (&r == &kUnknown && column_size > octet_len) octet_len = column_size;
  // Exact numbers with a scale print a decimal point that their precision does not count:
  // without room for it -123.45 in a decimal(5,2) would come back as -123.4.
  if ((r.code == SQL_NUMERIC || r.code == SQL_DECIMAL) && digits > 0 && column_size > 0)
    ++column_size;
  switch (r.basis) {
    case Basis::Fixed:
      return r.factor;
    case Basis::Timestamp:
      if (column_size <= 0) return 19;
      return column_size < 23 ? 19 : column_size;
    case Basis::ColumnSize:
    case Basis::Octet: {
      long long basis = r.basis == Basis::Octet ? octet_len : column_size;
      if (basis <= 0) {
        if (r.dataClass == 1) return kTextCap;
        return binary ? kBinaryCap : kNumberUnknown;
      }
      if (r.cap > 0 && basis >= r.capFrom) return r.cap;
      return r.factor * basis;
    }
  }
  return 0;
}

// A numeric attribute of column c of the statement; false when the driver gives none.
bool numeric_attribute(dbx* d, int c, SQLUSMALLINT field, SQLLEN* value) {
  *value = 0;
  SQLRETURN rc = SQLColAttributeW(d->hstmt, static_cast<SQLUSMALLINT>(c), field, nullptr, 0,
                                  nullptr, value);
  check_odbc_return_stmt(d->hstmt, "SQLColAttribute", rc);
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The column's SQL type as SQLDescribeCol gives it. The descriptor's type is asked first: it
// costs no catalogue query where the concise type can (the PostgreSQL driver), a driver whose
// concise type is wrong gets it right (the SQLite driver gives C types there), and it differs
// from the concise type only for dates, times and intervals, which it names as a family
// (SQL_DATETIME, SQL_INTERVAL): for those the concise type names the member.
bool column_type(dbx* d, int c, SQLSMALLINT* type) {
  SQLLEN value = 0;
  if (!numeric_attribute(d, c, SQL_DESC_TYPE, &value)) return false;
  if ((value == SQL_DATETIME || value == SQL_INTERVAL) &&
      !numeric_attribute(d, c, SQL_DESC_CONCISE_TYPE, &value)) {
    return false;
  }
  *type = static_cast<SQLSMALLINT>(value);
  return true;
}

// Copies a UTF-8 name cut to at most max bytes without splitting a character.
void copy_name(char* out, const std::string& name, size_t max) {
  size_t n = std::min(name.size(), max);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  memcpy(out, name.data(), n);
  out[n] = '\0';
}

}  // namespace

namespace dbaccess::detail {

ColumnSizes column_sizes(int sql_type, long long column_size, long long octet_len, int digits) {
  const TypeRule& rule = rule_of(sql_type);
  long long storage = storage_of(rule, column_size, octet_len, digits);
  int wide = rule.cType == SQL_C_WCHAR ? 1 : 0;
  return {storage + rule.sign, storage + rule.sign + wide + 1, rule.dataClass, rule.convOpt};
}

}  // namespace dbaccess::detail

db_data* db_data_init(dbx* d, db_data* start, int set_number) {
  DBX_ENTER("db_data_init");
  DBX_PARM("set_number=%d\n", set_number);
  db_data* found = nullptr;
  if (start != nullptr || d == nullptr) {
    for (db_data* r = start; r != nullptr; r = r->nextSet) {
      if (!r->inUse || r->resSetNum == set_number) {
        found = r;
        break;
      }
    }
  }
  if (found == nullptr) {
    found = static_cast<db_data*>(mem_alloc(sizeof(db_data), __FILE__, __LINE__,
                                            "sizeof(db_data)"));
    if (found == nullptr) return nullptr;
    memset(found, 0, sizeof *found);
    found->owner = d;
    if (start != nullptr) {
      db_data* last = start;
      while (last->nextSet != nullptr) last = last->nextSet;
      last->nextSet = found;
    } else if (d != nullptr) {
      db_data** link = &d->dbList;
      while (*link != nullptr) link = &(*link)->next;
      *link = found;
    }
  }
  found->resSetNum = static_cast<int16_t>(set_number);
  if (d != nullptr) d->current = found;
  return found;
}

column_data* column_data_init(db_data* data, int count) {
  DBX_ENTER("column_data_init");
  if (data == nullptr || count <= 0) return nullptr;
  DBX_TRACE(7, "msu0115", "Column count: %d\n", count);
  if (data->Acoldata != nullptr) return data->Acoldata;
  count = std::min(count, 32767);
  auto* cols = static_cast<column_data*>(
      mem_alloc(sizeof(column_data) * count, __FILE__, __LINE__, "sizeof(column_data) * count"));
  if (cols == nullptr) return nullptr;
  memset(cols, 0, sizeof(column_data) * count);
  for (int i = 0; i < count; ++i) cols[i].colNum = static_cast<int16_t>(i + 1);
  data->Acoldata = cols;
  data->colcount = static_cast<int16_t>(count);
  return cols;
}

int column_info_copy(dbx* d, int c) {
  DBX_ENTER("column_info_copy");
  DBX_PARM("column=%d\n", c);
  db_data* data = d->current;
  if (data == nullptr || c < 1 || c > data->colcount) return 1;
  column_data* col = &data->Acoldata[c - 1];

  SQLWCHAR name[65] = {};
  SQLSMALLINT name_len = 0, digits = 0;
  SQLULEN column_size = 0;
  // Neither the type nor the nullability is asked of SQLDescribeCol: asked for either, a driver
  // may look the statement's tables up in the server's catalogue first, one more query (the
  // PostgreSQL driver does), and the nullability goes unused.
  SQLRETURN rc = SQLDescribeColW(d->hstmt, static_cast<SQLUSMALLINT>(c), name, 65, &name_len,
                                 nullptr, &column_size, &digits, nullptr);
  check_odbc_return_stmt(d->hstmt, "SQLDescribeCol", rc);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    write_log('E', "msu0215", "SQLDescribeCol() failed\n");
    return 1;
  }
  SQLSMALLINT type = 0;
  if (!column_type(d, c, &type)) {
    write_log('E', "msu0245", "SQLColAttribute() failed\n");
    return 1;
  }
  std::string utf8 = dbaccess::from_wide(name, dbaccess::wide_length(name, 64));
  const TypeRule& rule = rule_of(type);
  if (rule.keyword != nullptr) {
    snprintf(col->typeName, sizeof col->typeName, "%s", rule.keyword);
  } else {
    snprintf(col->typeName, sizeof col->typeName, "Unrecognized SQL Type: <%d>", type);
    DBX_TRACE(7, "msu0260", "Using default processing for unknown data type\n");
  }
  // Sizes beyond what a 32-bit field holds are as good as unknown.
  long long size = column_size > 0x7fffffffULL ? 0 : static_cast<long long>(column_size);
  DBX_TRACE(7, "msu0220", "Column name: <%s>\n", utf8.c_str());
  DBX_TRACE(7, "msu0225", "Column data type (keyword): <%s>\n", col->typeName);
  DBX_TRACE(7, "msu0230", "Column data type (decimal): <%d>\n", type);
  DBX_TRACE(7, "msu0235", "Column size (char): <%d>\n", static_cast<int>(size));
  DBX_TRACE(7, "msu0240", "Column decimal digits: <%d>\n", digits);

  SQLLEN octet = 0;
  if (!numeric_attribute(d, c, SQL_DESC_OCTET_LENGTH, &octet)) {
    write_log('E', "msu0245", "SQLColAttribute() failed\n");
    return 1;
  }
  long long octet_len = octet > 0x7fffffff ? 0 : static_cast<long long>(octet);
  DBX_TRACE(7, "msu0250", "Column size (bytes): <%d>\n", static_cast<int>(octet_len));
  DBX_TRACE(7, "msu0255", "Maximum column size: <%d>\n", static_cast<int>(size));

  long long storage = storage_of(rule, size, octet_len, digits);
  int wide = rule.cType == SQL_C_WCHAR ? 1 : 0;
  long long buf_len = storage + rule.sign + wide + 1;
  long long offset = c == 1 ? 0 : data->maxRowSize;
  if (offset + buf_len > DB_MAX_ROW_SIZE) {
    // The areas' offsets are 16-bit: a wider row would wrap onto the columns before it.
    write_log('E', "msu0276",
              "Result row of %lld bytes exceeds %d bytes at column <%d> (%s); result set refused\n",
              offset + buf_len, DB_MAX_ROW_SIZE, c, utf8.c_str());
    return 1;
  }
  col->offset = static_cast<uint16_t>(offset);
  if (utf8.empty()) {
    snprintf(col->name, sizeof col->name, "(no column name - %d)", c);
  } else {
    copy_name(col->name, utf8, COLUMN_NAME_MAX);
  }
  col->sqlType = type;
  col->dataClass = rule.dataClass;
  col->cType = rule.cType;
  col->convOpt = rule.convOpt;
  col->typeCode = rule.typeCode;
  col->octetLen = static_cast<int32_t>(octet_len);
  col->printSize = static_cast<int32_t>(storage + rule.sign);
  col->bufLen = static_cast<int32_t>(buf_len);
  col->nullInd = 0;
  data->maxRowSize = static_cast<uint16_t>(offset + buf_len);
  DBX_TRACE(7, "msu0265", "Column print size: <%d>\n", col->printSize);
  DBX_TRACE(7, "msu0270", "Row storage allocation: <%d>\n", col->bufLen);
  DBX_TRACE(7, "msu0275", "Max row size: <%d>\n", data->maxRowSize);
  return 0;
}

namespace dbaccess {

void free_record_rows(db_data* data) {
  for (int i = 0; data->rows != nullptr && i < data->maxNumRows; ++i) {
    row_data* row = data->rows[i];
    if (row == nullptr) continue;
    // The layer's rows go with their store; a row that a caller put in is its own.
    if (!store_holds(data, row)) {
      if (data->colcount > 0) mem_free(row[0].value, __FILE__, __LINE__, "row buffer");
      mem_free(row, __FILE__, __LINE__, "row_data");
    }
    data->rows[i] = nullptr;
  }
  free_row_store(data);  // the layer's index of the rows with them
  data->rows = nullptr;
  data->maxNumRows = 0;
  data->rowsUsed = 0;
  data->inUse = 0;
  data->incomplete = 0;
}

}  // namespace dbaccess

namespace {

void unlink_record(dbx* d, db_data* rec) {
  if (d == nullptr) return;
  for (db_data** link = &d->dbList; *link != nullptr; link = &(*link)->next) {
    if (*link == rec) {
      *link = rec->next;
      break;
    }
  }
  if (d->current == rec) d->current = nullptr;
}

void free_sets(dbx* d, char option) {
  db_data* rec = d->current;
  if (rec != nullptr && (option == 'a' || option == 'x' || option == 'y')) {
    // The sets from rec on go; a set before them must not keep pointing at them.
    for (db_data* head = d->dbList; head != nullptr; head = head->next) {
      for (db_data* s = head; s != nullptr; s = s->nextSet) {
        if (s->nextSet == rec) s->nextSet = nullptr;
      }
    }
  }
  while (rec != nullptr) {
    db_data* following = rec->nextSet;
    dbaccess::free_record_rows(rec);
    if (option == 'c' || option == 'a' || option == 'x' || option == 'y') {
      mem_free(rec->Acoldata, __FILE__, __LINE__, "Acoldata");
      rec->Acoldata = nullptr;
      rec->colcount = 0;
      rec->maxRowSize = 0;
    }
    if (option == 'a' || option == 'x' || option == 'y') {
      unlink_record(d, rec);
      mem_free(rec, __FILE__, __LINE__, "db_data");
    }
    rec = following;
  }
}

}  // namespace

dbx* freeDBresults(dbx** pd, char option) {
  if (pd == nullptr || *pd == nullptr) return nullptr;
  DBX_ENTER("freeDBresults");
  dbx* d = *pd;
  DBX_PARM("option=%c\n", option);
  option = static_cast<char>(tolower(static_cast<unsigned char>(option)));
  if (d->current == nullptr) {
    DBX_TRACE(7, "msu0455", "freeDBresults() no db_data pointer in dbx\n");
  }
  free_sets(d, option);
  if (option == 'x' || option == 'y') {
    while (d->dbList != nullptr) {
      d->current = d->dbList;
      free_sets(d, 'y');
    }
  }
  if (option == 'x') {
    // A caller that skipped clean_up_dbx would otherwise leak the driver's handles.
    clean_up_dbx(d, 0);
    if (d->dist != nullptr && d->dist->connection == d) d->dist->connection = nullptr;
    mem_free(d, __FILE__, __LINE__, "dbx");
    *pd = nullptr;
    return nullptr;
  }
  return d;
}
