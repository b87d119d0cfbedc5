#include "left_by_runs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "config_log_records.h"
#include "instance_types.h"

namespace jsvsetx {

namespace {

// The name that the line gives after the start, in single quotes to the line's end; "" when
// the line is not of that start.
std::string named_by(const std::string& line, const char* start) {
  const size_t length = strlen(start);
  if (line.size() <= length + 1 || line.compare(0, length, start) != 0 || line.back() != '\'')
    return "";
  return line.substr(length, line.size() - length - 1);
}

// What a log of runs of the type tells: the names left, and those listed whose keys wait.
struct RunsRead {
  std::vector<std::string> left;
  std::vector<std::string> unmade;
};

RunsRead read_runs(FILE* log, int type) {
  enum class Last { kListed, kLeft };
  std::map<std::string, std::string> unmade;  // by upper name
  std::map<std::string, std::pair<std::string, Last>> last;  // by upper name
  std::vector<std::string> listing;  // by the include file being written
  bool of_type = false;              // the run the lines belong to is of the type
  const std::string run_type = config_log::kRunType + std::to_string(type);
  char* buffer = nullptr;
  size_t size = 0;
  ssize_t read = 0;
  while (log && (read = getline(&buffer, &size, log)) > 0) {
    std::string line(buffer, static_cast<size_t>(read));
    if (line.back() == '\n') line.pop_back();
    std::string name;
    if (line == config_log::kRunStarts) {
      listing.clear();
      of_type = false;
    } else if (line.starts_with(config_log::kRunType)) {
      of_type = line == run_type;
    } else if (!of_type) {
      continue;
    } else if (!(name = named_by(line, config_log::kMakesFiles)).empty() ||
               !(name = named_by(line, config_log::kRemovesInstance)).empty()) {
      last[upper_name(name)] = {name, Last::kLeft};
    } else if (!(name = named_by(line, config_log::kRemovedInstance)).empty()) {
      last.erase(upper_name(name));
    } else if (!(name = named_by(line, config_log::kListsInstance)).empty()) {
      listing.push_back(name);
    } else if (line.starts_with(config_log::kIncludeEnds)) {
      if (line == std::string(config_log::kIncludeEnds) + "0") {
        unmade.clear();
        for (const std::string& listed : listing) {
          last[upper_name(listed)] = {listed, Last::kListed};
          unmade[upper_name(listed)] = listed;
        }
      }
      listing.clear();
    } else if (line == config_log::kInstancesMade) {
      unmade.clear();
    }
  }
  free(buffer);
  RunsRead runs;
  for (const auto& [key, entry] : last)
    if (entry.second == Last::kLeft) runs.left.push_back(entry.first);
  for (const auto& [key, name] : unmade) runs.unmade.push_back(name);
  return runs;
}

}  // namespace

std::vector<std::string> names_left_by_runs(FILE* log, int type) {
  return read_runs(log, type).left;
}

std::vector<std::string> names_listed_unmade(FILE* log, int type) {
  return read_runs(log, type).unmade;
}

}  // namespace jsvsetx
