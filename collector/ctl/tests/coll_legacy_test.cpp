// The legacy insert statement on interface description files in the working directory: the
// statement it builds, the columns and identifiers it gives, and what refuses it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "coll_parse.h"
#include "ctl_support.h"
#include "curs.h"
#include "scratch.h"

namespace {

using coll_test::CtlFiles;

// A description with mixed spellings on purpose: leading blanks, two items on one line, lower-case
// words and a last column without parentheses. Its names are in mixed case so that the
// upper-casing shows in the statement built from it.
const std::string kIfstats =
    "[ uuidbase(1111-2222)\n"
    "uuidpavc(3333)\n"
    "  uuidpcvc(4444), version(3)\n"
    "INTERFACE ifstats\n"
    "OBJID(12)\n"
    "SET(5)\n"
    "COLUMN (ifInOctets, INTEGER)\n"
    "COLUMN (SystemName, CHAR)\n"
    "COLUMN (ifSpeed, LONG)\n"
    "COLUMN (rate, FLOAT)\n"
    "COLUMN timestamp , char\n";

// The items before the columns, each due in turn: a file lacks none of them.
const std::string kIds = "[uuidbase(1)\nuuidpavc(2)\nuuidpcvc(3), (1)\n";
// A complete set of the items before the columns. Tests add COLUMN lines to it, so a refusal then
// comes from the columns and not from a missing item.
const std::string kHeader = kIds + "INTERFACE T\nOBJID(1)\nSET(1)\n";

// Writes description files and a one-cursor collection file into a scratch directory and parses
// them there. The cursors stay in the global list for the test to look at, until TearDown releases
// them.
class LegacyInsert : public ::testing::Test {
 protected:
  void TearDown() override { free_cursor_list(); }
  // Parses, in the test's directory, a file of one cursor L1 made of the statements; its log.
  // (The message file may have a path relative to where the test began.)
  std::string Parse(const std::string& statements, int expected) {
    files_.Write("coll", "cursor L1;\n" + statements + "\ninterval 60;\nlimit 5;\nend;\n");
    coll_test::LogMark log;
    char before[PATH_MAX];
    EXPECT_NE(getcwd(before, sizeof before), nullptr);
    // Description files are opened relative to the working directory, so it is changed just around
    // the parse. These checks are EXPECT and not ASSERT because a function that returns a value
    // can't use ASSERT.
    EXPECT_EQ(chdir(files_.dir().c_str()), 0);
    int result = parse_collect_ctl();
    // The directory is restored before the result is compared, so later tests start where this one
    // did even if the parse went wrong.
    EXPECT_EQ(chdir(before), 0);
    EXPECT_EQ(result, expected) << log.Text();
    return log.Text();
  }
  void Evx(const std::string& name, const std::string& text) {
    jmb_test::write_file(files_.dir() + "/" + name, text);
  }
  // Gives each column as name/send type, so one comparison covers names, types and order;
  // IFSPEED/1 is an INT column and RATE/2 a FLOAT one.
  std::vector<std::string> Columns() const {
    std::vector<std::string> names;
    for (const columns* c = cursor_list->column_list; c != nullptr; c = c->next)
      names.push_back(std::string(c->col_name) + "/" + std::to_string(c->send_type));
    return names;
  }
  CtlFiles files_;
};

TEST_F(LegacyInsert, InterfaceFileBuildsTheStatementAndColumns) {
  Evx("ifstats.EVX", kIfstats);
  std::string log = Parse("INSERT !!ifstats;\ntrace;", 0);
  ASSERT_NE(cursor_list, nullptr);
  const curs& c = *cursor_list;
  // The statement is first deduced with host variables: INTEGER and LONG give INT!, FLOAT gives
  // FLOAT!, and the columns SystemName and timestamp are filled from %machine and %now_time.
  EXPECT_NE(log.find("Deduced insert: INSERT INTO IFSTATS (IFINOCTETS , SYSTEMNAME , IFSPEED , "
                     "RATE , TIMESTAMP ) VALUES (:INT!IFINOCTETS , :%machine , :INT!IFSPEED , "
                     ":FLOAT!RATE , :%now_time ) \n"),
            std::string::npos)
      << log;
  EXPECT_STREQ(c.insert,
               "INSERT INTO IFSTATS (IFINOCTETS , SYSTEMNAME , IFSPEED , RATE , TIMESTAMP ) "
               "VALUES (?,?,?,?,?)");
  EXPECT_EQ(Columns(), (std::vector<std::string>{"IFINOCTETS/1", "%machine/0", "IFSPEED/1",
                                                 "RATE/2", "%now_time/0"}));
  EXPECT_EQ(c.host_var_count, 5);
  EXPECT_STREQ(c.host_table, "IFSTATS");
  EXPECT_STREQ(c.table_name, "IFSTATS");
  // The two variables beginning with % are columns of the cursor but are not fetched, so the
  // select has three names where the insert has five.
  EXPECT_STREQ(c.s_ptr->text, "SELECT IFINOCTETS,IFSPEED,RATE FROM IFSTATS");
  EXPECT_STREQ(c.uuidbase, "1111-2222");
  EXPECT_STREQ(c.uuidpavc, "3333");
  EXPECT_STREQ(c.uuidpcvc, "4444");
  EXPECT_EQ(c.rpc_version, 3);
  EXPECT_EQ(c.objid, 12);
  EXPECT_EQ(c.set, 5);
  EXPECT_NE(log.find("CAT1940I"), std::string::npos) << "each line is logged";
  // The trace statement stands after the INSERT here and so comes too late for the reading of the
  // file.
  EXPECT_EQ(log.find("CAT1975T"), std::string::npos) << "traced only with an earlier trace";
}

// An identifier given in the collection file before the INSERT has to win over the one in the
// description. The trace also comes first here, so the values are logged.
TEST_F(LegacyInsert, OwnUuidbaseMakesTheFilesFirstItemUuidpavc) {
  Evx("ifstats.EVX", kIfstats);
  std::string log = Parse("uuidbase mine;\ntrace;\nINSERT !ifstats;", 0);
  const curs& c = *cursor_list;
  for (const char* line : {"Objid = 12, set = 5, rpc_version = 3", "Uuidbase = mine",
                           "Uuidpavc = 3333", "Uuidpcvc = 4444"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_STREQ(c.uuidbase, "mine");
  // The file's uuidbase line was compared with uuidpavc and skipped.
  EXPECT_STREQ(c.uuidpavc, "3333");
}

TEST_F(LegacyInsert, CrlfLinesLeaveNoLineEndInTheTableName) {
  std::string crlf;
  for (char ch : kIds + "INTERFACE t1\nOBJID(1)\nSET(1)\nCOLUMN (A, I)\n") {
    // Puts a carriage return before each line feed. The INTERFACE line ends with the table name,
    // so a return left on it would show up in the name and in the insert.
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  Evx("crlf.EVX", crlf);
  Parse("INSERT !crlf;", 0);
  EXPECT_STREQ(cursor_list->table_name, "T1");
  EXPECT_STREQ(cursor_list->insert, "INSERT INTO T1 (A ) VALUES (?)");
}

// One statement that must be refused. With an empty file name no description is written, and the
// message is then about the name or the missing file.
struct RefusedCase {
  const char* name;
  std::string file_name;
  std::string file;
  std::string statement;
  const char* message;
};

TEST_F(LegacyInsert, RefusedStatements) {
  std::string many = kHeader;
  // A name has at most 1 + 3 + 40 = 44 characters, below the limit of 49, so it is the length of
  // the whole statement that is refused: the 400 names alone take more than 16800 characters.
  for (int i = 0; i < 400; ++i) many += "COLUMN (C" + std::to_string(i) + std::string(40, 'x') + ", I)\n";
  // The files stay in the directory from row to row, so they have different names. ifstats.EVX
  // must not be among them: two rows depend on its absence there.
  const RefusedCase cases[] = {
      {"NoFile", "", "", "INSERT !nofile;", "Can NOT open nofile.EVX"},
      {"CaseCounts", "Ifstats.EVX", kIfstats, "INSERT !ifstats;", "Can NOT open ifstats.EVX"},
      {"ColumnsBeforeSet", "a.EVX", kIds + "INTERFACE T\nOBJID(1)\nCOLUMN (A, I)\nSET(3)\n",
       "INSERT !a;",
       "Did not find DS column(s)"},
      {"NoTable", "b.EVX", kIds + "OBJID(1)\nSET(1)\nCOLUMN (A, I)\n", "INSERT !b;",
       "Did not find DS table name"},
      {"Double", "c.EVX", kHeader + "COLUMN (A, DOUBLE)\n", "INSERT !c;",
       "Unknown column type for A"},
      {"ObjidWithoutParentheses", "d.EVX", kIds + "INTERFACE T\nOBJID 12\n", "INSERT !d;", "CAT1925E"},
      {"NoRpcVersion", "e.EVX", "[uuidbase(1)\nuuidpavc(2)\nuuidpcvc(3)\n", "INSERT !e;",
       "CAT1940E"},
      // Words longer than the fields that would take them are refused, never cut.
      {"TableNameOver51", "f.EVX", kIds + "INTERFACE " + std::string(52, 't') + "\n",
       "INSERT !f;", "longer than 51 characters"},
      {"ColumnNameOver49", "g.EVX", kHeader + "COLUMN (" + std::string(50, 'c') + ", I)\n",
       "INSERT !g;", "longer than 49 characters"},
      {"StatementOverTheBuffer", "h.EVX", many, "INSERT !h;", "CAT1971E"},
      {"FileNameOver295", "", "", "INSERT !" + std::string(296, 'n') + ";",
       "longer than 295 characters"},
      {"NameLeavingTheDirectory", "", "", "INSERT !../ifstats;", "Can NOT open ../ifstats.EVX"},
  };
  // A file the last case would find if the name were followed.
  jmb_test::write_file(files_.dir() + "/../ifstats.EVX", kIfstats);
  for (const RefusedCase& t : cases) {
    if (!t.file_name.empty()) Evx(t.file_name, t.file);
    std::string log = Parse(t.statement, 1);
    EXPECT_NE(log.find(t.message), std::string::npos) << t.name << "\n" << log;
    EXPECT_EQ(cursor_list, nullptr) << t.name;
    // The list should be empty already; if a row failed and left a cursor, this keeps it from
    // disturbing the rows after it.
    free_cursor_list();
  }
}

}  // namespace
