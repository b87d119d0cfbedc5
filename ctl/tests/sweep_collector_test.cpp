// Every statement the collector sends on its own connection refused and cut, one at a time:
// each table whose cursors send statements of their own (beside those of the SQL request
// library and the exits, which the library's sweep runs) is sampled through the agent and jafq
// on the production answers, clean to learn the statements of the collector's connection, then
// once for every one of them with the recorded server refusing it or dropping the link after 0
// and after 1 row of its answer. The faulted sample is judged against the clean one as the
// library's sweep judges a request: a failure said by an E or W line of the collector's or the
// agent's own, or only no-data values (-1, blank, "nodata") where the rows differ and a W line
// for every row left out; a refusal that leaves the clean answer with no line took a figure as
// read.
//
// One recorded server, collector and agent serve a test's samples one after another: the
// server's fault file is planted anew before each sample (its RUN word starts the statement
// count again, with the answers from their first turns), every cursor runs its statements at
// each sample (stale 0 in the instance's own collection file), and a collector whose link was
// cut, which starts itself again, is waited for and given the samples that leave the previous
// sample's figures (the rates' counts) before the next faulted one. The collector's interval
// pass, where it takes a lost link and restarts, comes every 2 seconds rather than every 60.
// The agent answers a sample whose cursor failed with no rows (the server tables with their
// status row): no rows is a failure that a line of the collector's must say.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "instance_fixture.h"
#include "recorded_run.h"
#include "scratch.h"
#include "sweep_oracle.h"

namespace {

using sweep::Outcome;

// A table as the agent's clients sample it.
struct Target {
  std::string table;
  std::string where;  // jafq's --where, "" for none
  // The values of the agent's own status row where the cursor failed, beside -1 and "nodata":
  // the collector "Inactive" (this run's collector is no registered service), the 4-character
  // severity's marker "no", and the edition and version texts every statistics status row
  // carries ("SQL Server", the version setting's "16.0").
  std::vector<sweep::NoData> own = {};
  std::string name() const { return where.empty() ? table : table + " (" + where + ")"; }
};

// The tables whose samples send statements on the collector's connection, in the tests that
// sweep them side by side (each test a server, collector and agent of its own). The guard below
// holds the list to the collection file: a table that sends a statement of its own and is
// missing here fails it.
const std::vector<std::vector<Target>> kShares = {
    {{"JSVSRVRE", "", {{2, "Inactive"}, {11, "no"}}}, {"JSVPRCD", ""}, {"JSVSCFG", ""},
     {"JSVLOCK", ""}},
    {{"JSVPRCS", ""}, {"JSVSTATS", ""}, {"JSVSTATD", ""}, {"JSVLOKSU", ""}},
    {{"JSVSRVS", "", {{7, "Inactive"}, {44, "16.0"}, {47, "SQL Server"}, {48, "16.0"}}},
     {"JSVSRVD", ""}, {"JSVSQL", "PID EQ 52"}, {"JSVSQL", ""}},
};

// Findings not yet mended, by table: every statement of the collector's that the table's
// sample sends, under every fault (or every fault but a cut link). The sweep fails on a finding
// not listed and on a listed one it no longer finds.
struct Expected {
  const char* table;
  bool cut_too;      // a cut link is a finding too
  const char* mark;  // a field the agent's row holds and the collector's never does
};
const std::vector<Expected> kExpected = {};

// The listed finding's mark, or null where the fault on the table finds nothing.
const char* expected(const std::string& table, const std::string& fault_form) {
  for (const Expected& e : kExpected) {
    if (table == e.table && (e.cut_too || fault_form.find(":drop:") == std::string::npos))
      return e.mark;
  }
  return nullptr;
}

// The faults planted at the K-th statement: the library's sweep's, and an error after the
// first row of each class, whichever the turn gives at 0 rows. The collector's own statements
// are queries, which a server answers with a result set, never with messages alone.
std::vector<sweep::Fault> faults_for(long k) {
  std::vector<sweep::Fault> out = sweep::faults_for(k);
  out.erase(std::remove_if(out.begin(), out.end(),
                           [](const sweep::Fault& f) {
                             return f.form.size() > 5 && f.form.compare(f.form.size() - 5, 5, ":info") == 0;
                           }),
            out.end());
  for (const char* number : {"1205", "8115"}) {
    std::string form = std::to_string(k) + ":error:" + number + ":1";
    bool listed = false;
    for (const sweep::Fault& f : out) listed |= f.form == form;
    if (!listed) out.push_back({form, "error " + std::string(number) + " after 1 row"});
  }
  return out;
}

// A journal line's number field ("connection":3), -1 without it.
long number_field(const std::string& line, const std::string& name) {
  size_t at = line.find("\"" + name + "\":");
  if (at == std::string::npos) return -1;
  return std::strtol(line.c_str() + at + name.size() + 3, nullptr, 10);
}

// One statement answered from the answer file (its entry as the library's sweep names it), and
// whether it came on the collector's own connection.
struct Statement {
  std::string key;
  long connection = -1;
  bool own = false;
  bool operator==(const Statement& o) const { return key == o.key && own == o.own; }
};

std::vector<Statement> statements(const std::vector<std::string>& journal, long collector) {
  std::vector<Statement> out;
  for (const std::string& line : journal) {
    long connection = number_field(line, "connection");
    for (const std::string& key : sweep::statements({line}))
      out.push_back({key, connection, connection == collector});
  }
  return out;
}

// jafq's rows as the oracle reads rows: each a line of its fields between TABs, in the order
// of their names.
std::string rows_text(const prod_run::Answer& answer) {
  std::string out;
  for (const auto& row : answer.Rows()) {
    std::string line = "->";
    for (const auto& [name, value] : row) line += (line.size() > 2 ? "\t" : "") + value;
    out += line + "\n";
  }
  return out;
}

struct Sample {
  Outcome outcome;
  std::vector<std::string> journal;  // the sample's part
  std::vector<Statement> sent;
  std::string unmatched;  // the first request no answer matched
};

// A table whose sample sends one statement, on the collector's connection.
const Target kProbe{"JSVSTATD", ""};

// A recorded run whose server takes its faults from a file, sampled one table at a time.
class SweptRun {
  // The collector's message files kept beside the current one: more than the restarts between
  // two looks at them.
  static constexpr int kBackups = 5;

