// The collector running fetch-exit cursors as a pass runs them (prep_l_fetch), with shell
// scripts as exits and a statement cursor on the SQLite3 driver giving the values that the
// scripts' parameters take: the four result formats, messages, start and stop counts, the
// timed and the started run, internal options, failed substitutions, values that stay one
// word, the SQL request library in process and the children's trace environment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "coll_edit.h"
#include "coll_fetch.h"
#include "coll_seams.h"
#include "coll_startup.h"
#include "ctl_support.h"
#include "dict_ctl.h"
#include "dynload.h"
#include "distrib.h"
#include "jmbcoll.h"
#include "jmbfext.h"
#include "jmbjsv.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "jsvutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "process.h"
#include "rows_support.h"
#include "scratch.h"
#include "unit_support.h"

namespace {

using coll_test::LogMark;

const char kDict[] =
    "name ARG;\ntype CHAR(40);\n"
    "name W1;\ntype CHAR(8);\n"
    "name W2;\ntype CHAR(8);\n"
    "name LINE;\ntype CHAR(30);\n"
    "name V1;\ntype CHAR(30);\n"
    "name V2;\ntype CHAR(30);\n"
    "name V3;\ntype CHAR(30);\n"
    "name V4;\ntype CHAR(30);\nend;\n";

// Prints each argument as a data line; after "-filein" the words of the file, after "--"
// those of standard input (the parameters end in a zero byte there).
const char kArgsScript[] = R"(#!/bin/sh
each='for a; do printf -- "->%s\n" "$a"; done'
case "$1" in
  -filein) xargs sh -c "$each" sh < "$2" ;;
  --) tr -d '\000' | xargs sh -c "$each" sh ;;
  *) sh -c "$each" sh "$@" ;;
esac
)";

// Lines of each result format, with message lines among them.
const char kFormatScript[] = R"(#!/bin/sh
case "$1" in
  simple)
    echo "ABC1234W a warning from the exit"
    echo "->s1 one"
    echo "s2 two"
    echo "\"s 3\",three"
    echo "ABCD1234I information"
    echo "s4 four"
    echo "s5 five"
    echo "s6 six" ;;
  tabbed) printf -- '->t1\tone\nt2\ttwo\nABCD1234E an error line\n' ;;
  formatted) echo "->  a formatted line   " ;;
esac
)";

class ExitRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    odbc_test::use_private_drivers();
    if (work_buff == nullptr) work_buff = static_cast<char*>(MEM_ALLOC(sizeof_work_buff));
    dir_ = files_.dir();
    jut::set_env("COLL_HOME", dir_);
    jut::set_env("COLL_SERVERID", "INST1");
    WriteScript("args.sh", kArgsScript);
    WriteScript("fmt.sh", kFormatScript);
    WriteScript("sleepy.sh", "#!/bin/sh\necho $$ > " + dir_ +
                                 "/sleepy.pid\necho '->before the sleep'\nsleep 30 &\necho $! > " +
                                 dir_ + "/sleep.pid\nwait\n");
    WriteScript("mark.sh", "#!/bin/sh\ntouch " + dir_ + "/marker\necho '->marked'\n");
    std::memset(&process_, 0, sizeof process_);
    std::strcpy(process_.distrib_name, "collector");
    dbx_login_set(process_.login.user, "jsv");
    dbx_login_set(process_.login.server, "HOST1");
    collector_process = &process_;
    conn_state = 1;
    db_connected = 0;
    std::string db = dir_ + "/exits.db";
    jut::set_env("JSV_ODBC_DRIVER", "SQLite3");
    jut::set_env("JSV_ODBC_EXTRA", "Database=" + db);
    Exec("create table vals(V1 varchar(30), V2 varchar(30), V3 varchar(30), V4 varchar(30))");
    Exec("insert into vals values('Sales DB', 'a;touch " + dir_ + "/X', '$(touch " + dir_ +
         "/X)', 'x -filein /etc/hostname')");
    Exec("create table novals(V1 varchar(30))");
    files_.Write("dict", kDict);
    ASSERT_EQ(parse_dict_ctl(), 0);
    coll_detail::reset_child_trace_env();
    coll_detail::set_stop_throws(true);
    coll_detail::reset_stop();
  }
  void TearDown() override {
    release_connection(1);
    if (process_.login.connection != nullptr) freeDBresults(&process_.login.connection, 'x');
    collector_process = nullptr;
    free_dict_entries();
    coll_detail::reset_stop();
    coll_detail::set_stop_throws(false);
    for (const char* name : {"JSV_ODBC_DRIVER", "JSV_ODBC_EXTRA", "COLL_HOME", "COLL_SERVERID",
                             "JUT_TRC1_LOG", "JMB_COLL_EXE_TRC1"})
      jut::unset_env(name);
  }
  void WriteScript(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    jmb_test::write_file(path, text);
    chmod(path.c_str(), 0755);
  }
  void Exec(const std::string& sql) {
    if (process_.login.connection == nullptr) {
      ASSERT_EQ(connect_to_SqlServer(&process_), 0);
    }
    dbx* d = process_.login.connection;
    ASSERT_EQ(DoSQL(d, sql.c_str()), 0) << sql;
    process_row_results(d, nullptr, sql.c_str());
    freeDBresults(&d, 'a');
  }
  // The value cursors and the given exit cursors as the collection file.
  void Load(const std::string& cursors) {
    files_.Write("coll",
                 "cursor VALS;\nINSERT INTO vals (V1, V2, V3, V4) VALUES (:V1, :V2, :V3, :V4);\n"
                 "interval 60;\nlimit 5;\n"
                 "cursor NONE;\nINSERT INTO novals (V1) VALUES (:V1);\ninterval 60;\nlimit 5;\n" +
                     cursors + "end;\n");
    ASSERT_EQ(load_collection(), 0);
    int32_t total = 0;
    ASSERT_EQ(prep_l_fetch(find_cursor("VALS"), Stamp(), &total), 0);
    ASSERT_EQ(find_cursor("VALS")->row_count, 1);
  }
  static std::string ExitCursor(const std::string& name, const std::string& columns,
                                const std::string& exit, const std::string& script,
                                const std::string& extra = "") {
    std::string values;
    for (size_t start = 0; start < columns.size();) {
      size_t comma = columns.find(',', start);
      std::string col = columns.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      values += (values.empty() ? ":" : ", :") + col;
      start = comma == std::string::npos ? columns.size() : comma + 1;
    }
    return "cursor " + name + ";\nINSERT INTO x (" + columns + ") VALUES (" + values + ");\n" +
           "fetch_exit " + exit + ";\nscript " + script + ";\ninsert_select SELECT " + columns +
           " FROM X;\ninterval 60;\nlimit 20;\n" + extra;
  }
  static const char* Stamp() { return "20261214120000"; }
  // Runs the cursor once: the fetch status.
  static int Run(const char* name) {
    int32_t total = 0;
    return prep_l_fetch(find_cursor(name), Stamp(), &total);
  }
  static std::vector<std::string> Rows(const char* name) {
    std::vector<std::string> rows;
    const curs* c = find_cursor(name);
    for (const cursor_row* r = c->first_row; r != nullptr; r = r->next) {
      std::string text(r->text, c->length);
      for (char& ch : text)
        if (ch == '\0') ch = '|';
      rows.push_back(text);
    }
    return rows;
  }
  static std::string Status(const char* name) {
    const curs* c = find_cursor(name);
    return std::to_string(c->rc) + " [" + std::string(c->rc_text, RC_TEXT_SIZE) + "]";
  }
  bool Exists(const std::string& name) const {
    struct stat st{};
    return stat((dir_ + "/" + name).c_str(), &st) == 0;
  }

  coll_test::CtlFiles files_;
  coll_test::CursorListGuard guard_;
  distrib process_;
  std::string dir_;
};

std::string pad(const std::string& text, size_t width) {
  return text + std::string(width - text.size(), ' ');
}

