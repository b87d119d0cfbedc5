// Writing results into the output file: the result-set layouts of the access layer, the space
// line of the space request, and finding a column by name.
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "jmbstr.h"
#include "jmbutil.h"
#include "sqlreq.h"

namespace sqlreq {

std::string cell(const db_data* data, int r, int c) {
  if (data == nullptr || r < 0 || r >= data->maxNumRows || c < 0 || c >= data->colcount)
    return "";
  const row_data* row = data->rows[r];
  if (row == nullptr || row[c].value == nullptr || row[c].length <= 0) return "";
  return std::string(row[c].value, strnlen(row[c].value, static_cast<size_t>(row[c].length)));
}

int getColOffset(db_data* data, const char* name) {
  if (name == nullptr) {
    WRITE_LOG_AT("wl", "mss0705", "No 'name' (null) column in result set");
    return -1;
  }
  if (data != nullptr && data->Acoldata != nullptr) {
    for (int i = 0; i < data->colcount; ++i)
      if (str_casecmp(data->Acoldata[i].name, name) == 0) return i;
  }
  WRITE_LOG_AT("wl", "mss0705", "No '%s' column in result set", name);
  return -1;
}

namespace {

int64_t leading_integer(const std::string& text) { return strtoll(text.c_str(), nullptr, 10); }

std::string trimmed(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

}  // namespace

int format_space_line(int64_t free_kb, int64_t data_kb, int64_t index_kb, db_data* log_space) {
  RequestState& s = state();
  db_data* set1 = s.connection != nullptr ? s.connection->current : nullptr;
  if (set1 == nullptr || set1->rowsUsed == 0) {
    WRITE_LOG_AT("e", "mss1505", "No output data");
    return 1;
  }
  if (set1->rows[0] == nullptr) {
    WRITE_LOG_AT("e", "mss1510", "No row in result set #1");
    return 1;
  }
  if (set1->colcount < 4) {
    WRITE_LOG_AT("e", "mss1512", "Not enough columns in result set #1");
    return 1;
  }
  db_data* set2 = set1->nextSet;
  if (set2 == nullptr) {
    WRITE_LOG_AT("e", "mss1515", "Set #2 not found");
    return 1;
  }
  std::string name = cell(set1, 0, 0);
  int16_t number = static_cast<int16_t>(atoi(cell(set1, 0, 3).c_str()));
  // Totals in bytes of databases past 2 GB do not fit 32 bits.
  int64_t data_total = 0;
  int64_t log_total = 0;
  int16_t flag = 0;
  for (int r = 0; r < set2->maxNumRows; ++r) {
    if (set2->rows[r] == nullptr) continue;
    flag = 1;
    std::string kind = cell(set2, r, 2);
    int64_t value = leading_integer(cell(set2, r, 1));
    if (kind.find("data") != std::string::npos) data_total += value;
    if (kind.find("log") != std::string::npos) log_total += value;
  }
  data_total *= 1024;
  log_total *= 1024;
  int64_t log_free = free_kb;
  int64_t data_free = free_kb;
  if (log_space != nullptr) {
    for (int r = 0; r < log_space->maxNumRows; ++r) {
      if (log_space->rows[r] == nullptr || cell(log_space, r, 0) != name) continue;
      if (atoi(trimmed(cell(log_space, r, 3)).c_str()) == 0) {
        double used = atof(trimmed(cell(log_space, r, 2)).c_str());
        log_free = static_cast<int64_t>(std::trunc(static_cast<double>(log_total) *
                                                   (1 - used / 100)));
        data_free = data_total - (data_kb + index_kb);
      }
      break;
    }
  }
  fprintf(s.out, "%s %d %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %hi\n", name.c_str(),
          number, log_total, data_total, log_free, data_free, flag);
  return 0;
}

int formatResults(int type) {
  RequestState& s = state();
  if (s.connection != nullptr) s.connection->current = s.connection->dbList;
  switch (type) {
    case 1:
      return format_space_line(0, 0, 0, nullptr) == 0 ? 0 : 1;
    case 2:
    case 3:
    case 4:
      return formatDBresults(s.connection, type, s.out);
    default:
      WRITE_LOG_AT("e", "mss1105", "formatResults() Invalid format type %d", type);
      return 1;
  }
}

}  // namespace sqlreq