 public:
  SweptRun() : dir_(jmb_test::make_dir("sweep_collector")), run_(Options(dir_)) {}

  const std::string& failure() const { return run_.failure(); }
  std::string CollectorLog() const { return run_.CollectorLog(); }

  // One sample of the table with the fault planted ("none": no fault).
  Sample Take(const Target& t, const std::string& fault) {
    Plant(fault);
    Sample s;
    prod_run::Answer answer = run_.Ask(t.table, t.where);
    s.outcome.status = answer.status != 0 || answer.Rows().empty() ? std::max(answer.status, 1) : 0;
    s.outcome.out = rows_text(answer);
    std::vector<std::string> journal = run_.Journal();
    s.journal.assign(journal.begin() + static_cast<long>(std::min(seen_, journal.size())),
                     journal.end());
    seen_ = journal.size();
    s.sent = statements(s.journal, collector_);
    for (const std::string& line : s.journal) {
      if (line.find("\"answer\":\"unmatched\"") == std::string::npos) continue;
      s.unmatched = line;
      break;
    }
    s.outcome.err = answer.errors + NewLines();
    return s;
  }

  // The lines the collector and the agent wrote since the last call. The collector's message
  // file is started afresh at each restart, its earlier lines moved to the backups: the agent
  // answers a sample at once when the restarted collector waits for its server, by which time
  // the message file may be that collector's (or a later one's), so the backups are read,
  // newest first, back to the one that holds what the last call read.
  std::string NewLines() {
    std::string log = run_.CollectorLog();
    std::string lines;
    if (log.compare(0, log_.size(), log_) == 0) {
      lines = log.substr(log_.size());
    } else {
      std::string path = run_.instance().message_file();
      std::string earlier;
      for (int k = 1; k <= kBackups; ++k) {
        std::string backup = coll_test::read_text_file(path.substr(0, path.size() - 1) + std::to_string(k));
        if (backup.compare(0, log_.size(), log_) == 0) {
          earlier = backup.substr(log_.size()) + earlier;
          break;
        }
        earlier = backup + earlier;
      }
      lines = earlier + log;
    }
    log_ = log;
    std::string agent = run_.AgentOutput();
    lines += agent.size() > agent_ ? agent.substr(agent_) : "";
    agent_ = agent.size();
    return lines;
  }

