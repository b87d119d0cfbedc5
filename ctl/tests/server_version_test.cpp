// The server detail of the delivered collection file reads the view its server has:
// sys.dm_os_windows_info while the version cursor holds 13 (or request 21's no-data 0),
// sys.dm_os_host_info from 14 on, and keeps its version quietly while the version cursor has
// no row.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "coll_rows.h"
#include "coll_versions.h"
#include "curs.h"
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

  // No version row yet: the condition waits, and the first version (2017 on) stands.
  coll_test::LogMark waiting;
  EXPECT_EQ(choose_cursor_version(detail, "20261214101000"), -1);
  EXPECT_NE(sent_text(detail).find("sys.dm_os_host_info"), std::string::npos);
  static const std::regex kErrorLine("(^|\n)[A-Za-z]{3}[0-9]{4}E ");
  EXPECT_FALSE(std::regex_search(waiting.Text(), kErrorLine)) << waiting.Text();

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
  set_current_cursor(nullptr);
}

}  // namespace
