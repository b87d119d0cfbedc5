// The collector process of a test on a SQLite3 database file of the scratch directory, through
// the real ODBC driver; the test's own statements run on the collector's connection.
#pragma once

#include <gtest/gtest.h>

#include <string>

// The Win32 types come before the ODBC headers, which define BOOL as a macro.
#include "wintypes.h"

#include "distrib.h"

namespace coll_test {

class SqliteCollectorTest : public ::testing::Test {
 protected:
  // The collector process (user jsv, server HOST1, status "GOOD", not connected) on a fresh
  // database file of that name.
  void SetUpDatabase(const std::string& file);
  void TearDown() override;
  // Runs a statement of the test's own, connecting first when needed.
  void Exec(const std::string& sql);

  distrib process_;
  std::string db_;
};

}  // namespace coll_test