  // Learns which connection is the collector's own: the one that answers the statistics
  // detail, a table of one statement of the collector's and no exit ("" or why not).
  std::string FindCollectorConnection() {
    Sample probe = Take(kProbe, "none");
    if (probe.outcome.status != 0 || probe.sent.size() != 1)
      return kProbe.table + " was not answered by one statement: " + probe.outcome.err;
    collector_ = probe.sent[0].connection;
    return "";
  }

  // After a cut link: the collector answers again ("" or why not). FreeTDS reads the cut as
  // the end of the answer's input and the collector meets the lost session at its next
  // statement, then starts itself again: samples of a table of one statement of its own are
  // asked until one is answered, and after a restart the collector's start is waited for.
  // `lines`: those the faulted sample took.
  std::string AwaitRestart(std::string lines) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    for (;;) {
      Sample probe = Take(kProbe, "none");
      lines += probe.outcome.err;
      size_t again = lines.rfind("Restarting collector");
      bool started = again == std::string::npos ||
                     lines.find("Start collecting.", again) != std::string::npos;
      if (probe.outcome.status == 0 && started) return FindCollectorConnection();
      if (std::chrono::steady_clock::now() >= deadline)
        return "the collector did not answer again within 240 seconds: " + lines;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }

 private:
  static prod_run::RunOptions Options(const std::string& dir) {
    jmb_test::write_file(dir + "/fault", "start none\n");
    prod_run::RunOptions o;
    o.answers = std::string(JMB_PROD_ANSWERS) + "/sql2022.tds";
    o.server_arguments = {"--fail-file", dir + "/fault"};
    o.stale_seconds = 0;
    o.cycle_seconds = 2;
    o.settings["COLL_NUMOUTBAK"] = std::to_string(kBackups);
    return o;
  }

  // The fault file's new line, then a connection that sends nothing: the server reads the
  // file as it takes a connection, before it serves it, so once the server has ended that
  // connection the fault is planted and the count starts from 0.
  void Plant(const std::string& fault) {
    std::string next = dir_ + "/fault.new";
    jmb_test::write_file(next, "run" + std::to_string(++runs_) + " " + fault + "\n");
    rename(next.c_str(), (dir_ + "/fault").c_str());
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    timeval bound{120, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(run_.port()));
    inet_pton(AF_INET, run_.address().c_str(), &to.sin_addr);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    char byte = 0;
    if (connected) {
      shutdown(fd, SHUT_WR);
      while (recv(fd, &byte, 1, 0) > 0) {
      }
    }
    close(fd);
    ASSERT_TRUE(connected) << "the recorded server took no connection";
  }

