// The recorded answers of the delivered control files: each answer file reads as the recorded
// server reads it, every answer block says its source, and every SQL text that a cursor sends
// has its answer, keyed by the text exactly as the collection file builds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "answer_file.h"
#include "sent_texts.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> answer_files() {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(JMB_PROD_ANSWERS))
    if (entry.path().extension() == ".tds") files.push_back(entry.path().string());
  return files;
}

// The lines "answer ..." that no "# source:" comment stands above (blank lines and other
// comments may come between).
std::vector<int> answers_without_source(const std::string& path) {
  std::ifstream in(path);
  std::vector<int> missing;
  bool sourced = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.rfind("answer ", 0) == 0) {
      if (!sourced) missing.push_back(number);
      sourced = false;
    } else if (line.rfind("#", 0) == 0 && line.find("source:") != std::string::npos) {
      sourced = true;
    } else if (line.rfind("end", 0) == 0) {
      sourced = false;
    }
  }
  return missing;
}

TEST(ProductionAnswers, EveryFileReadsAndEveryBlockNamesItsSource) {
  std::vector<std::string> files = answer_files();
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    tds_recorded::Script script;
    std::string error;
    EXPECT_TRUE(tds_recorded::read_answer_file(path, &script, &error)) << error;
    EXPECT_EQ(answers_without_source(path), std::vector<int>{}) << path;
  }
}

TEST(ProductionAnswers, EverySqlTextOfTheCursorsIsAnswered) {
  std::map<std::string, std::string> texts = sent_sql_texts();
  ASSERT_FALSE(texts.empty());
  for (const std::string& path : answer_files()) {
    tds_recorded::Script script;
    std::string error;
    ASSERT_TRUE(tds_recorded::read_answer_file(path, &script, &error)) << error;
    std::set<std::string> keys;
    for (const tds_recorded::Block& block : script.blocks)
      if (block.kind == tds_recorded::Block::Kind::sql) keys.insert(block.key);
    for (const auto& [cursor, text] : texts)
      EXPECT_EQ(keys.count(tds_recorded::fold_space(text)), 1u) << path << ": " << cursor;
  }
}

}  // namespace
