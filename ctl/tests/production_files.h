// The delivered control files loaded as the start-up loads them, for the tests of this folder
// (kept free of the collector's headers: the recorded server's headers meet the ODBC ones).
#pragma once

#include <map>
#include <string>

#include "unit_support.h"

// While it lives, the settings point at the delivered files (or those of another directory) and the stop routine throws
// instead of ending the process; the cursors, dictionary and processes loaded are freed at
// its end.
class ProductionFiles {
 public:
  // The files of the directory (the delivered ones by default).
  explicit ProductionFiles(const std::string& dir = JMB_CTL_SOURCE);
  ~ProductionFiles();
  ProductionFiles(const ProductionFiles&) = delete;
  ProductionFiles& operator=(const ProductionFiles&) = delete;

  // The process, dictionary and collection files: 0, or the first failure's result or stop
  // code.
  int Load();

 private:
  coll_test::SettingsGuard guard_;
};

// Cursor name to the SQL text it sends (a further version's text under NAME#2, NAME#3, ...);
// empty after a failed load.
std::map<std::string, std::string> sent_sql_texts();
