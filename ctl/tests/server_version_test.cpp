// What the delivered collection file's cursors take from other cursors: the server detail
// reads sys.dm_os_windows_info while the version cursor holds 13 (or no version),
// sys.dm_os_host_info from 14 on, and keeps its version while the version cursor has no row;
// the failed-jobs request starts from the first sample's words.
#include <gtest/gtest.h>

#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "coll_rows.h"
#include "coll_versions.h"
#include "curs.h"
#include "jmbfext.h"
#include "jmbif.h"
#include "production_files.h"
#include "rows_support.h"

namespace {

std::string sent_text(const curs* cursor) {
  return cursor->s_ptr != nullptr ? cursor->s_ptr->text : "";
}

TEST(ProductionVersions, ServerDetailReadsTheViewItsServerHas) {
  ProductionFiles files;
  ASSERT_EQ(files.Load(), 0);
  curs* detail = find_cursor("JSVSRVD");
  curs* version = find_cursor("SRVVER");
  ASSERT_NE(detail, nullptr);
  ASSERT_NE(version, nullptr);
  // The exit's fields as its first answer lays them out: texts of their widths.
  int32_t offset = 0;
  for (columns* col = version->column_list; col != nullptr; col = col->next) {
    col->typed = 1;
    col->data_type = 1;
    col->col_length = 19;
    col->offset = offset;
    offset += col->col_length;
  }
  version->length = static_cast<uint32_t>(offset);
  set_current_cursor(detail);

  // No version row yet: the condition has no result, the first version (2017 on) stands.
  EXPECT_EQ(choose_cursor_version(detail, "20261214101000"), -1);
  EXPECT_NE(sent_text(detail).find("sys.dm_os_host_info"), std::string::npos);

  struct Case {
    const char* major;
    const char* view;
  };
  const Case cases[] = {
      {"13", "sys.dm_os_windows_info"}, {"14", "sys.dm_os_host_info"},
      {"16", "sys.dm_os_host_info"},    {"0", "sys.dm_os_windows_info"},  // request 21's no-data row
      {"15", "sys.dm_os_host_info"},
  };
  int second = 10;
  for (const Case& t : cases) {
    // Each run of the version cursor leaves its one row.
    delete_rows(version);
    version->current_row = coll_test::hand_row(version, {t.major, "4135", ""});
    std::string stamp = "202612141010" + std::to_string(++second);
    EXPECT_GE(choose_cursor_version(detail, stamp.c_str()), 0) << t.major;
    std::string text = sent_text(detail);
    EXPECT_NE(text.find(t.view), std::string::npos) << t.major << ": " << text;
  }
}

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
TEST(ProductionVersions, FailedJobsRequestStartsFromTheFirstSampleWords) {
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
