// The recorded answers of the delivered control files: each answer file reads as the recorded
// server reads it, every answer block says its source, and every SQL text that a cursor sends
// has its answer, keyed by the text exactly as the collection file builds it. Those texts read
// the same in every session language.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// The arguments of each call of the function (a name in upper case) in the text, split at the
// commas of its own level; quoted texts are passed over.
std::vector<std::vector<std::string>> calls_of(const std::string& text, const std::string& name) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::vector<std::string>> calls;
  for (size_t at = upper.find(name + "("); at != std::string::npos;
       at = upper.find(name + "(", at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(upper[at - 1])) || upper[at - 1] == '_'))
      continue;
    std::vector<std::string> arguments(1);
    int depth = 0;
    bool quoted = false;
    for (size_t i = at + name.size() + 1; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\'' ) quoted = !quoted;
      if (!quoted && c == '(') ++depth;
      if (!quoted && c == ')' && depth-- == 0) break;
      if (!quoted && c == ',' && depth == 0) {
        arguments.emplace_back();
        continue;
      }
      arguments.back() += c;
    }
    calls.push_back(arguments);
  }
  return calls;
}

// A session's language (SET LANGUAGE, a login's default, the driver's Language=) sets month
// names and, through its culture, the calendar FORMAT counts years in: a Thai session's year
// is 543 years ahead. Every text the cursors send reads dates in a form no language changes:
// FORMAT names its culture, no DATENAME, and CONVERT of a date only in a numeric style.
TEST(ProductionAnswers, EverySqlTextReadsTheSameInEverySessionLanguage) {
  std::map<std::string, std::string> texts = sent_sql_texts();
  ASSERT_FALSE(texts.empty());
  // The styles whose text holds a month's name (CAST and CONVERT (Transact-SQL)).
  const std::vector<std::string> named_month_styles = {"0", "100", "6", "106", "7", "107",
                                                       "9", "109", "13", "113", "130"};
  for (const auto& [cursor, text] : texts) {
    for (const auto& call : calls_of(text, "FORMAT"))
      EXPECT_EQ(call.size(), 3u) << cursor << ": FORMAT without a culture: " << call[0];
    EXPECT_TRUE(calls_of(text, "DATENAME").empty()) << cursor;
    for (const auto& call : calls_of(text, "CONVERT")) {
      if (call.size() < 3) continue;
      std::string style = call[2];
      style.erase(0, style.find_first_not_of(' '));
      style.erase(style.find_last_not_of(' ') + 1);
      EXPECT_EQ(std::count(named_month_styles.begin(), named_month_styles.end(), style), 0)
          << cursor << ": CONVERT style " << style;
    }
  }
}

}  // namespace
