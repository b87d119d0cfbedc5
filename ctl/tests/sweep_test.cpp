// Every statement refused, its link cut or its answer cut short by an error, one at a time:
// each numbered request of the SQL request library and each exit that connects runs once on
// the sweep's answers to learn the statements it sends, then once for every statement with
// each fault the recorded server plants that meets its recorded answer (sweep_oracle.h; what
// is passed over, and why, where the runs are chosen below). A faulted run must end as a failure
// that an E line says, or answer only no-data values (-1, blank, "nodata") where its answer
// differs from the clean one and name with a line every row it passed over; a fault that took
// figures the clean run read and leaves the clean answer took them as read. The targets run in
// groups, a CTest test each, so that the groups run side by side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "jut.h"
#include "odbc_env.h"
#include "recorded_server.h"
#include "scratch.h"
#include "sweep_answers.h"
#include "sweep_oracle.h"
#include "winreg.h"

namespace {

using sweep::Outcome;

constexpr char kPassword[] = "Sweep-Pw-95";

// The sweep's answers: the production answers with what makes each path run.
std::string sweep_answers() { return std::string(JMB_ANSWERS) + "/sweep.tds"; }

// A program as the collection file runs it.
struct Target {
  std::string name;     // how findings name it
  std::string program;  // in the bin directory
  std::vector<std::string> words;
  std::vector<sweep::NoData> own;  // its own no-data values
  std::string answers = sweep_answers();
  std::vector<std::string> env;  // NAME=value settings of its run
};

Target request(int code, std::vector<std::string> more = {}, std::string name = "") {
  std::vector<std::string> words{std::to_string(code)};
  words.insert(words.end(), more.begin(), more.end());
  return {name.empty() ? "request " + std::to_string(code) : name, "jsvsqlctl", words, {},
          sweep_answers(), {}};
}

Target exit_program(const std::string& name, const std::string& program,
                    std::vector<std::string> words = {}, std::vector<std::string> env = {},
                    std::vector<sweep::NoData> own = {}) {
  return {name, program, words, own, sweep_answers(), env};
}

// The groups of targets, each a CTest test of its own: the library's numbered requests through
// jsvsqlctl as the collector's runner loads it, with the words of the collection file's
// scripts at a first sample (no previous values) and, where a later sample takes another path,
// at a later one; the requests the collection file does not run with the words their callers
// give; the exits that connect.
std::map<std::string, std::vector<Target>> all_groups() {
  std::map<std::string, std::vector<Target>> g;
  Target detail = request(6);
  // A database whose `use` the server refuses is one the login cannot use: its row says so
  // (use failed 1) and names no files, as the server answered.
  detail.own = {{35, "n/a"}, {36, "n/a"}, {43, "1"}};
  Target files = request(7);
  // A filter that names no database of the server (one dropped or renamed after the filter was
  // written): the answer is the no-data row, which carries no figure but those its layout fixes
  // (the detail's id 0, unavailable 1, oldest transaction 0 and not suspect 0).
  const std::string gone = "COLL_INCLUDE_DBNAMES=|gone|";
  Target detail_filtered = request(6, {}, "request 6 filtered");
  detail_filtered.own = detail.own;
  detail_filtered.own.insert(detail_filtered.own.end(), {{4, "0"}, {22, "1"}, {24, "0"}, {25, "0"}});
  detail_filtered.env = {gone};
  Target files_filtered = request(7, {}, "request 7 filtered");
  // Its no-data row writes a blank between double quotes into each quoted text field.
  files_filtered.own = files.own;
  for (size_t field : {2, 6, 7, 8}) files_filtered.own.push_back({field, "\" \""});
  files_filtered.env = {gone};
  // The space of a database through the caller's space procedure.
  g["Databases"] = {detail, files, request(1, {"skip", "jsv_space", "master"}), detail_filtered,
                    files_filtered};
  Target tables = request(13);
  // The time a table-detail row was made moves from run to run, also where the two clean runs
  // give one value (a faulted run is a minute on).
  tables.own = {{10, sweep::kAnyValue}};
  g["Tables"] = {tables, request(98), request(99)};
  Target failed = request(12);
  // The failed jobs not read give the caller's words back, the first sample's mark among them,
  // so that they are counted once the history can be read.
  failed.own = {{3, "9999"}};
  Target failed_later = request(12, {"10000", "20241213", "220000"}, "request 12 later");
  failed_later.own = {{2, "10000"}, {3, "20241213"}, {4, "220000"}};
  g["Jobs"] = {failed, failed_later, request(14), request(26), request(27), request(28),
               request(29), request(31)};
  g["Counters"] = {request(8), request(11), request(15), request(16), request(17), request(18)};
  g["CounterSets"] = {request(19), request(22), request(23), request(24), request(25),
                      request(30)};
  // The caller's own procedure and statement: what they answer is the caller's, no rows
  // included.
  Target procedure = request(2, {"master", "sp_helpdb"});
  Target statement = request(3, {"master", "\"select name , state from sys.databases\""});
  procedure.own = statement.own = {{0, sweep::kAnyValue}};
  g["Statements"] = {procedure, statement, request(4), request(20, {"4135"}), request(21)};
  // The buffer and network statistics DBCC SQLPERF gave up to SQL Server 2000 (a later server
  // knows neither): on the answers of such a server.
  g["Legacy"] = {request(9), request(10)};
  for (Target& t : g["Legacy"]) t.answers = std::string(JMB_ANSWERS) + "/sweep_sql2000.tds";
  g["Exits"] = {exit_program("jsvfgrp", "jsvfgrp"),
                // The file-group exit's no-data row holds 0 in its second field by its layout.
                exit_program("jsvfgrp filtered", "jsvfgrp", {}, {gone}, {{2, "0"}}),
                exit_program("jsvserv", "jsvserv"),
                exit_program("jsvtxt", "jsvtxt", {"-s", "127.0.0.1", "-v", "16.0", "-l", "52"})};
  return g;
}

// A group's targets; SWEEP_TARGETS="request 4,jsvfgrp" keeps those alone, for a developer's
// look at one.
std::vector<Target> targets_of(const std::string& group) {
  std::vector<Target> out = all_groups()[group];
  if (const char* only = getenv("SWEEP_TARGETS")) {
    std::string list = std::string(",") + only + ",";
    std::vector<Target> chosen;
    for (const Target& t : out)
      if (list.find("," + t.name + ",") != std::string::npos) chosen.push_back(t);
    return chosen;
  }
  return out;
}

// Findings that the mends under way have not yet removed: (target, K, fault name); none today.
// The sweep fails on a finding not listed and on a listed one it no longer finds.
const std::set<std::tuple<std::string, long, std::string>> kExpected = {};

std::string shell_word(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Result {
  Outcome outcome;
  std::vector<std::string> journal;
  std::string unmatched;  // the first request no answer matched
};

// A recorded server on one answer file that serves one run after another, each run with the
// fault its fault file plants and the answers from their first turns.
class Server {
 public:
  explicit Server(const std::string& answers)
      : dir_(jmb_test::make_dir("sweep_server" + std::to_string(++servers_))) {
    jmb_test::write_file(dir_ + "/fault", "start none\n");
    server_ = std::make_unique<tds_recorded::RecordedServer>(tds_recorded::ServerOptions{
        answers, kPassword, 3600, {"--fail-file", dir_ + "/fault"}});
  }
  bool ok() const { return server_->ok(); }
  std::string Errors() const { return server_->Errors(); }

  // One run of the target, the fault planted (none: "none").
  Result Run(const Target& t, const std::string& fault) {
    std::string run = dir_ + "/run" + std::to_string(++runs_);
    mkdir(run.c_str(), 0700);
    jmb_test::write_file(dir_ + "/fault.new", "run" + std::to_string(runs_) + " " + fault + "\n");
    rename((dir_ + "/fault.new").c_str(), (dir_ + "/fault").c_str());
    std::string command = "env COLL_PORT=" + std::to_string(server_->port()) + " TMPDIR=" +
                          run;
    for (const std::string& e : t.env) command += " " + shell_word(e);
    command += " timeout 120 " + jmb_test::bin_path(t.program);
    for (const std::string& w : t.words) command += " " + shell_word(w);
    command += " </dev/null 2>" + run + "/err";
    Result result;
    result.outcome.out = jmb_test::run_command(command, &result.outcome.status);
    result.outcome.err = jmb_test::read_file(run + "/err");
    std::vector<std::string> journal = server_->Journal();
    result.journal.assign(journal.begin() + static_cast<long>(std::min(seen_, journal.size())),
                          journal.end());
    seen_ = journal.size();
    for (const std::string& line : result.journal) {
      if (line.find("\"answer\":\"unmatched\"") != std::string::npos) {
        result.unmatched = line;
        break;
      }
    }
    return result;
  }

 private:
  std::string dir_;
  std::unique_ptr<tds_recorded::RecordedServer> server_;
  int runs_ = 0;
  size_t seen_ = 0;
  static inline std::atomic<int> servers_{0};
};

// A worker's servers, one per answer file, started as its jobs first need them.
class Servers {
 public:
  Server* For(const std::string& answers) {
    std::unique_ptr<Server>& s = servers_[answers];
    if (!s) s = std::make_unique<Server>(answers);
    if (!s->ok()) {
      ADD_FAILURE() << "the recorded server did not start on " << answers << ": " << s->Errors();
      return nullptr;
    }
    return s.get();
  }

 private:
  std::map<std::string, std::unique_ptr<Server>> servers_;
};

void set_text(const std::string& key_path, const std::string& name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

void use_recorded_settings() {
  odbc_test::use_recorded_server(kPassword);
  jut::set_env("COLL_DB_TIMEOUT", "20");
  jut::set_env("COLL_DBVERSION", "16.0");
  jut::unset_env("JSV_NAMED_INSTANCE");
  jut::unset_env("COLL_INCLUDE_DBNAMES");
  // jsvserv reads the installation's path from the setup key.
  set_text("Software\\Microsoft\\MSSQLServer\\Setup", "SQLPath", "/opt/mssql");
}

// Runs the jobs on two workers (the machine may have no more), each with servers of its own.
template <typename Job>
void on_two_workers(size_t jobs, Job job) {
  std::atomic<size_t> next{0};
  auto work = [&]() {
    Servers servers;
    for (size_t i; (i = next++) < jobs;) job(servers, i);
  };
  std::thread other(work);
  work();
  other.join();
}

// The oracle: what passes and what is a finding.
TEST(SweepOracle, NoDataOrASaidFailureOnly) {
  using sweep::Struck;
  const Outcome clean{0, "->12 0 9990 30\n->\"db1\" 5 \"Active\"\n->\"db2\" 7 \"Active\"\n",
                      "EOS2200E X(38) (9780)no agent service\n"};
  const std::string head = "->12 0 9990 30\n";
  struct Case {
    const char* what;
    Outcome faulted;
    size_t findings;
    Struck struck = Struck::none;  // what the fault took from the program
  } cases[] = {
      {"the same answer", clean, 0},
      {"no-data values", {0, "->12 -1 -1 -1\n->\"db1\" 5 \"\"\n->\"db2\" -1 \"nodata\"\n", ""}, 0},
      {"a zero given for a figure not read", {0, "->12 0 10000 0\n->\"db1\" 5 \"Active\"\n->\"db2\" 7 \"Active\"\n", ""}, 2},
      {"a failure said", {4, "", "MSS0520E the link was lost\n"}, 0},
      {"a failure said by a warning", {2, "", "MSS0954W X(205) (9620)Could not connect\n"}, 0},
      {"a failure said by a short id", {2, "", "FGRP104W X(141) (9620)doSQL failed\n"}, 0},
      {"a failure unsaid: the line the clean run wrote too",
       {4, "", "EOS2200E X(38) (1234)no agent service\n"}, 1},
      // Each row left out needs a line that names it; any new line is not enough.
      {"a row passed over with a line naming it",
       {0, head + "->\"db2\" 7 \"Active\"\n", "MSS0540W Database 'db1' passed over\n"}, 0},
      {"a row missing without a word", {0, head + "->\"db2\" 7 \"Active\"\n", ""}, 1},
      {"a row missing, the line names another",
       {0, head + "->\"db2\" 7 \"Active\"\n", "MSS0540W db10 passed over\n"}, 1},
      {"two rows missing, one named", {0, head, "MSS0540W db2 passed over\n"}, 1},
      {"a text turned into another",
       {0, head + "->\"db1\" 5 \"none\"\n", "MSS0540W db2 passed over\n"}, 1},
      {"quotes alone", {0, head + "->db1 5 Active\n->\"db2\" 7 \"Active\"\n", ""}, 0},
      // The no-data row in the place of a row of data leaves that row out.
      {"a row answered by the no-data row",
       {0, head + "->\"nodata\" -1 \"nodata\"\n->\"db2\" 7 \"Active\"\n", ""}, 1},
      {"a row answered by the no-data row, named",
       {0, head + "->\"nodata\" -1 \"nodata\"\n->\"db2\" 7 \"Active\"\n",
        "MSS0540W db1 could not be read\n"}, 0},
      // No row at all is never an answer with success, whatever the lines say.
      {"no row at all, said", {0, "", "MSS0540W db1 db2 12 the list could not be read\n"}, 1},
      // A fault that took figures the clean run read, answered by the clean answer again: the
      // figures were given as read, said or not. Where the clean run read nothing, the same
      // answer is right, once a line says the statement failed.
      {"refused, the clean answer again, unsaid", clean, 1, Struck::data},
      {"refused, the clean answer again, said",
       {0, clean.out, clean.err + "MSS0560W X(1) (1)refused\n"}, 1, Struck::data},
      {"refused where nothing was read, the same answer, said",
       {0, clean.out, clean.err + "MSS0560W X(1) (1)refused\n"}, 0, Struck::nothing},
      {"refused where nothing was read, the same answer, unsaid", clean, 1, Struck::nothing},
      {"refused, a no-data value", {0, "->12 0 9990 -1\n->\"db1\" 5 \"Active\"\n->\"db2\" 7 \"Active\"\n", ""}, 0, Struck::data},
      {"refused, a failure said", {4, "", "MSS0520E the link was lost\n"}, 0, Struck::data},
      // Messages alone are a true answer of nothing: a count or a size may read 0, a text may
      // not turn into another.
      {"nothing answered, a count of 0", {0, "->12 0 9990 0\n->\"db1\" 5 \"Active\"\n->\"db2\" 7 \"Active\"\n", ""}, 0, Struck::answered_nothing},
      {"nothing answered, another text", {0, "->12 0 9990 30\n->\"db1\" 5 \"Active\"\n->\"db2\" 7 \"Gone\"\n", ""}, 1, Struck::answered_nothing},
  };
  // A caller's own statement may answer no rows.
  EXPECT_EQ(sweep::judge(clean, {0, "", ""}, {{0, sweep::kAnyValue}}).size(), 0u);
  for (const Case& c : cases) {
    std::vector<std::string> said = sweep::judge(clean, c.faulted, {}, c.struck);
    EXPECT_EQ(said.size(), c.findings) << c.what << ": " << (said.empty() ? "" : said[0]);
  }
  // A table's status row in the place of its rows: a line naming the table's cursor names them.
  const Outcome status_row{0, "->\"nodata\" -1 -1 -1\n", ""};
  EXPECT_EQ(sweep::judge(clean, status_row, {}, Struck::none, "JSVSRVD").size(), 3u);
  const Outcome said_row{0, status_row.out, "YFR0370E For cursor JSVSRVD, fetch failed\n"};
  EXPECT_EQ(sweep::judge(clean, said_row, {}, Struck::none, "JSVSRVD").size(), 0u);
  EXPECT_EQ(sweep::judge(clean, said_row, {}, Struck::none, "JSVSRVR").size(), 3u);
  // A field that moves from run to run is no trace of the fault.
  EXPECT_EQ(sweep::judge(clean, {0, "->13 0 9990 30\n->\"db1\" 5 \"Active\"\n->\"db2\" 7 \"Active\"\n", ""},
                         {{1, sweep::kAnyValue}}, Struck::data).size(), 1u);
  // A no-data row stands for no row: it carries no figure beside the values its layout fixes.
  struct NoDataRow {
    const char* out;
    size_t findings;
  } no_data_rows[] = {
      {"->-1\t-1\t\"nodata\"\t0\t\" \"\t1\n", 1},  // field 4 (0) is no value of its own
      {"->0\t0\t\"nodata\"\t0\t\" \"\t1\n", 3},    // 0 % free where no database was read
      {"->-1\t-1\t\"nodata\"\t0\t\" \"\t-1\n", 1},
      {"->12\t\"db1\"\t0\n", 0},                      // a row of data: not its business
      {"->\"No Data\"\t-1\t\" \"\t-1\t-1\t1 FGRP109 No usable database\n", 0},
      {"->\"No Data\"\t-1\t\" \"\t-1\t-1\t0 FGRP109 No usable database\n", 1},
  };
  for (const NoDataRow& c : no_data_rows) {
    EXPECT_EQ(sweep::figures_in_no_data_rows({0, c.out, ""}, {{6, "1"}}).size(), c.findings)
        << c.out;
  }
  EXPECT_EQ(sweep::fields_of("0\t0\tname with blanks\t"),
            (std::vector<std::string>{"0", "0", "name with blanks", ""}));
  // What a fault took, from the journal: rows recorded or none, an answer that was an error
  // already, a cut link.
  struct Journal {
    const char* line;
    Struck struck;
  } journals[] = {
      {R"({"answer":12,"fault":"refuse","recorded_rows":3})", Struck::data},
      {R"({"answer":12,"fault":"error","recorded_rows":1})", Struck::data},
      {R"({"answer":12,"fault":"error-after","recorded_rows":1})", Struck::data},
      {R"({"answer":12,"fault":"refuse","recorded_rows":0})", Struck::nothing},
      {R"({"answer":12,"fault":"error","recorded_rows":3,"fault_rows":1})", Struck::data},
      {R"({"answer":12,"fault":"error-after","recorded_rows":1,"fault_rows":1})", Struck::none},
      {R"({"answer":12,"fault":"info","recorded_rows":2})", Struck::answered_nothing},
      {R"({"answer":12,"fault":"info","recorded_rows":0})", Struck::answered_nothing},
      {R"({"answer":12,"error":true,"fault":"refuse","recorded_rows":0})", Struck::none},
      {R"({"answer":12,"fault":"drop","recorded_rows":5})", Struck::none},
  };
  for (const Journal& j : journals)
    EXPECT_EQ(sweep::struck_by({"{\"answer\":3}", j.line}), j.struck) << j.line;
  // The faults that meet a recorded answer: after a row only where it holds one, one link cut
  // (inside a list of two rows or more), messages alone only where a server answers so, on a
  // statement swept before the refusal and the error alone; the error after the set's end at
  // odd K, inside the set at even K.
  struct Planted {
    long k;
    sweep::Recorded recorded;
    bool again;
    std::vector<std::string> forms;
  } planted[] = {
      {1, {0, false}, false, {"1:refuse:229", "1:drop:0"}},
      {1, {3, false}, false, {"1:refuse:229", "1:drop:1", "1:error-after:1205:1"}},
      {2, {1, true}, false, {"2:refuse:297", "2:drop:0", "2:error:1205:1", "2:info"}},
      {3, {0, true}, false, {"3:refuse:300", "3:drop:0", "3:info"}},
      {3, {2, true}, true, {"3:refuse:300", "3:error-after:8115:1"}},
      {4, {0, false}, true, {"4:refuse:916"}},
  };
  for (const Planted& p : planted) {
    std::vector<std::string> forms;
    for (const sweep::Fault& f : sweep::faults_for(p.k, p.recorded, p.again)) forms.push_back(f.form);
    EXPECT_EQ(forms, p.forms) << p.k << " " << p.recorded.rows;
  }
}

// The planted fault reaches the client as the server would send it: the refusal's or the
// error's number and text in the request's E line, a cut link said as a failure, rows before
// a cut or an error read as rows, and informational messages alone read as no rows.
TEST(Sweep, APlantedFaultReachesTheClient) {
  use_recorded_settings();
  Target version = request(21);
  Server server(sweep_answers());
  ASSERT_TRUE(server.ok()) << server.Errors();
  Result clean = server.Run(version, "none");
  ASSERT_EQ(clean.outcome.status, 0) << clean.outcome.err;
  ASSERT_EQ(sweep::statements(clean.journal).size(), 1u) << clean.outcome.err;
  Result refused = server.Run(version, "1:refuse:297");
  EXPECT_NE(refused.outcome.status, 0);
  EXPECT_NE(refused.outcome.err.find("The user does not have permission to perform this action."),
            std::string::npos)
      << refused.outcome.err;
  Result cut = server.Run(version, "1:drop:0");
  EXPECT_NE(cut.outcome.status, 0) << cut.outcome.out;
  bool said = false;
  for (const std::string& line : cut.journal) said |= line.find("\"dropped\":true") != std::string::npos;
  EXPECT_TRUE(said);
  // The server list through the library's own statement request (its second statement, after
  // its `use`), which writes the rows it read: a cut after R rows leaves the client those R
  // rows, however few bytes they fill, then the end of input; an error after R rows, those rows
  // and the error's words; informational messages alone, no row. (What the request makes of
  // an error after rows or of no result set is the sweep's to judge, not this test's.)
  Target list = request(3, {"master", "\"select name, dbid, chsuid=substring(suser_sname(sid),1,72), "
                                      "status from master..sysdatabases\""});
  struct Case {
    const char* fault;
    std::vector<const char*> read, unread;  // database names
    const char* words;                      // in the messages
    bool failed;                            // the run must fail
  } cases[] = {
      {"2:drop:2", {"master", "tempdb"}, {"model"}, "", true},
      {"2:error:1205:1", {"master"}, {"tempdb"}, "chosen as the deadlock victim", false},
      {"2:error:8115:0", {}, {"master"}, "Arithmetic overflow error converting expression", true},
      {"2:error-after:1205:1", {"master"}, {"tempdb"}, "chosen as the deadlock victim", true},
      {"2:info", {}, {"master"}, "", false},
  };
  for (const Case& c : cases) {
    Result r = server.Run(list, c.fault);
    if (c.failed) {
      EXPECT_NE(r.outcome.status, 0) << c.fault << ": " << r.outcome.err;
    }
    for (const char* name : c.read) EXPECT_NE(r.outcome.out.find(name), std::string::npos) << c.fault << ": " << r.outcome.out;
    for (const char* name : c.unread) EXPECT_EQ(r.outcome.out.find(name), std::string::npos) << c.fault << ": " << r.outcome.out;
    EXPECT_NE(r.outcome.err.find(c.words), std::string::npos) << c.fault << ": " << r.outcome.err;
  }
  // The next run is clean again: the count starts anew with each run.
  EXPECT_EQ(server.Run(version, "none").outcome.out, clean.outcome.out);
  // A malformed fault or a number without its text (a refusal that ends a statement, an
  // error that refuses) ends the server before it listens.
  for (const char* bad : {"0:drop:1", "1:refuse:1205", "1:error:297:1", "1:error:1205", "1:error-after:297:1",
                          "1:info:1", "1:cut:0", "x"}) {
    int status = -1;
    jmb_test::run_command(tds_recorded::program_path() + " --answers " + sweep_answers() +
                              " --fail " + bad + " --max-seconds 5 2>/dev/null",
                          &status);
    EXPECT_EQ(status, 2) << bad;
  }
}

// One group of targets swept.
class SweepGroup : public ::testing::TestWithParam<std::string> {};

TEST_P(SweepGroup, EveryStatementRefusedCutOrCutShort) {
  use_recorded_settings();
  auto started = std::chrono::steady_clock::now();
  std::vector<Target> all = targets_of(GetParam());

  // The clean runs: their answers and statements; each runs twice, the second begun in a later
  // second of the clock than the first ended (so that every time the first stamped lies in an
  // earlier second than any of the second's), and the fields in which the two differ (a
  // sample time, a pass's time) are not compared.
  std::vector<Result> clean(all.size());
  on_two_workers(all.size(), [&](Servers& servers, size_t i) {
    Server* server = servers.For(all[i].answers);
    if (server == nullptr) return;
    clean[i] = server->Run(all[i], "none");
    const time_t ended = time(nullptr);
    while (time(nullptr) <= ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Result again = server->Run(all[i], "none");
    for (const sweep::NoData& n : sweep::moving_fields(clean[i].outcome, again.outcome))
      all[i].own.push_back(n);
  });

  // What each statement's recorded answer holds, from the answer files the targets run on.
  std::map<std::string, std::map<std::string, sweep::Recorded>> recorded;
  for (const Target& t : all) {
    if (recorded.count(t.answers)) continue;
    std::string error;
    EXPECT_TRUE(sweep::recorded_answers(t.answers, &recorded[t.answers], &error)) << error;
  }
  auto recorded_of = [&](size_t target, long k) {
    const std::vector<std::string> sent = sweep::statements(clean[target].journal);
    const std::map<std::string, sweep::Recorded>& answers = recorded[all[target].answers];
    auto at = answers.find(sent[static_cast<size_t>(k - 1)]);
    EXPECT_TRUE(at != answers.end()) << "no recorded answer " << sent[static_cast<size_t>(k - 1)];
    return at == answers.end() ? sweep::Recorded{} : at->second;
  };

  struct Job {
    size_t target;
    long k;
    sweep::Fault fault;
  };
  std::vector<Job> jobs;
  size_t skipped = 0;
  // Every statement of every target is swept, also one another target sends too: with every
  // fault that meets its recorded answer in the first target of the group that sends it (a
  // cut or an error after a row only where it holds one; informational messages alone only
  // for a DBCC command or a procedure, the only statements a server answers so), and in a
  // later target with those that take what it read on a sound link alone (the refusal, the
  // error after a row), as a link cut is the access layer's to say the same for every caller.
  // Within a target, a statement it repeats with the same recorded answer (the same statement
  // in each database) is swept at its first and its last occurrence: the last database of a
  // list, which no next database follows to meet what its statements left behind.
  std::set<std::string> swept;
  for (size_t i = 0; i < all.size(); ++i) {
    const Result& c = clean[i];
    EXPECT_EQ(c.outcome.status, 0) << all[i].name << ": " << c.outcome.err.substr(0, 2000);
    EXPECT_EQ(c.unmatched, "") << all[i].name << " sends a statement the answers lack";
    if (!c.unmatched.empty() || c.outcome.status != 0) continue;
    std::vector<std::string> sent = sweep::statements(c.journal);
    std::map<std::string, size_t> last;
    for (size_t k = 1; k <= sent.size(); ++k) last[sent[k - 1]] = k;
    std::set<std::string> seen;
    std::set<std::string> before = swept;
    for (size_t k = 1; k <= sent.size(); ++k) {
      if (!seen.insert(sent[k - 1]).second && last[sent[k - 1]] != k) {
        ++skipped;
        continue;
      }
      swept.insert(all[i].answers + " " + sent[k - 1]);
      bool again = before.count(all[i].answers + " " + sent[k - 1]) != 0;
      for (const sweep::Fault& f :
           sweep::faults_for(static_cast<long>(k), recorded_of(i, static_cast<long>(k)), again))
        jobs.push_back({i, static_cast<long>(k), f});
    }
  }

  // The runs of informational messages alone first: where one leaves the clean answer, the
  // statement's rows feed no figure of it, and a refusal of it takes nothing that was read.
  // For a query, which a server never answers so, the same run is made only where a refusal
  // or an error left the clean answer, to tell whether its rows feed the answer at all.
  std::stable_partition(jobs.begin(), jobs.end(), [](const Job& j) {
    return j.fault.form.find(":info") != std::string::npos;
  });
  std::map<std::pair<size_t, long>, bool> rows_unused;
  std::mutex lock;
  std::set<std::tuple<std::string, long, std::string>> found;
  auto sweep_jobs = [&](Servers& servers, size_t j) {
    const Job& job = jobs[j];
    const Target& t = all[job.target];
    Server* server = servers.For(t.answers);
    if (server == nullptr) return;
    Result faulted = server->Run(t, job.fault.form);
    const Outcome& answer = clean[job.target].outcome;
    const std::pair<size_t, long> at{job.target, job.k};
    sweep::Struck struck = sweep::struck_by(faulted.journal);
    if (job.fault.form.find(":info") != std::string::npos) {
      std::lock_guard<std::mutex> guard(lock);
      rows_unused[at] = sweep::same_answer(answer, faulted.outcome, t.own);
    }
    std::vector<std::string> said = sweep::judge(answer, faulted.outcome, t.own, struck);
    if (!said.empty() && struck == sweep::Struck::data) {
      std::unique_lock<std::mutex> guard(lock);
      if (!rows_unused.count(at)) {
        guard.unlock();
        Result probe = server->Run(t, std::to_string(job.k) + ":info");
        bool unused = sweep::same_answer(answer, probe.outcome, t.own);
        guard.lock();
        rows_unused[at] = unused;
      }
      if (rows_unused[at]) {
        guard.unlock();
        said = sweep::judge(answer, faulted.outcome, t.own, sweep::Struck::nothing);
      }
    }
    if (said.empty()) return;
    std::lock_guard<std::mutex> guard(lock);
    auto key = std::make_tuple(t.name, job.k, job.fault.name);
    found.insert(key);
    std::vector<std::string> sent = sweep::statements(clean[job.target].journal);
    for (const std::string& s : said) {
      printf("finding: %s, statement %ld (answer %s), %s%s: %s\n", t.name.c_str(), job.k,
             sent[static_cast<size_t>(job.k - 1)].c_str(), job.fault.name.c_str(),
             kExpected.count(key) ? " (expected)" : "", s.c_str());
    }
    if (getenv("SWEEP_TARGETS") != nullptr) {
      printf("  status %d, output:\n%s  messages:\n%s", faulted.outcome.status,
             faulted.outcome.out.c_str(), faulted.outcome.err.c_str());
    }
    fflush(stdout);
  };
  size_t first = static_cast<size_t>(std::count_if(jobs.begin(), jobs.end(), [](const Job& j) {
    return j.fault.form.find(":info") != std::string::npos;
  }));
  on_two_workers(first, sweep_jobs);
  on_two_workers(jobs.size() - first, [&](Servers& servers, size_t j) { sweep_jobs(servers, first + j); });
  // A clean run's no-data row: no fault is needed to see a figure in it.
  for (size_t i = 0; i < all.size(); ++i) {
    for (const std::string& s : sweep::figures_in_no_data_rows(clean[i].outcome, all[i].own)) {
      found.insert(std::make_tuple(all[i].name, 0L, std::string("the clean run")));
      printf("finding: %s, the clean run: %s\n", all[i].name.c_str(), s.c_str());
    }
  }
  std::set<std::string> names;
  for (const Target& t : all) names.insert(t.name);
  for (const auto& key : found) {
    EXPECT_TRUE(kExpected.count(key))
        << std::get<0>(key) << ", statement " << std::get<1>(key) << ", " << std::get<2>(key);
  }
  for (const auto& key : kExpected) {
    if (!names.count(std::get<0>(key))) continue;
    EXPECT_TRUE(found.count(key)) << "no longer found, take it off the list: " << std::get<0>(key)
                                  << ", statement " << std::get<1>(key) << ", " << std::get<2>(key);
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  printf("sweep %s: %zu targets, %zu faulted runs (%zu repeated statements passed over), %.0f s\n",
         GetParam().c_str(), all.size(), jobs.size(), skipped, seconds);
}

INSTANTIATE_TEST_SUITE_P(Groups, SweepGroup,
                         ::testing::Values("Counters", "CounterSets", "Databases", "Exits",
                                           "Jobs", "Legacy", "Statements", "Tables"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
