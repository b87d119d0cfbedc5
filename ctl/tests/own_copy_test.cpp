// An instance's own copy of the delivered control files, edited as a DBA edits it: each edit
// that the collector refuses gives first the message of its cause and right after it one line
// naming the file, the line and the word; an edit the language takes loads as the delivered
// file does. The edits of the SQL (own_copy_sql_edits.tsv) go through tools/tsqlcheck too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "production_files.h"
#include "scratch.h"

namespace {

struct Edit {
  std::string name;
  std::string type;     // the file edited: "coll", "dict" or "proc"
  std::string find;     // the text edited (its first occurrence) ...
  std::string replace;  // ... and what it becomes
  int result;           // of the load: 0, the failed file's 1 or the collection's stop code
  // The first E line holds this ("ID|text"); the second the place, with "@N" standing for
  // the line of the text found plus N.
  std::string cause;
  std::string place;
};

// A collection file in error stops the collector at start-up with this code.
constexpr int kCollStop = -1001;

const Edit kEdits[] = {
    {"CursorNameOfNine", "coll", "cursor JSVSCFG;", "cursor JSVSCFGXY;", kCollStop,
     "PCC0450E|Cursor name exceeeds 8 characters",
     "PCC0306E|The statement on line @0 of jsvcoll.ctl is refused at the word JSVSCFGXY"},
    {"MissingSemicolon", "coll", "stale 30;\nlimit 1000;", "stale 30\nlimit 1000;", kCollStop,
     "PCC0640E|Duplicate Stale time",
     "PCC0306E|The statement on line @0 of jsvcoll.ctl is refused at the word limit on line @1"},
    {"UnclosedQuote", "coll", "decode LOCKRSCTYP = 'Database' , 2;",
     "decode LOCKRSCTYP = 'Database , 2;", kCollStop, "PCC0460E|Parsing failed : Syntax error",
     "PCC0306E|The statement on line @0 of jsvcoll.ctl is refused at the word 'Database"},
    {"UnknownKeyword", "coll", "demand;\nstale 30;\nlimit 1000;", "demnad;\nstale 30;\nlimit 1000;",
     kCollStop, "PCC0315E|Unknown keyword (demnad)",
     "PCC0306E|The statement on line @0 of jsvcoll.ctl is refused at the word demnad"},
    {"LimitTooLong", "coll", "stale 30;\nlimit 1000;", "stale 30;\nlimit 1000000;", kCollStop,
     "PCC0625E|Invalid Limit length (6)",
     "PCC0306E|The statement on line @1 of jsvcoll.ctl is refused at the word 1000000"},
    {"DuplicateName", "dict", "name HOST_NAME;", "name SERVER_ID;", 1,
     "PDC2105E|Name previously used",
     "PDC2066E|The statement on line @0 of jsvdict.ctl is refused at the word SERVER_ID"},
    {"DictUnknownKeyword", "dict", "name HOST_NAME;", "nmae HOST_NAME;", 1,
     "PDC2065E|Unknown keyword (nmae)",
     "PDC2066E|The statement on line @0 of jsvdict.ctl is refused at the word nmae"},
    {"ProcUnknownKeyword", "proc", "interval 1;", "intervall 1;", 1,
     "PPC0780E|Unknown keyword (intervall)",
     "PPC0776E|The statement on line @0 of jsvproc.ctl is refused at the word intervall"},
    {"ProcIntervalTooLong", "proc", "interval 60;", "interval 600000;", 1,
     "PPC1085E|Invalid interval length (5)",
     "PPC0776E|The statement on line @0 of jsvproc.ctl is refused at the word 600000"},
    {"ProcMissingInterval", "proc", "type local;\ninterval 1;", "type local;", 1,
     "PPC0915E|No Process interval specified",
     "PPC0776E|The statement on line @-1 of jsvproc.ctl is refused at the word evx"},
    {"ProcMissingSemicolon", "proc", "interval 60;\ncontinuous YES;",
     "interval 60\ncontinuous YES;", 1, "PPC1080E|Duplicate interval",
     "PPC0776E|The statement on line @0 of jsvproc.ctl is refused at the word continuous on "
     "line @1"},
    // In a statement that sends no SQL the dashes are a word the statement does not take.
    {"CommentAfterAValue", "coll", "stale 30;\nlimit 1000;", "stale 30 -- seconds;\nlimit 1000;",
     kCollStop, "PCC0640E|Duplicate Stale time",
     "PCC0306E|The statement on line @0 of jsvcoll.ctl is refused at the word -"},
    // Editors on Windows write a byte-order mark before the first line, unseen.
    {"ByteOrderMark", "coll", ";; Collection file", "\xEF\xBB\xBF;; Collection file", 0, "", ""},
};

void PrintTo(const Edit& e, std::ostream* out) { *out << e.name; }

std::string unescaped(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 1 < field.size() && field[i + 1] == 'n') {
      text += '\n';
      ++i;
    } else {
      text += field[i];
    }
  }
  return text;
}

