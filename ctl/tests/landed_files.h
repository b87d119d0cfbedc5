// The control files of the landed states (landed/, one folder per state that changed them) as
// an instance's own copies: each state's dictionary, its collection file and both, for the
// tests that start the collector on them beside the files this tree delivers.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace prod_test {

// An instance's own copies of one landed state's files; the other files are the delivered ones.
struct OwnFiles {
  std::string state;               // the folder: the state's commit
  std::vector<std::string> files;  // "jsvdict.ctl", "jsvcoll.ctl" or both
  // A name for the case: the state and the files, e.g. "7de2ba2_jsvdict".
  std::string Name() const;
  // File name to the state's text, byte for byte.
  std::map<std::string, std::string> Texts() const;
};

// Its name, as a test shows its parameter.
inline void PrintTo(const OwnFiles& own, std::ostream* out) { *out << own.Name(); }

// Every landed state's dictionary alone, collection file alone and both, in the folders' order.
std::vector<OwnFiles> landed_own_files();

}  // namespace prod_test
