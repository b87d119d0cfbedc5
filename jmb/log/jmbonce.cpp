// The memory of last answers and its file: a first line with the scope, then one line per
// failing subject, "subject TAB answer".
#include "jmbonce.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

AnswerMemory::Change AnswerMemory::Record(const std::string& subject, const std::string& answer) {
  auto it = failures_.find(subject);
  if (answer.empty()) {
    if (it == failures_.end()) return Change::same;
    failures_.erase(it);
    changed_ = true;
    return Change::recovered;
  }
  if (it != failures_.end() && it->second == answer) return Change::same;
  failures_[subject] = answer;
  changed_ = true;
  return Change::failed;
}

void AnswerMemory::Load(const std::string& path, const std::string& scope) {
  failures_.clear();
  changed_ = false;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || line != scope) return;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) continue;
    failures_[line.substr(0, tab)] = line.substr(tab + 1);
  }
}

bool AnswerMemory::Save(const std::string& path, const std::string& scope) const {
  if (!changed_) return true;
  std::string temp = path + "." + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << scope << '\n';
    for (const auto& [subject, answer] : failures_) {
      // A line break in a name would split its line; such a subject is not remembered.
      if ((subject + answer).find_first_of("\t\r\n") != std::string::npos) continue;
      out << subject << '\t' << answer << '\n';
    }
    out.flush();
    if (!out) {
      out.close();
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}