// The SQL edits' table: a refused one says the comment and its line, then the statement's line
// and the word.
std::vector<Edit> sql_edits() {
  std::vector<Edit> edits;
  const std::string path = std::string(JMB_CTL_SOURCE) + "/tests/own_copy_sql_edits.tsv";
  std::ifstream in(path);
  if (!in) ADD_FAILURE() << path << " cannot be read";
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() < 4) {
      ADD_FAILURE() << "an edit of fewer than four fields: " << line;
      continue;
    }
    Edit e{fields[0], "coll", unescaped(fields[1]), unescaped(fields[2]), 0, "", ""};
    if (fields[3] != "loads") {
      const std::string comment = "@" + fields[3];
      const std::string statement = "@" + (fields.size() > 4 ? fields[4] : fields[3]);
      e.result = kCollStop;
      e.cause = "PCC0462E|Comment -- on line " + comment + " of jsvcoll.ctl is refused";
      e.place = "PCC0306E|The statement on line " + statement +
                " of jsvcoll.ctl is refused at the word --" +
                (statement != comment ? " on line " + comment : std::string());
    }
    edits.push_back(e);
  }
  return edits;
}

std::string read_ctl(const std::string& type) {
  return jmb_test::read_file(std::string(JMB_CTL_SOURCE) + "/jsv" + type + ".ctl");
}

// The text with each "@N" replaced by the line number `line` + N.
std::string with_lines(std::string text, int line) {
  for (size_t at; (at = text.find('@')) != std::string::npos;) {
    size_t end = at + 1;
    if (text[end] == '-') ++end;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    int offset = std::stoi(text.substr(at + 1, end - at - 1));
    text.replace(at, end - at, std::to_string(line + offset));
  }
  return text;
}

// Whether the message line is of the id and holds the text ("ID|text").
bool line_is(const std::string& line, const std::string& id_and_text) {
  size_t bar = id_and_text.find('|');
  return line.rfind(id_and_text.substr(0, bar), 0) == 0 &&
         line.find(id_and_text.substr(bar + 1)) != std::string::npos;
}

// The lines of the log of these levels (E lines by default).
std::vector<std::string> error_lines(const std::string& log, const std::string& levels = "E") {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.size() > 8 && levels.find(line[7]) != std::string::npos) lines.push_back(line);
  return lines;
}

class OwnCopy : public ::testing::TestWithParam<Edit> {};

TEST_P(OwnCopy, RefusalSaysItsCauseThenFileLineAndWord) {
  const Edit& e = GetParam();
  std::string dir = jmb_test::make_dir("own_copy_" + e.name);
  for (const char* type : {"proc", "dict", "coll"})
    jmb_test::write_file(dir + "/jsv" + type + ".ctl", read_ctl(type));
  std::string text = read_ctl(e.type);
  size_t at = text.find(e.find);
  ASSERT_NE(at, std::string::npos) << e.find;
  int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
  text.replace(at, e.find.size(), e.replace);
  jmb_test::write_file(dir + "/jsv" + e.type + ".ctl", text);

  coll_test::LogMark log;
  int result;
  {
    ProductionFiles files(dir);
    result = files.Load();
  }
  std::vector<std::string> errors = error_lines(log.Text());
  EXPECT_EQ(result, e.result) << log.Text();
  if (e.cause.empty()) {
    EXPECT_TRUE(errors.empty()) << log.Text();
    return;
  }
  ASSERT_GE(errors.size(), 2u) << log.Text();
  EXPECT_TRUE(line_is(errors[0], with_lines(e.cause, line)))
      << "the first error is the cause\n" << log.Text();
  EXPECT_TRUE(line_is(errors[1], with_lines(e.place, line)))
      << "right after it, the place\n" << log.Text();
}

// The E lines of loading the delivered files with the file of that type replaced by `text`.
std::vector<std::string> load_errors(const std::string& name, const std::string& type,
                                     const std::string& text, int* result) {
  std::string dir = jmb_test::make_dir("own_copy_" + name);
  for (const char* other : {"proc", "dict", "coll"})
    jmb_test::write_file(dir + "/jsv" + other + ".ctl", other == type ? text : read_ctl(other));
  coll_test::LogMark log;
  {
    ProductionFiles files(dir);
    *result = files.Load();
  }
  return error_lines(log.Text());
}

