// Result sets in memory and captured request calls for the request library's tests.
#include "sqlreq_test_support.h"

#include <cstdio>
#include <cstring>

#include "jmbutil.h"
#include "scratch.h"
#include "sqlreq.h"

namespace sqlreq_test {

MemorySet::MemorySet(const std::vector<std::string>& columns,
                     const std::vector<std::vector<std::string>>& rows)
    : data_(std::make_unique<db_data>()) {
  db_data* d = data_.get();
  *d = db_data{};
  columns_.resize(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    snprintf(columns_[c].name, sizeof columns_[c].name, "%s", columns[c].c_str());
    columns_[c].colNum = static_cast<int16_t>(c + 1);
  }
  d->Acoldata = columns_.data();
  d->colcount = static_cast<int16_t>(columns.size());
  rows_.resize(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      values_.push_back(rows[r][c]);
      std::string& v = values_.back();
      rows_[r].push_back(row_data{static_cast<int16_t>(c + 1), static_cast<int32_t>(v.size()),
                                  v.data(), 0});
    }
    row_index_.push_back(rows_[r].data());
  }
  d->rows = row_index_.data();
  d->maxNumRows = d->rowsUsed = static_cast<int32_t>(rows.size());
}

Call run_request(const std::string& text, const std::string& dir) {
  Call call;
  std::string out = dir + "/request.out";
  std::string log = dir + "/request.log";
  remove(out.c_str());
  FILE* messages = fopen(log.c_str(), "w");
  std::vector<char> parms(text.begin(), text.end());
  parms.push_back('\0');
  call.result = sqlreq::exec_request(parms.data(), out.c_str(), messages);
  use_message_stream(nullptr);
  fclose(messages);
  call.output = jmb_test::read_file(out);
  call.log = jmb_test::read_file(log);
  return call;
}

}  // namespace sqlreq_test
