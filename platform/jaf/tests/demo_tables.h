// Small tables for the framework's tests: a row layout given as data, rows made by a function,
// and a manager that registers the table. Seams for tests only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jaf.h"

namespace jaf_demo {

// DEMO's row: name (characters 16 @0), num (integer @16), uname (UTF-8 24 @20), label
// (characters 8 @44); bytes 52 to 55 belong to no attribute.
constexpr unsigned long kDemoRowSize = 56;
extern const AttributeInfo kDemoAttributes[4];

// One DEMO row; name and label blank padded, uname copied as bytes and blank padded.
std::string demo_row(const std::string& name, int num, const std::string& uname,
                     const std::string& label = "");

// The three DEMO rows: alpha 1 "ä", beta 2 (name ending in zero bytes), gamma 12 with 0xFF
// bytes in uname.
std::vector<std::string> demo_rows();

// CTRL's rows: text fields holding control characters (a zero byte, ESC, DEL, the C1 CSI,
// line ends and tabs) and a name with a comma and a quote.
std::vector<std::string> control_rows();

using RowSource = std::function<std::vector<std::string>()>;

class DemoTable : public avix {
 public:
  DemoTable(RequestDetail* request, ContextInfo* context, TableManager* manager, RowSource rows,
            bool throws);
  void TakeSample() override;
  int NumAttributes() override { return 4; }
  unsigned long GetAttributeInfo(AttributeInfo* info, int index) override;

 private:
  RowSource rows_;
  bool throws_;
};

class DemoManager : public TableManager {
 public:
  DemoManager(const char* table, RowSource rows, bool throws = false)
      : TableManager("JSV", table), rows_(std::move(rows)), throws_(throws) {}
  avix* CreateInstance(RequestDetail* request, ContextInfo* context) override {
    return new DemoTable(request, context, this, rows_, throws_);
  }

 private:
  RowSource rows_;
  bool throws_;
};

// Hands rows to every open object of the manager, as a table's event routine does.
unsigned long dispatch_event(TableManager* manager, const char* rows, int count);

}  // namespace jaf_demo
