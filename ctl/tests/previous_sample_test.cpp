// The words a request of the delivered collection file takes from the previous sample: the
// failed-jobs request starts from the first sample's words.
#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "curs.h"
#include "jmbfext.h"
#include "production_files.h"

namespace {

// The command and the parameters that the exit's command line gets from the cursor's script,
// as the command line splits them: a value goes in double quotes over its column's width.
std::vector<std::string> script_words(curs* cursor) {
  auto run = std::make_unique<feg>();
  run->cursor = cursor;
  if (substitute_script_vars(run.get()) != 0) return {};
  std::vector<std::string> words{run->command};
  std::istringstream in(run->parameters);
  for (std::string word; in >> std::ws && !in.eof();) {
    if (in.peek() == '"') {
      in >> std::quoted(word);
    } else {
      in >> word;
    }
    words.push_back(word);
  }
  return words;
}

// Request 12 takes the previous sample's instance id, run date and run time from a virtual
// cursor: before any run the first sample's words, which the request knows by the date 9999
// (each read as a decimal number, blanks before it skipped).
TEST(ProductionScripts, FailedJobsRequestStartsFromTheFirstSampleWords) {
  ProductionFiles files;
  ASSERT_EQ(files.Load(), 0);
  curs* failed = find_cursor("FAILJOB");
  ASSERT_NE(failed, nullptr);
  std::vector<std::string> words = script_words(failed);
  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[0] + " " + words[1], "jsvsql 12");
  EXPECT_EQ(std::stoul(words[2]), 0u);
  EXPECT_EQ(std::stoul(words[3]), 9999u);
  EXPECT_EQ(std::stoul(words[4]), 0u);
}

}  // namespace
