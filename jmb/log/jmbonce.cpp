// The memory of last answers and its file: a first line with the scope, then one line per
// failing subject, "subject TAB answer".
#include "jmbonce.h"

#include "jutfile.h"

namespace {

// A memory holds a line per failing subject of one program: a file larger than this is none.
constexpr size_t kFileLimit = 1 << 20;

}  // namespace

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
  // The file stands in the logs directory: anything there but a regular file (a FIFO would
  // hold the reader) is no memory.
  std::string text;
  if (!jut::read_regular_file(path.c_str(), kFileLimit, &text)) return;
  size_t end = text.find('\n');
  if (end == std::string::npos || text.compare(0, end, scope) != 0 || end != scope.size()) return;
  for (size_t at = end + 1; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) continue;
    failures_[line.substr(0, tab)] = line.substr(tab + 1);
  }
}

bool AnswerMemory::Save(const std::string& path, const std::string& scope) const {
  if (!changed_) return true;
  std::string text = scope + '\n';
  for (const auto& [subject, answer] : failures_) {
    // A line break in a name would split its line; such a subject is not remembered.
    if ((subject + answer).find_first_of("\t\r\n") != std::string::npos) continue;
    text += subject + '\t' + answer + '\n';
  }
  // Through a new name of its own, never one that another account could have put a link or a
  // FIFO at first; the rename replaces whatever stands at the file's name.
  return jut::replace_file(path, text, 0666);
}
