// The table of texts by name.
#include "name_table.h"

#include <strings.h>

#include <algorithm>

namespace win {

void NameTable::Set(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(
      std::remove_if(entries_.begin(), entries_.end(),
                     [&](const auto& e) { return strcasecmp(e.first.c_str(), name.c_str()) == 0; }),
      entries_.end());
  if (!value.empty()) entries_.emplace_back(name, value);
}

std::string NameTable::Get(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, value] : entries_)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return "";
}

}  // namespace win
