// The instance ini file as the installer tool reads it: sections in file order, each with its
// name=value entries, names cut of blanks and values as written after the "="; comments and
// other lines passed over.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jstconfg {

struct IniEntry {
  std::string name;
  std::string value;
};

struct IniSection {
  std::string name;  // between the brackets, as written
  std::vector<IniEntry> entries;
};

class InstanceIni {
 public:
  // Reads the file (CR LF or LF line ends); false when it cannot be read or is no regular file.
  bool Load(const std::string& path);
  // Every section of the name (without regard to case), in file order.
  std::vector<const IniSection*> Sections(const std::string& name) const;
  // The first section of the name, or null.
  const IniSection* Section(const std::string& name) const;

 private:
  std::vector<IniSection> sections_;
};

// The value of the first entry of the name (without regard to case), or none.
std::optional<std::string> entry_value(const IniSection& section, const std::string& name);

}  // namespace jstconfg
