// Reading an instance ini file into its sections.
#include "instance_ini.h"

#include <strings.h>

#include <cstdio>

#include "jmbufil.h"
#include "textlines.h"

namespace jstconfg {

bool InstanceIni::Load(const std::string& path) {
  // Only a regular file: a FIFO at the name would hold the open, and the configuration lock
  // with it.
  FILE* in = open_regular_stream(path.c_str());
  if (!in) return false;
  sections_.clear();
  std::string line;
  while (read_text_line(in, line)) {
    std::string text = blanks_cut(line);
    if (text.empty() || text.starts_with(";")) continue;
    if (text.starts_with("[") && text.ends_with("]")) {
      sections_.push_back({blanks_cut(text.substr(1, text.size() - 2)), {}});
      continue;
    }
    // A value is data: its blanks, at either end too, are part of it.
    size_t eq = line.find('=');
    if (eq == std::string::npos || sections_.empty()) continue;
    sections_.back().entries.push_back({blanks_cut(line.substr(0, eq)), line.substr(eq + 1)});
  }
  bool read_all = !ferror(in);
  fclose(in);
  return read_all;
}

std::vector<const IniSection*> InstanceIni::Sections(const std::string& name) const {
  std::vector<const IniSection*> found;
  for (const IniSection& s : sections_)
    if (strcasecmp(s.name.c_str(), name.c_str()) == 0) found.push_back(&s);
  return found;
}

const IniSection* InstanceIni::Section(const std::string& name) const {
  auto found = Sections(name);
  return found.empty() ? nullptr : found.front();
}

std::optional<std::string> entry_value(const IniSection& section, const std::string& name) {
  for (const IniEntry& e : section.entries)
    if (strcasecmp(e.name.c_str(), name.c_str()) == 0) return e.value;
  return std::nullopt;
}

}  // namespace jstconfg
