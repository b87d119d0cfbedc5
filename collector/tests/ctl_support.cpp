// Support of the control-file tests.
#include "ctl_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "ctl_scan.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "scratch.h"

namespace coll_test {

namespace {

// The product code is fixed at its first use in a process: the database type must be set
// before any test looks for a control file.
class ProductCodeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* before = env_vars.version;
    env_vars.version = "JSV";
    product_code(0);
    env_vars.version = before;
  }
};
[[maybe_unused]] ::testing::Environment* const g_product_code =
    ::testing::AddGlobalTestEnvironment(new ProductCodeEnvironment);

int g_dirs = 0;

}  // namespace

CtlFiles::CtlFiles() : dir_(jmb_test::make_dir("ctl" + std::to_string(++g_dirs))) {
  env_vars.home = str_dup(dir_.c_str());
  env_vars.ctl_home = str_dup(dir_.c_str());
  env_vars.version = str_dup("JSV");
  env_vars.serverid = nullptr;
}

void CtlFiles::Write(const std::string& type, const std::string& text) const {
  jmb_test::write_file(dir_ + "/jsv" + type + ".ctl", text);
}

void load_statement(const std::string& text) {
  ASSERT_LE(text.size(), static_cast<size_t>(STMT_MAX_TEXT));
  std::memcpy(stmt_buffer, text.data(), text.size());
  std::memset(stmt_buffer + text.size(), ' ', 4);
  stmt_buffer[text.size() + 4] = '\0';
  stmt_end = stmt_buffer + text.size() + 4;
  begin_statement();
  paren_depth = 0;
}

TestCursor::TestCursor() : c(new_cursor()) {
  make_single_version(c);
  std::strcpy(c->cur_name, "C1");
}

TestCursor::~TestCursor() { free_cursor(c); }

std::vector<std::string> lines_with(const std::string& log, const std::string& part) {
  std::vector<std::string> found;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (line.find(part) != std::string::npos) found.push_back(line);
  return found;
}

size_t count_logged(const std::string& log, const std::string& id_and_text) {
  size_t bar = id_and_text.find('|');
  std::string id = id_and_text.substr(0, bar);
  std::string text = bar == std::string::npos ? "" : id_and_text.substr(bar + 1);
  size_t n = 0;
  for (const std::string& line : lines_with(log, id))
    if (line.rfind(id, 0) == 0 && line.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace coll_test
