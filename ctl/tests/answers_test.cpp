// The recorded answers of the delivered control files: each answer file reads as the recorded
// server reads it, every answer block says its source, and every SQL text that a cursor sends
// has its answer, keyed by the text exactly as the collection file builds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "answer_book.h"
#include "answer_file.h"
#include "production_files.h"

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

// The request parameter that the host-variable merge puts in place of "[%parm0": nothing for a
// request without it, or the process id 52 as the agent may give it (21 characters, either
// alignment).
const char* const kParameterValues[] = {"", "                   52", "52                   "};

std::vector<std::string> merged_texts(const std::string& text) {
  const std::string reference = "[%parm0";
  size_t at = text.find(reference);
  if (at == std::string::npos) return {text};
  std::vector<std::string> texts;
  for (const char* value : kParameterValues)
    texts.push_back(text.substr(0, at) + value + text.substr(at + reference.size()));
  return texts;
}

TEST(ProductionAnswers, EverySqlTextOfTheCursorsIsAnswered) {
  std::map<std::string, std::string> texts = sent_sql_texts();
  ASSERT_FALSE(texts.empty());
  for (const std::string& path : answer_files()) {
    tds_recorded::Script script;
    std::string error;
    ASSERT_TRUE(tds_recorded::read_answer_file(path, &script, &error)) << error;
    tds_recorded::AnswerBook book(script);
    for (const auto& [cursor, text] : texts)
      for (const std::string& sent : merged_texts(text))
        EXPECT_NE(book.ForText(tds_recorded::fold_space(sent)), nullptr)
            << path << ": " << cursor << ": " << sent;
  }
}

}  // namespace
