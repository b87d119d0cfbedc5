// Fixture performance data made of the built-in table's SQL Server objects, for the tests of
// the counter getters and commands: every counter row of an object is a counter of it, with a
// value that tells row and instance apart.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "jmbntreg.h"

namespace ntreg_test {

struct BuiltinObject {
  BuiltinObject(std::u16string object, std::vector<std::string> names = {},
                bool with_instances = true)
      : part(std::move(object)), instances(std::move(names)), has_instances(with_instances) {}

  std::u16string part;                   // the default object part, e.g. u"SQLSRVR_LCKS"
  std::vector<std::string> instances;    // the instances' names, in block order
  bool has_instances = true;             // false: an object without instances
  std::vector<std::u16string> left_out;  // counter parts the object does not have
  // Every value this text when given; else the value of built-in row r in instance i is
  // r * 10 + i ("530" for row 53 of the first instance).
  std::string value;
  // A counter part's value in every instance, over the two above.
  std::vector<std::pair<std::u16string, std::string>> values;
  DWORD type = 0x10410500;  // PERF_COUNTER_BULK_COUNT
  int size = 8;
};

// The fixture text of the objects and of both services' ranges, for the default instance or,
// with a server id, for the named instance ("MSSQL$id:" and "SQLAgent$id:" titles).
std::string builtin_fixture(const std::vector<BuiltinObject>& objects,
                            const std::string& server = "");
// The title index that such a fixture gives a built-in row.
DWORD builtin_index(int row);
// The built-in row of a key (an object's ends with its backslash); -1 when there is none.
int builtin_row(const std::u16string& key);

// Every object the getters read: the five without instances; locks "_Total", "Page", "Key";
// databases "_Total", "master", "tempdb"; mirroring "_total", "sales", "hr"; workload groups
// "internal", "default"; pools "_Total", "default"; jobs "Others", "_total", "_Total".
std::vector<BuiltinObject> getter_objects();

// The values of built-in rows first .. last (in that order) in instance i, joined by TAB.
std::string row_values(int first, int last, int instance);

}  // namespace ntreg_test
