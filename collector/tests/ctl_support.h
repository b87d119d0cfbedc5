// Support of the control-file tests: control files of a test in a directory of their own that
// find_ctl_file finds, and a statement put into the statement buffer as the reader leaves it.
#pragma once

#include <string>
#include <vector>

#include "curs.h"
#include "unit_support.h"

namespace coll_test {

// The settings block points the home and control directories at a fresh directory (product
// code "jsv", no server id); put back, with the switches, when the test ends.
class CtlFiles {
 public:
  CtlFiles();
  CtlFiles(const CtlFiles&) = delete;
  CtlFiles& operator=(const CtlFiles&) = delete;

  const std::string& dir() const { return dir_; }
  // Writes jsv<type>.ctl into the directory.
  void Write(const std::string& type, const std::string& text) const;

 private:
  SettingsGuard guard_;
  std::string dir_;
};

// Puts the text into the statement buffer, followed by four blanks and a zero, and begins the
// statement (cursor at its start, depth 0).
void load_statement(const std::string& text);

// A cursor record named C1, alone in its version ring, freed with all it owns.
struct TestCursor {
  curs* c;
  TestCursor();
  ~TestCursor();
  TestCursor(const TestCursor&) = delete;
  TestCursor& operator=(const TestCursor&) = delete;
};

// The message lines of a log text that hold the part.
std::vector<std::string> lines_with(const std::string& log, const std::string& part);
// The message lines of the id (with its level letter) that hold the text, given as "ID|text".
size_t count_logged(const std::string& log, const std::string& id_and_text);

}  // namespace coll_test
