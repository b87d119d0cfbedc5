// The table that the sample benchmarks ask for, in BENCH1000 (1,000 rows, 240,232 bytes of
// answer) and BENCH100000 (100,000 rows): the row header, a name, a number and a UTF-8 text,
// shaped like the agent's rows.
#pragma once

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "jaf_bench_agent.h"

namespace jaf_sample_table {

inline const AttributeInfo kAttributes[] = {
    {"originnode", 0, 64, ATTR_CHARACTER}, {"sampleno", 64, 4, ATTR_INTEGER},
    {"rowno", 68, 4, ATTR_INTEGER},        {"timestamp", 72, 16, ATTR_CHARACTER},
    {"dbname", 88, 30, ATTR_CHARACTER},    {"pid", 120, 4, ATTR_INTEGER},
    {"status", 124, 12, ATTR_CHARACTER},   {"usqltext", 136, 256, ATTR_UTF8},
};
constexpr unsigned long kRowSize = 392;

// The rows of both tables, made once: BENCH1000 takes the first thousand.
inline const std::vector<std::string>& rows() {
  static const std::vector<std::string> r = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 100000; ++i) {
      std::string row(kRowSize, ' ');
      row.replace(0, 15, "SRV1:bench:MSS");
      int one = 1, no = i + 1, pid = 50 + i;
      memcpy(&row[64], &one, 4);
      memcpy(&row[68], &no, 4);
      row.replace(72, 16, "1261214053000000");
      std::string db = "database_" + std::to_string(i % 17);
      row.replace(88, db.size(), db);
      memcpy(&row[120], &pid, 4);
      row.replace(124, 8, "runnable");
      std::string text = "SELECT name, state_desc FROM sys.databases WHERE database_id = " +
                         std::to_string(i) + " -- r\xC3\xA9sum\xC3\xA9";
      row.replace(136, text.size(), text);
      out.push_back(row);
    }
    return out;
  }();
  return r;
}

inline void register_table(const char* name, size_t count) {
  TableManager::RegisterWithManager(new jaf_bench::ListedManager(
      name, {std::begin(kAttributes), std::end(kAttributes)}, kRowSize, 1, [count](avix& t) {
        for (size_t i = 0; i < count; ++i)
          if (t.CheckForException(rows()[i].data())) t.AddData(rows()[i].data(), 1);
      }));
}

inline int loader() {
  register_table("BENCH1000", 1000);
  register_table("BENCH100000", 100000);
  return 0;
}

}  // namespace jaf_sample_table
