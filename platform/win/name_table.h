// A small process-wide table of texts by name, the names compared without regard to case, as
// Win32 compares the names of services and event logs. Safe from any thread; kept in an
// object that is never destroyed, it stays usable while the process exits.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace win {

class NameTable {
 public:
  // An empty value takes the name out.
  void Set(const std::string& name, const std::string& value);
  // The name's value; empty when it has none.
  std::string Get(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace win
