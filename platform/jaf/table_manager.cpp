// The managers: registration by table id and the checked attribute list of each table.
#include <cstring>
#include <mutex>

#include "jut.h"
#include "registry.h"
#include "situation.h"

namespace {

// The registry outlives every static destructor: an agent's exit routine may still end the
// framework while the process winds down, and managers stay reachable until the very end.
struct Registry {
  std::mutex mutex;
  std::vector<TableManager*> managers;
  bool shut = false;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

TableManager::TableManager(const char* application, const char* table)
    : application_(application ? application : ""), table_(table ? table : "") {}

TableManager::~TableManager() = default;

unsigned long TableManager::Shutdown(unsigned long) { return 0; }

unsigned long TableManager::RegisterWithManager(TableManager* manager) {
  TRC1_RECORD(rec, "TableManager::RegisterWithManager");
  if (!manager || manager->table_.empty()) return JAF_STATUS_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(registry().mutex);
  std::string id = jaf::upper_name(manager->table_);
  for (auto* m : registry().managers)
    if (m == manager || jaf::upper_name(m->table_) == id) {
      if (TRC1_Sync(&rec) & TRC1_ERROR)
        TRC1_Printf(&rec, __LINE__, "table %s is registered already\n", id.c_str());
      return JAF_STATUS_DUPLICATE_TABLE;
    }
  registry().managers.push_back(manager);
  if (TRC1_Sync(&rec) & TRC1_DETAIL)
    TRC1_Printf(&rec, __LINE__, "registered table %s of %s\n", manager->TableName(),
                manager->ApplicationName());
  return JAF_STATUS_OK;
}

std::shared_ptr<const jaf::TableShape> jaf_table_shape(TableManager& manager, std::string* error) {
  std::lock_guard<std::mutex> guard(manager.shape_mutex_);
  if (manager.shape_) return manager.shape_;
  // A table object that only answers questions about its attributes.
  RequestDetail detail;
  detail.table = manager.TableName();
  detail.application = manager.ApplicationName();
  detail.sampleType = INTF_SAMPLE_NONE;
  ContextInfo context;
  std::unique_ptr<avix> object(manager.CreateInstance(&detail, &context));
  if (!object) {
    *error = std::string("table ") + manager.TableName() + " could not make a table object";
    return nullptr;
  }
  auto shape = std::make_shared<jaf::TableShape>();
  shape->row_size = object->RowSize();
  int n = object->NumAttributes();
  if (shape->row_size == 0 || n < 0 || n > 4096) {
    *error = std::string("table ") + manager.TableName() + " declares no usable row";
    return nullptr;
  }
  for (int i = 0; i < n; ++i) {
    AttributeInfo info{};
    jaf::Attribute a;
    unsigned long status = object->GetAttributeInfo(&info, i);
    bool width_ok = info.type == ATTR_INTEGER ? info.length == 4
                    : info.type == ATTR_INTEGER64 ? info.length == 8
                                                  : info.length > 0;
    if (status != 0 || !info.name || !*info.name || info.offset < 0 || !width_ok ||
        static_cast<unsigned long>(info.offset) + static_cast<unsigned long>(info.length) >
            shape->row_size) {
      *error = std::string("table ") + manager.TableName() + ": attribute " + std::to_string(i) +
               (info.name ? std::string(" (") + info.name + ")" : std::string()) +
               " does not fit the row";
      return nullptr;
    }
    a.name = info.name;
    a.upper = jaf::upper_name(a.name);
    a.offset = info.offset;
    a.length = info.length;
    a.type = info.type;
    shape->attributes.push_back(std::move(a));
  }
  manager.shape_ = shape;
  return manager.shape_;
}

namespace jaf {

TableManager* find_manager(const std::string& table) {
  std::string id = jaf::upper_name(table);
  std::lock_guard<std::mutex> guard(registry().mutex);
  for (auto* m : registry().managers)
    if (jaf::upper_name(m->TableName()) == id) return m;
  return nullptr;
}

std::vector<TableManager*> registered_managers() {
  std::lock_guard<std::mutex> guard(registry().mutex);
  return registry().managers;
}

void shutdown_managers(unsigned long code) {
  std::vector<TableManager*> managers;
  {
    std::lock_guard<std::mutex> guard(registry().mutex);
    if (registry().shut) return;
    registry().shut = true;
    managers = registry().managers;
  }
  for (auto* m : managers) m->Shutdown(code);
}

}  // namespace jaf
