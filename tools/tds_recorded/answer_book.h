// Which recorded answer a request gets. Batch texts and the statements inside procedure calls
// look for an exact text first, then for LIKE patterns in file order; procedure calls by name
// look for their name. Several blocks of one key answer in turn, the last one repeating; the
// turns are shared by every connection.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "answer_file.h"

namespace tds_recorded {

class AnswerBook {
 public:
  explicit AnswerBook(const Script& script);
  // Null when nothing matches.
  const Block* ForText(std::string_view text);
  const Block* ForProcedure(std::string_view name);
  // Every key answers from its first block again, as on a fresh start.
  void Rewind();

 private:
  struct Turns {
    std::vector<const Block*> blocks;
    size_t next = 0;
  };
  const Block* Take(Turns& turns);

  std::mutex lock_;
  std::map<std::string, Turns> texts_;
  std::map<std::string, Turns> procedures_;
  std::vector<std::pair<std::string, Turns>> patterns_;
};

// SQL LIKE with % (any run) and _ (one character); letters compare without case, as the
// server's case-insensitive collation compares them.
bool like(std::string_view text, std::string_view pattern);

}  // namespace tds_recorded