TEST_F(ExitRunTest, EachFormatFillsItsCursorAndMessagesAreNeverRows) {
  Load(ExitCursor("XS", "W1,W2", "fetchx2", dir_ + "/fmt.sh simple", "start_after 2;\nstop_after 3;\n") +
       ExitCursor("XT", "W1,W2", "fetchx3", dir_ + "/fmt.sh tabbed") +
       ExitCursor("XF", "LINE", "fetchx5", dir_ + "/fmt.sh formatted") +
       ExitCursor("XC", "ARG", "fetchx1", dir_ + "/args.sh one two"));
  LogMark log;
  for (const char* name : {"XS", "XT", "XF", "XC"}) EXPECT_EQ(Run(name), 0) << name << log.Text();
  // Columns are joined by a NUL (shown as "|"); the formatted value is trimmed, not padded.
  EXPECT_EQ(Rows("XS"), (std::vector<std::string>{"s 3     |three   ", "s4      |four    ",
                                                  "s5      |five    "}));
  EXPECT_EQ(Rows("XT"), (std::vector<std::string>{"t1      |one     ", "t2      |two     "}));
  EXPECT_EQ(Rows("XF"), (std::vector<std::string>{"  a formatted line||||||||||||"}));
  EXPECT_EQ(Rows("XC"), (std::vector<std::string>{pad("one", 40), pad("two", 40)}));
  EXPECT_EQ(Status("XS"), "100 [               0]");
  std::string text = log.Text();
  for (const char* message : {">(", "ABC1234W a warning from the exit", "ABCD1234I information",
                              "ABCD1234E an error line"})
    EXPECT_NE(text.find(message), std::string::npos) << message << "\n" << text;
}

bool process_gone(const std::string& pid_file) {
  std::string text = jmb_test::read_file(pid_file);
  int pid = std::atoi(text.c_str());
  return pid > 0 && kill(pid, 0) != 0;
}

