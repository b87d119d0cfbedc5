// Small tables for the framework's tests.
#include "demo_tables.h"

#include <cstring>
#include <stdexcept>

namespace jaf_demo {

const AttributeInfo kDemoAttributes[4] = {
    {"name", 0, 16, ATTR_CHARACTER},
    {"num", 16, 4, ATTR_INTEGER},
    {"uname", 20, 24, ATTR_UTF8},
    {"label", 44, 8, ATTR_CHARACTER},
};

std::string demo_row(const std::string& name, int num, const std::string& uname,
                     const std::string& label) {
  std::string row(kDemoRowSize, ' ');
  row.replace(0, std::min<size_t>(name.size(), 16), name.substr(0, 16));
  memcpy(&row[16], &num, 4);
  row.replace(20, std::min<size_t>(uname.size(), 24), uname.substr(0, 24));
  row.replace(44, std::min<size_t>(label.size(), 8), label.substr(0, 8));
  row[52] = row[53] = row[54] = row[55] = '\0';
  return row;
}

std::vector<std::string> demo_rows() {
  std::string beta = demo_row("beta", 2, "b", "x");
  memset(&beta[4], 0, 12);  // a name ended by zero bytes, as C strings leave it
  return {demo_row("alpha", 1, "\xC3\xA4", "x"), beta,
          demo_row("gamma", 12, "g\xFF\xFEz\xFF", "")};
}

std::vector<std::string> control_rows() {
  return {demo_row("nul", 1, std::string("a\0b", 3)), demo_row("esc", 2, "\x1b[31mred"),
          demo_row("del", 3, "x\x7fy"), demo_row("csi", 4, "\xC2\x9B" "2J"),
          demo_row("lines", 5, "one\ntwo\tt"), demo_row("q,\"", 6, "plain")};
}

DemoTable::DemoTable(RequestDetail* request, ContextInfo* context, TableManager* manager,
                     RowSource rows, bool throws)
    : avix(request, context, manager), rows_(std::move(rows)), throws_(throws) {
  SetRowSize(kDemoRowSize);
  SetAllocationDefault(1);
}

void DemoTable::TakeSample() {
  if (throws_) throw std::runtime_error("demo table failed on purpose");
  for (const auto& row : rows_())
    if (CheckForException(row.data())) AddData(row.data(), 1);
}

unsigned long DemoTable::GetAttributeInfo(AttributeInfo* info, int index) {
  if (index < 0 || index >= 4) return JAF_STATUS_BAD_ATTRIBUTE_INDEX;
  *info = kDemoAttributes[index];
  return 0;
}

unsigned long dispatch_event(TableManager* manager, const char* rows, int count) {
  unsigned long result = 0;
  manager->lock();
  AvixListIter iter(manager->InstanceList());
  while (avix* object = iter.Next()) {
    avix::UseHandle(object->Handle());
    object->AddData(rows, count);
    if (unsigned long status = object->Dispatch()) result = status;
    object->ClearCount();
    object->Drop();
  }
  manager->unlock();
  return result;
}

}  // namespace jaf_demo
