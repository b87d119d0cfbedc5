// A warning said once until its answer changes: a query repeated on every sample (a disk that
// cannot be read, a service that is not installed) would otherwise fill the message file with
// the same line. The memory keeps the last answer per subject; a program that runs once per
// sample keeps it in a file between its runs.
#pragma once

#include <map>
#include <string>

class AnswerMemory {
 public:
  enum class Change {
    same,       // the answer is the last one: say nothing
    failed,     // a failure that is new or differs from the last one: say it
    recovered,  // a success after a failure: say that it answers again
  };

  // Records the subject's answer ("" for success, else what tells the failure apart, such as
  // its error number) and says what the message file should be told.
  Change Record(const std::string& subject, const std::string& answer);

  // The memory of a file, valid while `scope` stays the one it was saved with; an unreadable
  // file, or one saved in another scope, gives an empty memory.
  void Load(const std::string& path, const std::string& scope);
  // Writes the memory when a change was recorded since it was loaded; the file is replaced
  // whole, so that a run that reads it at the same time sees the old memory or the new.
  // False when it could not be written.
  bool Save(const std::string& path, const std::string& scope) const;

 private:
  std::map<std::string, std::string> failures_;  // subject: its last failing answer
  bool changed_ = false;
};
