// The INSERT of a cursor named like one of the agent's tables, held to that table's layout as
// the collection file is read: each field at its place, of its width and kind, or one E line at
// the INSERT naming the field; the file loads all the same.
#include <gtest/gtest.h>

#include <string>

#include "coll_parse.h"
#include "ctl_support.h"
#include "curs.h"
#include "jmbutil.h"

namespace {

using coll_test::CtlFiles;

const char kColumns[] =
    "SERVERID, HOSTNAME, CONFIGNAME, PARMTYPE, CONFIGVAL, RUNVALUE,\n  MINVAL, MAXVAL, SAMPTIME, "
    "FILLER";

// The configuration table's cursor with these columns and host variables.
std::string config_cursor(const std::string& columns, const std::string& values) {
  return "cursor JSVSCFG;\nINSERT INTO JSVSCFG (" + columns + ")\n  VALUES (" + values +
         ");\ndemand;\nend;\n";
}

const char kDelivered[] =
    ":%me, :%machine, :CONFIGNAME^30, :PARMTYPE^7, :CONFIGVAL^12, :RUNVALUE^12, :MINVAL^12, "
    ":MAXVAL^12, :TS!%now_time, :FILLER^3";

struct LayoutCase {
  const char* name;
  std::string values;
  const char* said;  // in the E line, or null: no line
  std::string columns = kColumns;
};

TEST(TableLayout, AnInsertOfAnotherLayoutIsSaidAtItsLine) {
  const std::string kHead = ":%me, :%machine, ";
  const std::string kTail = ":CONFIGVAL^12, :RUNVALUE^12, :MINVAL^12, :MAXVAL^12, :TS!%now_time, "
                            ":FILLER^3";
  const LayoutCase cases[] = {
      {"Delivered", kDelivered, nullptr},
      // The same total length, the fields at other places.
      {"OtherWidthsSameTotal", kHead + ":CONFIGNAME^25, :PARMTYPE^12, " + kTail,
       "field CONFIGNAME takes 30 bytes at offset 96, host variable CONFIGNAME gives 25"},
      {"ShorterField", kHead + ":CONFIGNAME^20, :PARMTYPE^7, " + kTail,
       "field CONFIGNAME takes 30 bytes at offset 96, host variable CONFIGNAME gives 20"},
      // An integer goes to a place of its alignment; the total is the table's again.
      {"AnIntegerForCharacters", kHead + ":CONFIGNAME^30, :PARMTYPE^7, :INT!CONFIGVAL, "
       ":RUNVALUE^17, :MINVAL^12, :MAXVAL^12, :TS!%now_time, :FILLER^3",
       "field CONFIGVAL takes 12 bytes at offset 133, host variable CONFIGVAL begins at offset "
       "136"},
      {"SpanningTwoFields", kHead + ":CONFIGNAME^37, :CONFIGVAL^12, :RUNVALUE^12, :MINVAL^12, "
       ":MAXVAL^12, :TS!%now_time, :FILLER^3",
       "field CONFIGNAME takes 30 bytes at offset 96, host variable CONFIGNAME gives 37",
       "SERVERID, HOSTNAME, CONFIGNAME, CONFIGVAL, RUNVALUE, MINVAL, MAXVAL, SAMPTIME, FILLER"},
      {"OtherFiller", kHead + ":CONFIGNAME^30, :PARMTYPE^7, " + kTail + "0",
       "the row is 227 bytes long, the table takes 200"},
      {"RowEndsEarly", kHead + ":CONFIGNAME^30, :PARMTYPE^7",
       "field CONFIGVAL takes 12 bytes at offset 133, the row ends at 133",
       "SERVERID, HOSTNAME, CONFIGNAME, PARMTYPE"},
      // A width the collector learns only from the server's answer: nothing said here.
      {"WidthOfTheAnswer", kHead + ":CONFIGNAME, :PARMTYPE^12, " + kTail, nullptr},
  };
  for (const LayoutCase& c : cases) {
    CtlFiles files;
    files.Write("coll", config_cursor(c.columns, c.values));
    coll_test::LogMark log;
    EXPECT_EQ(parse_collect_ctl(), 0) << c.name << "\n" << log.Text();
    std::string text = log.Text();
    if (c.said == nullptr) {
      EXPECT_EQ(text.find("PCC0478E"), std::string::npos) << c.name << "\n" << text;
    } else {
      EXPECT_EQ(coll_test::count_logged(
                    text, "PCC0478E|Cursor (JSVSCFG). The INSERT on line 2 of jsvcoll.ctl does "
                          "not give the layout of table JSVSCFG: " +
                              std::string(c.said) + "; the agent shows none of its rows"),
                1u)
          << c.name << "\n" << text;
    }
    free_cursor_list();
  }
}

// An integer where the table has one, and characters of its width where it has characters:
// a cursor of another name is no table's and is not held to one.
TEST(TableLayout, KindsOfFieldsAndCursorsOfNoTable) {
  const struct {
    const char* name;
    std::string file;
    const char* said;
  } cases[] = {
      {"CharactersForAnInteger",
       "cursor JSVSTATD;\nINSERT INTO JSVSTATD (A, B, C, D, E, F, G, H, I) VALUES (:%me, "
       ":%machine, :STATNAME^32, :STATCURR^4, :INT!STATCUM, :INT!STATAVGS, :INT!STATMAX, "
       ":INT!STATMIN, :TS!%now_time);\ndemand;\nend;\n",
       "field STATCURR is an integer, host variable STATCURR gives characters"},
      {"NoTable", "cursor JSVNONE;\nINSERT INTO T (A) VALUES (:A^3);\ndemand;\nend;\n", nullptr},
  };
  for (const auto& c : cases) {
    CtlFiles files;
    files.Write("coll", c.file);
    coll_test::LogMark log;
    EXPECT_EQ(parse_collect_ctl(), 0) << c.name << "\n" << log.Text();
    const std::string text = log.Text();
    EXPECT_EQ(text.find("PCC0478E") != std::string::npos, c.said != nullptr) << c.name << "\n" << text;
    if (c.said != nullptr) {
      EXPECT_NE(text.find(c.said), std::string::npos) << c.name << "\n" << text;
    }
    free_cursor_list();
  }
}

}  // namespace
