// The landed states' control files, read from the folders of landed/.
#include "landed_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace prod_test {

namespace {

const char* const kFiles[] = {"jsvdict.ctl", "jsvcoll.ctl"};

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string OwnFiles::Name() const {
  std::string name = state;
  for (const std::string& file : files) name += "_" + file.substr(0, file.find('.'));
  return name;
}

std::map<std::string, std::string> OwnFiles::Texts() const {
  std::map<std::string, std::string> texts;
  for (const std::string& file : files)
    texts[file] = read_whole(std::string(JMB_LANDED_CTL) + "/" + state + "/" + file);
  return texts;
}

std::vector<OwnFiles> landed_own_files() {
  std::vector<std::string> states;
  for (const auto& entry : std::filesystem::directory_iterator(JMB_LANDED_CTL))
    if (entry.is_directory()) states.push_back(entry.path().filename().string());
  std::sort(states.begin(), states.end());
  std::vector<OwnFiles> cases;
  for (const std::string& state : states) {
    for (const char* file : kFiles) cases.push_back({state, {file}});
    cases.push_back({state, {std::begin(kFiles), std::end(kFiles)}});
  }
  return cases;
}

}  // namespace prod_test
