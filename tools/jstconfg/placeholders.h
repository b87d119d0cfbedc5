// The installer's placeholders: a word between two "@" in an ini value stands for a
// directory of the installation, the computer, a part of the instance's identity, its port
// or its protocol. A placeholder without a value stays as written, with a warning.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace jstconfg {

class Placeholders {
 public:
  // Names compare without regard to case; an empty value counts as none.
  void Set(const std::string& name, const std::optional<std::string>& value, bool directory);
  // The value with every placeholder replaced. After a leading directory placeholder the
  // value is a path of this machine, so its "\" become "/". `entry` names the value in the
  // warnings about placeholders without a value.
  std::string Resolve(const std::string& value, const std::string& entry) const;

 private:
  struct Placeholder {
    std::string name;
    std::optional<std::string> value;
    bool directory;
  };
  const Placeholder* find(const std::string& name) const;
  std::vector<Placeholder> table_;
};

}  // namespace jstconfg