TEST_F(ExitRunTest, TimedRunEndsItsGroupAndKeepsNoLines) {
  Load(ExitCursor("XTO", "ARG", "fetchx1t2", dir_ + "/sleepy.sh"));
  auto start = std::chrono::steady_clock::now();
  LogMark log;
  // A run ended at its time limit is a failed fetch, said in an E line.
  EXPECT_EQ(Run("XTO"), FETCH_EXIT_FAILED);
  EXPECT_NE(log.Text().find("ran past its time limit of 2 seconds"), std::string::npos)
      << log.Text();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 25.0) << "the limit of 2 s ended the run";
  EXPECT_TRUE(Rows("XTO").empty()) << "the line written before the time-out is no answer";
  EXPECT_EQ(Status("XTO"), "-1 [              -1]");
  // The script and its sleeping child: nothing of the group is left (reaped or ended).
  for (int i = 0; i < 100 && !(process_gone(dir_ + "/sleepy.pid") && process_gone(dir_ + "/sleep.pid")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(process_gone(dir_ + "/sleepy.pid"));
  EXPECT_TRUE(process_gone(dir_ + "/sleep.pid"));
}

TEST_F(ExitRunTest, StartedRunGivesNoRowsAndInternalOptionsRunNothing) {
  Load(ExitCursor("XP", "ARG", "fetchx1p", dir_ + "/mark.sh") +
       ExitCursor("XIT", "ARG", "fetchxit", dir_ + "/mark.sh") +
       ExitCursor("XIP", "ARG", "fetchxip", dir_ + "/mark.sh") +
       ExitCursor("XI", "ARG", "fetchxi", dir_ + "/mark.sh"));
  LogMark log;
  for (const char* name : {"XIT", "XIP", "XI"}) {
    EXPECT_EQ(Run(name), 1) << name;
    EXPECT_TRUE(Rows(name).empty()) << name;
    EXPECT_EQ(Status(name), "-1 [              -1]") << name;
  }
  EXPECT_NE(log.Text().find("FXR4025E"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("Invalid internal exit option 0"), std::string::npos);
  EXPECT_FALSE(Exists("marker"));
  EXPECT_EQ(Run("XP"), 1);
  EXPECT_TRUE(Rows("XP").empty());
  EXPECT_EQ(Status("XP"), "-1 [              -1]");
  for (int i = 0; i < 200 && !Exists("marker"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Exists("marker")) << "the started script ran";
}

TEST_F(ExitRunTest, VariableOfACursorWithoutRowsRunsNothing) {
  Load(ExitCursor("XV", "ARG", "fetchx2", dir_ + "/mark.sh [NONE.V1]"));
  LogMark log;
  EXPECT_EQ(Run("XV"), 1);
  EXPECT_NE(log.Text().find("FXR4020E"), std::string::npos) << log.Text();
  EXPECT_FALSE(Exists("marker"));
  EXPECT_TRUE(Rows("XV").empty());
}

TEST_F(ExitRunTest, RowValuesReachTheScriptAsOneWordEach) {
  const std::string script = dir_ + "/args.sh [VALS.V1] [VALS.V2] [VALS.V3] [VALS.V4] end";
  Load(ExitCursor("XU", "ARG", "fetchx3", script) + ExitCursor("XR", "ARG", "fetchx1t20", script));
  const std::vector<std::string> words = {"Sales DB", "a;touch " + dir_ + "/X",
                                          "$(touch " + dir_ + "/X)", "x -filein /etc/hostname",
                                          "end"};
  for (const char* name : {"XU", "XR"}) {
    LogMark log;
    ASSERT_EQ(Run(name), 0) << name << log.Text();
    std::vector<std::string> rows;
    for (const std::string& w : words) rows.push_back(pad(w.substr(0, 40), 40));
    EXPECT_EQ(Rows(name), rows) << name;
  }
  EXPECT_FALSE(Exists("X"));
}

TEST_F(ExitRunTest, RequestCommandRunsTheLibraryInProcess) {
  std::string libdir = jmb_test::make_dir("sqlreq-lib");
  jmb_test::run_command(std::string("cp ") + RUNNER_LIB_DIR + "/full/libjsvsqld.so " + libdir);
  win::detail::set_program_directory(libdir);
  Load(ExitCursor("XQ", "ARG", "fetchx2", "jsvsql 13 [VALS.V1]"));
  EXPECT_EQ(Run("XQ"), 0);
  win::detail::set_program_directory("");
  ASSERT_FALSE(Rows("XQ").empty());
  EXPECT_EQ(Rows("XQ")[0], pad("parms=13", 40)) << "the quoted value is the request's third word";
}

// A request that fails or an exit that ends other than with 0 is a failed fetch, whatever rows
// it wrote: they are no answer (and none at all is no "no rows"), and an E line names the
// cursor. An exit that ends with 0 and writes no row has no rows, which is no failure.
TEST_F(ExitRunTest, AFailedRunIsAFailedFetchNeverItsRows) {
  std::string libdir = jmb_test::make_dir("sqlreq-fail");
  jmb_test::run_command(std::string("cp ") + RUNNER_LIB_DIR + "/full/libjsvsqld.so " + libdir);
  win::detail::set_program_directory(libdir);
  WriteScript("ends3.sh", "#!/bin/sh\necho '->a row'\nexit 3\n");
  WriteScript("quiet.sh", "#!/bin/sh\nexit 0\n");
  WriteScript("quiet3.sh", "#!/bin/sh\nexit 3\n");
  Load(ExitCursor("XF", "ARG", "fetchx2", dir_ + "/ends3.sh") +
       ExitCursor("XE", "ARG", "fetchx2", dir_ + "/quiet3.sh") +
       ExitCursor("XFT", "ARG", "fetchx1t20", dir_ + "/ends3.sh") +
       ExitCursor("XQF", "ARG", "fetchx2", "jsvsql fail now") +
       ExitCursor("XN", "ARG", "fetchx2", dir_ + "/quiet.sh"));
  for (const char* name : {"XF", "XE", "XFT", "XQF"}) {
    SCOPED_TRACE(name);
    LogMark log;
    EXPECT_NE(Run(name), 0);
    EXPECT_TRUE(Rows(name).empty());
    EXPECT_EQ(Status(name), "-1 [              -1]");
    std::string text = log.Text();
    EXPECT_NE(text.find("YFR0370E"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("For cursor ") + name + ","), std::string::npos) << text;
  }
  LogMark log;
  EXPECT_EQ(Run("XN"), 1);
  EXPECT_TRUE(Rows("XN").empty());
  EXPECT_EQ(log.Text().find("YFR0370E"), std::string::npos) << log.Text();
  win::detail::set_program_directory("");
}

// A request served in process that fails run after run (as while its server refuses the
// logon): every line said around a failed run (the files it names, the library's result, the
// exit's and the fetch's failure) is said for the first run only, and the count of the failed
// runs once a request is answered again.
TEST_F(ExitRunTest, ARequestFailingRunAfterRunSaysItsLinesOnceThenItsCount) {
  std::string libdir = jmb_test::make_dir("sqlreq-failing");
  jmb_test::run_command(std::string("cp ") + RUNNER_LIB_DIR + "/full/libjsvsqld.so " + libdir);
  win::detail::set_program_directory(libdir);
  Load(ExitCursor("XQF", "ARG", "fetchx2", "jsvsql fail now") +
       ExitCursor("XQ", "ARG", "fetchx2", "jsvsql 13 [VALS.V1]"));
  LogMark log;
  for (int i = 0; i < 4; ++i) EXPECT_NE(Run("XQF"), 0);
  const std::string failing = log.Text();
  for (const char* line : {"Output filename", "Input filename", "UEX3047AT", "FXR4054E",
                           "YFR0370E"})
    EXPECT_EQ(jmb_test::count_of(failing, line), 1) << line << "\n" << failing;
  EXPECT_EQ(Run("XQ"), 0);
  win::detail::set_program_directory("");
  EXPECT_NE(log.Text().find("SQL requests answered again after 4 failed"), std::string::npos)
      << log.Text();
}

TEST_F(ExitRunTest, ChildTracesGoNowhereOrToTheNamedFileNeverIntoRows) {
  std::string probe = EXIT_TRACE_PROBE;
  std::string cwd = jmb_test::run_command("pwd");
  while (!cwd.empty() && cwd.back() == '\n') cwd.pop_back();
  std::remove((cwd + "/nullfile").c_str());
  jut::unset_env("JMB_COLL_EXE_TRC1");
  jut::unset_env("JUT_TRC1_LOG");
  Load(ExitCursor("XN", "ARG", "fetchx2", probe));
  EXPECT_EQ(Run("XN"), 0);
  EXPECT_EQ(Rows("XN"), (std::vector<std::string>{pad("probe", 40)}));
  EXPECT_EQ(jut::get_env("JUT_TRC1_LOG").value_or(""), "nullfile");
  EXPECT_EQ(jut::get_env("JUT_TRC1").value_or(""), "ERROR");
  struct stat st{};
  EXPECT_NE(stat((cwd + "/nullfile").c_str(), &st), 0) << "no file of that name";

  // With the switch the trace lands in the named file of the log directory.
  std::string logs = jmb_test::make_dir("exit-logs");
  const char* out_before = env_vars.out;
  env_vars.out = logs.c_str();
  jut::set_env("JMB_COLL_EXE_TRC1", "1");
  jut::unset_env("JUT_TRC1_LOG");
  coll_detail::reset_child_trace_env();
  del_cur();
  Load(ExitCursor("XN", "ARG", "fetchx2", probe));
  EXPECT_EQ(Run("XN"), 0);
  env_vars.out = out_before;
  EXPECT_EQ(Rows("XN"), (std::vector<std::string>{pad("probe", 40)}));
  EXPECT_EQ(jut::get_env("JUT_TRC1_LOG").value_or("").rfind("\"" + logs, 0), 0u)
      << jut::get_env("JUT_TRC1_LOG").value_or("");
  std::string listing = jmb_test::run_command("cat " + logs + "/*exitprobe_*-.LOG");
  EXPECT_NE(listing.find("probe trace line"), std::string::npos) << listing;
}

TEST_F(ExitRunTest, ScriptExitTakesThreeLetterMessagesOnly) {
  WriteScript("msgs.sh", "#!/bin/sh\necho 'ABC1234W three letters'\necho 'ABCD1234E four letters'\n"
                         "echo 'ABC1234S not a script message'\necho '->a b'\n");
  Load(ExitCursor("XM", "W1,W2", "fetchxi1", dir_ + "/msgs.sh"));
  LogMark log;
  EXPECT_EQ(call_script_exit(find_cursor("XM"), Stamp(), 2), 0);
  EXPECT_EQ(Rows("XM"), (std::vector<std::string>{"ABCD1234|four    ", "ABC1234S|not     ", "a       |b       "}));
  std::string text = log.Text();
  // Logged as it came, with no message id or time before it.
  EXPECT_NE(text.find("(" + std::to_string(jut::thread_id()) + ")ABC1234W three letters\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("four letters\n"), std::string::npos) << text;
}

}  // namespace
