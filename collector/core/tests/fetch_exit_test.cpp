// The choice of a fetch exit by its word: the first entry whose name begins the word, in
// table order, and the option letters after the name, which change only the cursor's copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fetch_exit_names.h"

namespace {

struct ExitCase {
  const char* word;
  bool found;
  int exit_type;
  const char* name;
  int option;
  int time_value;
};

const ExitCase kCases[] = {
    {"fetchxi1", true, 9, "fetchxi1", 7, 30},  // before "fetchxi", its beginning
    {"fetchxi", true, 9, "fetchxi", 0, 30},
    {"fetchxi2", true, 9, "fetchxi", 0, 30},  // "2" is no option letter
    {"fetchx1t60", true, 1, "fetchx1", 1, 60},
    {"fetchx1t", true, 1, "fetchx1", 1, 30},
    {"fetchx2tx", true, 2, "fetchx2", 1, 30},
    {"fetchx3p", true, 3, "fetchx3", 2, 30},
    {"FETCHXT", true, 1, "fetchxt", 0, 30},
    {"FetchX5", true, 5, "fetchx5", 0, 30},
    {"fetchx4t99999999999", true, 4, "fetchx4", 1, 999999999},
    {"fetchx9", false, 0, "", 0, 0},
    {"fetchx", false, 0, "", 0, 0},
    {"", false, 0, "", 0, 0},
};

TEST(FetchExits, WordSelectsTheFirstEntryItBeginsWithAndItsOption) {
  for (const ExitCase& c : kCases) {
    fetch_ex copy{};
    ASSERT_EQ(select_fetch_exit(c.word, static_cast<int>(std::strlen(c.word)), &copy), c.found)
        << c.word;
    if (!c.found) continue;
    EXPECT_EQ(copy.exit_type, c.exit_type) << c.word;
    EXPECT_STREQ(copy.exit_name, c.name) << c.word;
    EXPECT_EQ(copy.option, c.option) << c.word;
    EXPECT_EQ(copy.time_value, c.time_value) << c.word;
    EXPECT_EQ(copy.needs_script, 1) << c.word;
  }
}

TEST(FetchExits, OptionChangesOnlyTheCopy) {
  fetch_ex copy{};
  ASSERT_TRUE(select_fetch_exit("fetchx1t60", 10, &copy));
  EXPECT_EQ(fetch_exit_names[0].option, 0);
  EXPECT_EQ(fetch_exit_names[0].time_value, 30);
  fetch_ex plain{};
  ASSERT_TRUE(select_fetch_exit("fetchx1 t60", 7, &plain)) << "the word ends at its length";
  EXPECT_EQ(plain.option, 0);
}

}  // namespace