  std::string dir_;
  prod_run::RecordedRun run_;
  int runs_ = 0;
  size_t seen_ = 0;
  std::string log_;
  size_t agent_ = 0;
  long collector_ = -1;  // the collector's connection in the journal
};

// The samples that leave what the next sample takes from the previous one (the statistics'
// counts and the failed jobs' words), run after the collector's start.
const char* const kWarmTables[] = {"JSVSTATS", "JSVSRVS", "JSVPROBS"};

void warm(SweptRun& run) {
  for (const char* table : kWarmTables) run.Take({table, ""}, "none");
}

void sweep_share(size_t share) {
  auto started = std::chrono::steady_clock::now();
  SweptRun run;
  ASSERT_EQ(run.failure(), "") << run.CollectorLog();
  ASSERT_EQ(run.FindCollectorConnection(), "");
  warm(run);
  const std::vector<Target>& targets = kShares[share];

  // The clean samples: their answers and statements; each taken twice, the second begun in a
  // later second of the clock than the first ended, and the fields in which the two differ (a
  // sample time, a duration) are not compared.
  std::vector<Sample> clean(targets.size());
  std::vector<std::vector<sweep::NoData>> moving(targets.size());
  struct Job {
    size_t target;
    long k;
    sweep::Fault fault;
  };
  std::vector<Job> jobs;
  for (size_t i = 0; i < targets.size(); ++i) {
    Sample first = run.Take(targets[i], "none");
    const time_t ended = time(nullptr);
    while (time(nullptr) <= ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clean[i] = run.Take(targets[i], "none");
    moving[i] = sweep::moving_fields(first.outcome, clean[i].outcome);
    moving[i].insert(moving[i].end(), targets[i].own.begin(), targets[i].own.end());
    const Sample& c = clean[i];
    EXPECT_EQ(c.outcome.status, 0) << targets[i].name() << ": " << c.outcome.err.substr(0, 2000);
    EXPECT_FALSE(c.outcome.out.empty()) << targets[i].name() << ": " << c.outcome.err.substr(0, 2000);
    EXPECT_EQ(c.unmatched, "") << targets[i].name() << " sends a statement the answers lack";
    EXPECT_EQ(first.sent, c.sent) << targets[i].name() << " sends other statements at a later sample";
    size_t own = 0;
    for (size_t k = 1; k <= c.sent.size(); ++k) {
      if (!c.sent[k - 1].own) continue;
      ++own;
      for (const sweep::Fault& f : faults_for(static_cast<long>(k)))
        jobs.push_back({i, static_cast<long>(k), f});
    }
    EXPECT_GT(own, 0u) << targets[i].name() << " sends no statement on the collector's connection";
  }

  size_t findings = 0;
  for (const Job& job : jobs) {
    const Target& t = targets[job.target];
    const Sample& c = clean[job.target];
    Sample faulted = run.Take(t, job.fault.form);
    // The statements up to the planted one are the clean sample's: nothing else was counted.
    std::vector<Statement> before(c.sent.begin(), c.sent.begin() + job.k);
    bool aligned = faulted.sent.size() >= static_cast<size_t>(job.k) &&
                   std::equal(before.begin(), before.end(), faulted.sent.begin());
    EXPECT_TRUE(aligned) << t.name() << ", statement " << job.k << ", " << job.fault.name
                         << ": another statement was counted first";
    sweep::Struck struck = sweep::struck_by(faulted.journal);
    if (job.fault.form.find(":drop:") != std::string::npos) {
      std::string back = run.AwaitRestart(faulted.outcome.err);
      ASSERT_EQ(back, "") << t.name() << ", statement " << job.k << ", " << job.fault.name;
      warm(run);
    }
    std::vector<std::string> said =
        sweep::judge(c.outcome, faulted.outcome, moving[job.target], struck, t.table);
    std::string where = t.name() + ", statement " + std::to_string(job.k) + " (answer " +
                        c.sent[static_cast<size_t>(job.k) - 1].key + "), " + job.fault.name;
    const char* mark = expected(t.table, job.fault.form);
    // A listed finding is the agent's row with its mark; any other answer is a finding of its
    // own.
    bool listed = mark != nullptr && faulted.outcome.out.find(mark) != std::string::npos;
    EXPECT_EQ(!said.empty(), mark != nullptr)
        << where << (mark != nullptr ? ": listed, no longer found: take it off the list" : ": a finding");
    EXPECT_TRUE(said.empty() || mark == nullptr || listed) << where << ": a finding beyond the listed one";
    if (said.empty()) continue;
    ++findings;
    for (const std::string& text : said)
      printf("finding: %s%s: %s\n", where.c_str(), listed ? " (listed)" : "", text.c_str());
    if (!listed) {
      printf("  status %d, rows:\n%s  lines:\n%s", faulted.outcome.status,
             faulted.outcome.out.c_str(), faulted.outcome.err.c_str());
    }
    fflush(stdout);
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  printf("collector sweep: %zu tables, %zu faulted samples, %zu findings, %.0f s\n",
         targets.size(), jobs.size(), findings, seconds);
}

// The other tables send no statement on the collector's connection: each of their statements
// comes from the request library or an exit, which the library's sweep runs.
TEST(CollectorSweep, NoOtherTableSendsAStatementOfItsOwn) {
  SweptRun run;
  ASSERT_EQ(run.failure(), "") << run.CollectorLog();
  ASSERT_EQ(run.FindCollectorConnection(), "");
  std::set<std::string> swept;
  for (const auto& share : kShares)
    for (const Target& t : share) swept.insert(t.table);
  for (const std::string& table : jsv_test::kLoaderOrder) {
    if (swept.count(table)) continue;
    Sample s = run.Take({table, ""}, "none");
    for (const Statement& st : s.sent)
      EXPECT_FALSE(st.own) << table << " sends answer " << st.key << " on the collector's connection";
  }
}

TEST(CollectorSweep, ProcessesAndSummary) { sweep_share(0); }
TEST(CollectorSweep, StatisticsAndLocks) { sweep_share(1); }
TEST(CollectorSweep, ServerAndStatements) { sweep_share(2); }

}  // namespace
