// Every statement refused and every link cut, one at a time: each numbered request of the SQL
// request library and each exit that connects runs once on the production answers to learn the
// statements it sends, then once for every statement with the recorded server refusing it or
// dropping the link after 0 and after 1 row of its answer. A faulted run must end as a failure
// that an E line says, or answer only no-data values (-1, blank, "nodata") where its answer
// differs from the clean one and say with a W line every row it passed over; a refusal that
// leaves the clean answer, success and no line took a figure as read.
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
#include <vector>

#include "jut.h"
#include "odbc_env.h"
#include "recorded_server.h"
#include "scratch.h"
#include "sweep_oracle.h"
#include "winreg.h"

namespace {

using sweep::Outcome;

constexpr char kPassword[] = "Sweep-Pw-95";

// A program as the collection file runs it.
struct Target {
  std::string name;     // how findings name it
  std::string program;  // in the bin directory
  std::vector<std::string> words;
  std::vector<sweep::NoData> own;  // its own no-data values
};

std::vector<Target> targets() {
  std::vector<Target> out;
  // The library's numbered requests, through jsvsqlctl as the collector's runner loads it;
  // the words of the collection file's scripts at a first sample (no previous values).
  for (int code : {4, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                   26, 27, 28, 29, 30, 31, 99}) {
    std::vector<std::string> words{std::to_string(code)};
    if (code == 20) words.push_back("4135");
    std::vector<sweep::NoData> own;
    // A file's group not read is "N/A", as for a file that has none.
    if (code == 7) own.push_back({8, "N/A"});
    // A database whose `use` the server refuses is one the login cannot use: its row says so
    // (use failed 1) and names no files, as the server answered.
    if (code == 6) own.insert(own.end(), {{35, "n/a"}, {36, "n/a"}, {43, "1"}});
    // The failed jobs not read give the caller's words back, the first sample's mark among
    // them, so that they are counted once the history can be read.
    if (code == 12) own.push_back({3, "9999"});
    // The time a table-detail row was made moves from run to run, also where the two clean runs
    // give one value (a faulted run is a minute on).
    if (code == 13) own.push_back({10, sweep::kAnyValue});
    out.push_back({"request " + std::to_string(code), "jsvsqlctl", words, own});
  }
  out.push_back({"jsvfgrp", "jsvfgrp", {}, {}});
  out.push_back({"jsvserv", "jsvserv", {}, {}});
  out.push_back({"jsvtxt", "jsvtxt", {"-s", "127.0.0.1", "-v", "16.0", "-l", "52"}, {}});
  // SWEEP_TARGETS="request 4,jsvfgrp" sweeps those alone, for a developer's look at one.
  if (const char* only = getenv("SWEEP_TARGETS")) {
    std::string list = std::string(",") + only + ",";
    std::vector<Target> chosen;
    for (const Target& t : out)
      if (list.find("," + t.name + ",") != std::string::npos) chosen.push_back(t);
    return chosen;
  }
  return out;
}

// A fault the server plants, in its --fail form, and how findings name it.
struct Fault {
  std::string form;
  std::string name;
};

const int kRefusals[] = {229, 297, 300, 916, 2571, 8189, 15247};

std::vector<Fault> faults_for(long k) {
  int number = kRefusals[(k - 1) % (sizeof kRefusals / sizeof kRefusals[0])];
  std::string at = std::to_string(k) + ":";
  return {{at + "refuse:" + std::to_string(number), "refused " + std::to_string(number)},
          {at + "drop:0", "link cut at 0 rows"},
          {at + "drop:1", "link cut after 1 row"}};
}

// Findings that the mends under way have not yet removed: (target, K, fault name); none now.
// The sweep fails on a finding not listed and on a listed one it no longer finds.
const std::set<std::tuple<std::string, long, std::string>> kExpected = {};

std::string shell_word(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The journal's statements: one entry per request answered from the file, its answer's line.
std::vector<std::string> statements(const std::vector<std::string>& journal) {
  std::vector<std::string> out;
  for (const std::string& line : journal) {
    size_t at = line.find("\"answer\":");
    if (at == std::string::npos || line.find("\"kind\":\"login\"") != std::string::npos) continue;
    size_t end = line.find_first_of(",}", at);
    std::string key = line.substr(at + 9, end - at - 9);
    if (key.empty() || key[0] == '"') continue;  // unmatched or housekeeping
    size_t file = line.find("\"file\":");
    if (file != std::string::npos) key += " " + line.substr(file, line.find(',', file) - file);
    out.push_back(key);
  }
  return out;
}

struct Result {
  Outcome outcome;
  std::vector<std::string> journal;
  std::string unmatched;  // the first request no answer matched
};

// A recorded server on the production answers that serves one run after another, each run
// with the fault its fault file plants and the answers from their first turns.
class Server {
 public:
  Server() : dir_(jmb_test::make_dir("sweep_server" + std::to_string(++servers_))) {
    jmb_test::write_file(dir_ + "/fault", "start none\n");
    server_ = std::make_unique<tds_recorded::RecordedServer>(tds_recorded::ServerOptions{
        std::string(JMB_PROD_ANSWERS) + "/sql2022.tds", kPassword, 3600,
        {"--fail-file", dir_ + "/fault"}});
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
                          run + " timeout 120 " +
                          jmb_test::bin_path(t.program);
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

// Runs the jobs on two workers (the machine may have no more), each with a server of its own.
template <typename Job>
void on_two_workers(size_t jobs, Job job) {
  std::atomic<size_t> next{0};
  auto work = [&]() {
    Server server;
    if (!server.ok()) {
      ADD_FAILURE() << "the recorded server did not start: " << server.Errors();
      return;
    }
    for (size_t i; (i = next++) < jobs;) job(server, i);
  };
  std::thread other(work);
  work();
  other.join();
}

// The oracle: what passes and what is a finding.
TEST(SweepOracle, NoDataOrASaidFailureOnly) {
  const Outcome clean{0, "->12 0 9990 30\n->\"db1\" 5 \"Active\"\n->\"db2\" 7 \"Active\"\n",
                      "EOS2200E X(38) (9780)no agent service\n"};
  struct Case {
    const char* what;
    Outcome faulted;
    size_t findings;
    bool struck = false;  // a refusal reached the program
  } cases[] = {
      {"the same answer", clean, 0},
      {"no-data values", {0, "->12 -1 -1 -1\n->\"db1\" 5 \"\"\n->\"db2\" -1 \"nodata\"\n", ""}, 0},
      {"a zero given for a figure not read", {0, "->12 0 10000 0\n->\"db1\" 5 \"Active\"\n->\"db2\" 7 \"Active\"\n", ""}, 2},
      {"a failure said", {4, "", "MSS0520E the link was lost\n"}, 0},
      {"a failure said by a warning", {2, "", "MSS0954W X(205) (9620)Could not connect\n"}, 0},
      {"a failure said by a short id", {2, "", "FGRP104W X(141) (9620)doSQL failed\n"}, 0},
      {"a failure unsaid: the line the clean run wrote too",
       {4, "", "EOS2200E X(38) (1234)no agent service\n"}, 1},
      {"a row passed over with a W line",
       {0, "->12 0 9990 30\n->\"db2\" 7 \"Active\"\n", "MSS0540W db1 passed over\n"}, 0},
      {"a row missing without a word", {0, "->12 0 9990 30\n->\"db2\" 7 \"Active\"\n", ""}, 1},
      {"a text turned into another", {0, "->12 0 9990 30\n->\"db1\" 5 \"none\"\n", "MSS0540W x\n"}, 1},
      {"quotes alone", {0, "->12 0 9990 30\n->db1 5 Active\n->\"db2\" 7 \"Active\"\n", ""}, 0},
      // A refusal that reached the program and changed nothing: its figure was taken as read
      // (the clean answer's 0 given again). Said, or a no-data value written, it passes.
      {"refused, the clean answer again, unsaid", clean, 1, true},
      {"refused, the clean answer again, said",
       {0, clean.out, clean.err + "MSS0560W X(1) (1)refused\n"}, 0, true},
      {"refused, a no-data value", {0, "->12 0 9990 -1\n->\"db1\" 5 \"Active\"\n->\"db2\" 7 \"Active\"\n", ""}, 0, true},
      {"refused, a failure said", {4, "", "MSS0520E the link was lost\n"}, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> said = sweep::judge(clean, c.faulted, {}, c.struck);
    EXPECT_EQ(said.size(), c.findings) << c.what << ": " << (said.empty() ? "" : said[0]);
  }
  // A field that moves from run to run is no trace of the fault.
  EXPECT_EQ(sweep::judge(clean, {0, "->13 0 9990 30\n->\"db1\" 5 \"Active\"\n->\"db2\" 7 \"Active\"\n", ""},
                         {{1, sweep::kAnyValue}}, true).size(), 1u);
  EXPECT_EQ(sweep::fields_of("0\t0\tname with blanks\t"),
            (std::vector<std::string>{"0", "0", "name with blanks", ""}));
}

// The planted fault reaches the client as the server would send it: the refusal's number and
// text in the request's E line, and a cut link said as a failure.
TEST(Sweep, APlantedFaultReachesTheClient) {
  use_recorded_settings();
  Target version{"request 21", "jsvsqlctl", {"21"}, {}};
  Server server;
  ASSERT_TRUE(server.ok()) << server.Errors();
  Result clean = server.Run(version, "none");
  ASSERT_EQ(clean.outcome.status, 0) << clean.outcome.err;
  ASSERT_EQ(statements(clean.journal).size(), 1u) << clean.outcome.err;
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
  // A cut after R rows leaves the client those R rows, however few bytes they fill, then the
  // end of input: the server list's second row is read, its third never.
  tds_recorded::RecordedServer cutting(tds_recorded::ServerOptions{
      std::string(JMB_PROD_ANSWERS) + "/sql2022.tds", kPassword, 60, {"--fail", "1:drop:2"}});
  ASSERT_TRUE(cutting.ok()) << cutting.Errors();
  std::string rows = jmb_test::run_command(
      "echo 'select name, dbid, chsuid=substring(suser_sname(sid),1,72), status from "
      "master..sysdatabases' | timeout 60 isql -b -v -k 'Driver=FreeTDS;Server=127.0.0.1;Port=" +
      std::to_string(cutting.port()) + ";UID=sa;PWD=" + kPassword +
      ";TDS_Version=7.4;Encryption=off' 2>&1");
  EXPECT_NE(rows.find("tempdb"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("model"), std::string::npos) << rows;
  EXPECT_NE(rows.find("Unexpected EOF from the server"), std::string::npos) << rows;
  // The next run is clean again: the count starts anew with each run.
  EXPECT_EQ(server.Run(version, "none").outcome.out, clean.outcome.out);
  // A malformed fault or a number without its text ends the server before it listens.
  for (const char* bad : {"0:drop:1", "1:refuse:1205", "1:cut:0", "x"}) {
    int status = -1;
    jmb_test::run_command(tds_recorded::program_path() + " --answers " + JMB_PROD_ANSWERS +
                              "/sql2022.tds --fail " + bad + " --max-seconds 5 2>/dev/null",
                          &status);
    EXPECT_EQ(status, 2) << bad;
  }
}

TEST(Sweep, EveryStatementRefusedOrCut) {
  use_recorded_settings();
  auto started = std::chrono::steady_clock::now();
  std::vector<Target> all = targets();

  // The clean runs: their answers and statements; each runs twice, the second begun in a later
  // second of the clock than the first ended (so that every time the first stamped lies in an
  // earlier second than any of the second's), and the fields in which the two differ (a
  // sample time, a pass's time) are not compared.
  std::vector<Result> clean(all.size());
  on_two_workers(all.size(), [&](Server& server, size_t i) {
    clean[i] = server.Run(all[i], "none");
    const time_t ended = time(nullptr);
    while (time(nullptr) <= ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Result again = server.Run(all[i], "none");
    for (const sweep::NoData& n : sweep::moving_fields(clean[i].outcome, again.outcome))
      all[i].own.push_back(n);
  });

  struct Job {
    size_t target;
    long k;
    Fault fault;
  };
  std::vector<Job> jobs;
  size_t skipped = 0;
  // A statement whose recorded answer was swept already, here or for an earlier target, is
  // passed over: the same statement in each database (swept in the first and the last), and
  // the counter view's slices that each counter request reads alike (swept in the first
  // request that reads them). Each target's first statement is swept all the same, so that
  // every request meets a refusal and a cut link of its own.
  std::set<std::string> seen;
  for (size_t i = 0; i < all.size(); ++i) {
    const Result& c = clean[i];
    EXPECT_EQ(c.outcome.status, 0) << all[i].name << ": " << c.outcome.err.substr(0, 2000);
    EXPECT_EQ(c.unmatched, "") << all[i].name << " sends a statement the answers lack";
    std::vector<std::string> sent = statements(c.journal);
    // The last time a statement repeated within this target comes: the last database of a
    // list, which no next database follows to meet what its statements left behind.
    std::map<std::string, size_t> last, times;
    for (size_t k = 1; k <= sent.size(); ++k) {
      last[sent[k - 1]] = k;
      ++times[sent[k - 1]];
    }
    for (size_t k = 1; k <= sent.size(); ++k) {
      bool last_of_repeated = times[sent[k - 1]] > 1 && last[sent[k - 1]] == k;
      if (!seen.insert(sent[k - 1]).second && k > 1 && !last_of_repeated) {
        ++skipped;
        continue;
      }
      for (const Fault& f : faults_for(static_cast<long>(k))) jobs.push_back({i, static_cast<long>(k), f});
    }
  }

  std::mutex lock;
  std::vector<std::string> findings;
  std::set<std::tuple<std::string, long, std::string>> found;
  on_two_workers(jobs.size(), [&](Server& server, size_t j) {
    const Job& job = jobs[j];
    const Target& t = all[job.target];
    Result faulted = server.Run(t, job.fault.form);
    // A refusal reached the program in place of an answer that was not an error itself. (A cut
    // link may leave no trace of its own: cut at the last statement, whose recorded answer is
    // a refusal already, the program reads the same.)
    bool struck = false;
    for (const std::string& line : faulted.journal) {
      struck |= line.find("\"fault\":\"refuse\"") != std::string::npos &&
                line.find("\"error\":true") == std::string::npos;
    }
    std::vector<std::string> said =
        sweep::judge(clean[job.target].outcome, faulted.outcome, t.own, struck);
    if (said.empty()) return;
    std::lock_guard<std::mutex> guard(lock);
    auto key = std::make_tuple(t.name, job.k, job.fault.name);
    found.insert(key);
    for (const std::string& s : said) {
      findings.push_back(t.name + ", statement " + std::to_string(job.k) + ", " + job.fault.name +
                         (kExpected.count(key) ? " (expected)" : "") + ": " + s);
      printf("finding: %s\n", findings.back().c_str());
      if (getenv("SWEEP_TARGETS") != nullptr) {
        printf("  status %d, output:\n%s  messages:\n%s", faulted.outcome.status,
               faulted.outcome.out.c_str(), faulted.outcome.err.c_str());
      }
      fflush(stdout);
    }
  });
  for (const auto& key : found) {
    EXPECT_TRUE(kExpected.count(key))
        << std::get<0>(key) << ", statement " << std::get<1>(key) << ", " << std::get<2>(key);
  }
  for (const auto& key : kExpected) {
    EXPECT_TRUE(found.count(key)) << "no longer found, take it off the list: " << std::get<0>(key)
                                  << ", statement " << std::get<1>(key) << ", " << std::get<2>(key);
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  printf("sweep: %zu targets, %zu faulted runs (%zu repeated statements passed over), %.0f s\n",
         all.size(), jobs.size(), skipped, seconds);
}

}  // namespace
