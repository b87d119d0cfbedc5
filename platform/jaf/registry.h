// The framework's own view of the registered tables: lookup by table id and the attribute
// list of each table, read once through a table object and checked against its row size.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "avix.h"

// The table's checked attributes, or null with *error set.
std::shared_ptr<const jaf::TableShape> jaf_table_shape(TableManager& manager, std::string* error);

namespace jaf {

// The manager registered under the table id (any case), or null.
TableManager* find_manager(const std::string& table);
// Every registered manager, in registration order.
std::vector<TableManager*> registered_managers();
// Calls Shutdown once on every registered manager (later calls do nothing).
void shutdown_managers(unsigned long code);

}  // namespace jaf