std::vector<std::string> coll_errors(const std::string& name, const std::string& coll,
                                     int* result) {
  return load_errors(name, "coll", coll, result);
}

// A message line without its time and thread: its id and text.
std::string without_stamp(const std::string& line) {
  size_t stamp = line.find(") (");
  return stamp == std::string::npos ? line
                                    : line.substr(0, 8) + line.substr(line.find(')', stamp + 3) + 1);
}

// A ";" left out at the end of the first statement of each keyword in each delivered file: the
// file loads (the next statement's words are ones the statement takes, as SQL takes any), or a
// line names the statement's place (the file's refusal, or the reader's for a statement the
// file's end leaves unended), and before it no line is said twice: the statement's other words
// add none of their own.
TEST(OwnCopySweep, AMissingSemicolonIsSaidOnceThenItsPlace) {
  const struct {
    const char* type;
    const char* place;
  } kFiles[] = {{"proc", "PPC0776E"}, {"dict", "PDC2066E"}, {"coll", "PCC0306E"}};
  std::vector<std::string> wrong;
  int cases = 0;
  for (const auto& f : kFiles) {
    const std::string text = read_ctl(f.type);
    std::set<std::string> keywords;
    bool begins = true;  // the next statement line begins a statement
    std::string keyword;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      size_t first = line.find_first_not_of(' ');
      if (first == std::string::npos || line[first] == ';') continue;
      if (begins) keyword = line.substr(first, line.find_first_of(" ;", first) - first);
      begins = line.back() == ';';
      if (!begins || !keywords.insert(keyword).second) continue;
      std::string edited = text;
      edited.erase(end - 1, 1);
      ++cases;
      coll_test::LogMark log;
      int result = 0;
      std::vector<std::string> errors =
          load_errors(std::string("semicolon_") + f.type + "_" + keyword, f.type, edited, &result);
      if (result == 0 && errors.empty()) continue;
      std::vector<std::string> said = error_lines(log.Text(), "EW");
      auto place = std::find_if(said.begin(), said.end(), [&](const std::string& l) {
        return l.rfind(f.place, 0) == 0 || l.rfind("PGN0003W", 0) == 0;
      });
      std::set<std::string> before;
      bool repeated = false;
      for (auto l = said.begin(); l != place; ++l) repeated |= !before.insert(without_stamp(*l)).second;
      if (place == said.end() || repeated) {
        std::string shown = std::string(f.type) + ": " + keyword;
        for (const std::string& l : said) shown += "\n    " + l;
        wrong.push_back(shown);
      }
    }
  }
  EXPECT_GT(cases, 20);
  EXPECT_TRUE(wrong.empty()) << "a line said twice, or no place:\n"
                             << ::testing::PrintToString(wrong);
}

// A word of 10,000 characters and bytes of no encoding: the place line shows the word's start,
// its other bytes as \xNN, and stays one short line.
TEST(OwnCopyPlace, AWordOfAnyLengthOrBytesIsShownShort) {
  std::string text = read_ctl("coll");
  const std::string find = "demand;\nstale 30;\nlimit 1000;";
  size_t at = text.find(find);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, find.size(), "\xFF\xFE" + std::string(10000, 'x') + ";\nstale 30;\nlimit 1000;");
  int result = 0;
  std::vector<std::string> errors = coll_errors("long_word", text, &result);
  EXPECT_EQ(result, kCollStop);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_TRUE(line_is(errors[1], "PCC0306E|refused at the word \\xFF\\xFExxx")) << errors[1];
  EXPECT_LT(errors[1].size(), 300u) << errors[1];
}

// A file with CRLF line ends refused at its last statement: the place names that line.
TEST(OwnCopyPlace, CrlfFileRefusedOnItsLastLine) {
  std::string text = read_ctl("coll");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  ASSERT_EQ(text.substr(text.size() - 4), "end;");
  text.replace(text.size() - 4, 4, "demnad;");  // the last line, with no line end after it
  int last = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  int result = 0;
  std::vector<std::string> errors = coll_errors("crlf_last", crlf, &result);
  EXPECT_EQ(result, kCollStop);
  ASSERT_GE(errors.size(), 2u);
  EXPECT_TRUE(line_is(errors[0], "PCC0315E|Unknown keyword (demnad)")) << errors[0];
  EXPECT_TRUE(line_is(errors[1], "PCC0306E|The statement on line " + std::to_string(last) +
                                     " of jsvcoll.ctl is refused at the word demnad"))
      << errors[1];
}

INSTANTIATE_TEST_SUITE_P(Edits, OwnCopy, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(SqlEdits, OwnCopy, ::testing::ValuesIn(sql_edits()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
