// The exchange between real processes: an agent and a collector peer of their own, a crash
// in the middle of an answer, what crashed processes leave behind, and the operator tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "earlier_build.h"
#include "jmbchan.h"
#include "jmbowner.h"
#include "jut.h"
#include "other_account.h"
#include "row_pattern.h"
#include "scratch.h"
#include "shared_memory.h"

extern char** environ;

namespace {

using jmb_test::bin_path;
using jmb_test::read_file;
using jmb_test::run_command;
using jmb_test::scratch_dir;

// A peer running in the background, its standard output kept in a file; killed and reaped
// at the end whatever the test's outcome.
class BackgroundPeer {
 public:
  BackgroundPeer(const std::vector<std::string>& args, const std::string& out) : out_(out) {
    std::vector<char*> argv;
    std::string program = bin_path("exchange_peer");
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~BackgroundPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits at most seconds for the peer to end; its exit status, or -1.
  int Wait(int seconds) {
    for (int i = 0; i < seconds * 20 && pid_ > 0; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  std::string Output() const { return read_file(out_); }
  pid_t Pid() const { return pid_; }
  // Whether a signal has stopped the peer (state T).
  bool Stopped() const {
    std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
  }

 private:
  pid_t pid_ = -1;
  std::string out_;
};

struct AgentResult {
  int error = -1;
  int numrow = -1;
  int lenrow = -1;
  std::string digest;
  long ms = -1;
  long at = -1;  // the monotonic clock in milliseconds when the trip ended
  int asked = -1;  // the rows a thread of a threaded agent asked for
};

std::vector<AgentResult> parse_results(const std::string& out) {
  std::vector<AgentResult> results;
  std::regex line(
      R"(result error=(\d+) numrow=(-?\d+) lenrow=(-?\d+) digest=(\w+) ms=(\d+) at=(\d+)(?: asked=(\d+))?)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    AgentResult r;
    r.error = std::stoi((*it)[1]);
    r.numrow = std::stoi((*it)[2]);
    r.lenrow = std::stoi((*it)[3]);
    r.digest = (*it)[4];
    r.ms = std::stol((*it)[5]);
    r.at = std::stol((*it)[6]);
    if ((*it)[7].matched) r.asked = std::stoi((*it)[7]);
    results.push_back(r);
  }
  return results;
}

long monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string hex_digest(int32_t numrow, int32_t lenrow) {
  auto rows = exchange_peer::make_rows(numrow, lenrow);
  char buf[32];
  snprintf(buf, sizeof buf, "%016llx",
           static_cast<unsigned long long>(exchange_peer::digest(rows.data(), rows.size())));
  return buf;
}

class ExchangeProcessTest : public testing::Test {
 protected:
  void SetUp() override { NewInstance(); }
  // The test's instance, or another of its own.
  void NewInstance() {
    serverid_ = jmb_test::unique_id("P");
    jut::set_env("COLL_VERSION", "jsv");
    jut::set_env("COLL_SERVERID", serverid_);
    jut::set_env("WAIT_TIMEOUT", "5");
    jut::set_env("COLL_WAIT_TIMEOUT", "1");
    prefix_ = exchange_prefix("jsv", serverid_.c_str());
  }
  void TearDown() override {
    win::remove_group(exchange_lock_name(prefix_), exchange_object_names(prefix_), true);
  }
  std::string Agent(const std::string& args, int* status = nullptr) {
    return run_command(bin_path("exchange_peer") + " agent " + args + " 2>&1", status);
  }
  // The agent asks again, half a second apart, until a collector that is starting answers (at
  // most 30 s): the output of the trip that was answered, or of the last one.
  std::string AgentOnceAnswered(const std::string& args, const std::string& command_start = "") {
    std::string trip;
    for (int i = 0; i < 60; ++i) {
      trip = run_command(command_start + bin_path("exchange_peer") + " agent " + args + " 2>&1");
      auto results = parse_results(trip);
      if (!results.empty() && results.back().error == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return trip;
  }
  std::string Out(const std::string& name) { return scratch_dir() + "/" + name; }
  std::vector<win::SharedObjectInfo> Objects() {
    return win::list_shared_objects(prefix_, exchange_object_suffixes());
  }
  // The collector ends on this request.
  void StopCollector(BackgroundPeer& collector) {
    Agent("SHUTDOWN");
    EXPECT_EQ(collector.Wait(20), 0) << collector.Output();
  }

  std::string serverid_;
  std::string prefix_;
};

TEST_F(ExchangeProcessTest, RowsCrossBetweenTwoProcessesAndNothingIsLeftBehind) {
  BackgroundPeer collector({"collector", "--count", "2"}, Out("coll.out"));
  auto results = parse_results(Agent("ROWS 3000 100") + Agent("NONE 0 100"));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].error, 0);
  EXPECT_EQ(results[0].numrow, 3000);
  EXPECT_EQ(results[0].lenrow, 100);
  EXPECT_EQ(results[0].digest, hex_digest(3000, 100)) << "rows changed or out of order";
  EXPECT_EQ(results[1].error, 0);
  EXPECT_EQ(results[1].numrow, 0) << "no rows must arrive as no rows";
  EXPECT_EQ(results[1].digest, "0000000000000000");
  EXPECT_EQ(collector.Wait(20), 0);
  EXPECT_NE(collector.Output().find("answered ROWS 3000 100 " + hex_digest(3000, 100)),
            std::string::npos);
  EXPECT_TRUE(Objects().empty()) << "objects left after both ends exited";
}

TEST_F(ExchangeProcessTest, NewAgentRecoversAfterOneWasKilledInTheMiddleOfAnAnswer) {
  BackgroundPeer collector({"collector", "--idle-exit", "60"}, Out("coll.out"));
  int status = 0;
  // 297000 bytes: three chunks; the agent dies after taking the first.
  Agent("BIG 2970 100 --die-after-chunk 1", &status);
  EXPECT_EQ(status, 128 + SIGKILL) << "the agent was not killed";
  auto t0 = std::chrono::steady_clock::now();
  auto results = parse_results(Agent("ROWS 10 100 --repeat 4"));
  long seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::steady_clock::now() - t0)
                     .count();
  ASSERT_EQ(results.size(), 4u);
  size_t first_ok = 0;
  while (first_ok < results.size() && results[first_ok].error != 0) ++first_ok;
  EXPECT_LE(first_ok, 1u) << "more than one round trip lost after the crash";
  for (size_t i = first_ok; i < results.size(); ++i) {
    EXPECT_EQ(results[i].error, 0) << i;
    EXPECT_EQ(results[i].digest, hex_digest(10, 100)) << i;
  }
  EXPECT_LT(seconds, 60);
  StopCollector(collector);
  EXPECT_TRUE(Objects().empty());
}

// A collector stopped for 7 seconds in the middle of a 40 MB answer (405 chunks), then
// continued, while one agent process goes on sampling. Good trips must come back within the
// exchange's own recovery bounds (stale data 30 s, reader wait 20 x 3 s), whatever the
// agent's time-out.
struct PauseCase {
  const char* stop_option;  // where inside the send the collector stops
  const char* wait_timeout;
  bool first_trip_waits_it_out;
};

class PausedCollectorTest : public ExchangeProcessTest {
 protected:
  void Run(const PauseCase& c) {
    jut::set_env("WAIT_TIMEOUT", c.wait_timeout);
    BackgroundPeer collector({"collector", "--idle-exit", "150", c.stop_option, "3"},
                             Out("coll.out"));
    BackgroundPeer agent({"agent", "BIG", "40000", "1000", "--repeat", "100", "--until-ok", "3"},
                         Out("agent.out"));
    bool stopped = false;
    for (int i = 0; i < 600 && !(stopped = collector.Stopped()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(stopped) << collector.Output() << agent.Output();
    std::this_thread::sleep_for(std::chrono::seconds(7));
    long continued = monotonic_ms();
    kill(collector.Pid(), SIGCONT);

    constexpr int kRecoverySeconds = STALE_DATA_AGE + READER_WAIT_TRIES * READER_WAIT_INTERVAL;
    int status = agent.Wait(kRecoverySeconds);
    std::string trips = agent.Output();
    EXPECT_NE(status, -1) << "no three good trips within " << kRecoverySeconds
                          << " s of the collector going on\n"
                          << trips << collector.Output();
    auto results = parse_results(trips);
    ASSERT_FALSE(results.empty()) << "agent status " << status << ", output files "
                                  << (access(Out("agent.out").c_str(), F_OK) == 0 ? "present"
                                                                                  : "gone")
                                  << ":\n"
                                  << trips << collector.Output();
    EXPECT_EQ(results[0].error == 0, c.first_trip_waits_it_out)
        << "the pause did not fall inside the first trip as meant\n"
        << trips;
    int good = 0;
    for (const auto& r : results) {
      if (r.error != 0) continue;
      ++good;
      EXPECT_EQ(r.digest, hex_digest(40000, 1000)) << trips;
      EXPECT_LE(r.at - continued, kRecoverySeconds * 1000L) << trips;
    }
    EXPECT_EQ(good, 3) << trips;
    jut::set_env("WAIT_TIMEOUT", "5");
    StopCollector(collector);
    EXPECT_TRUE(Objects().empty());
  }
};

TEST_F(PausedCollectorTest, StoppedWhileHoldingTheSlot) {
  Run({"--stop-holding-slot", "4", false});
}

TEST_F(PausedCollectorTest, StoppedBetweenTwoChunks) { Run({"--stop-in-send", "4", false}); }

TEST_F(PausedCollectorTest, StoppedWithTheDefaultTimeOut) {
  Run({"--stop-holding-slot", "45", true});
}

// Eight threads of one agent sample at once while their collector is stopped for three times
// their wait, then continued: within seconds every new sample gets its own rows (thread i asks
// for 10 + i rows), the request slot is left free with nothing in it, and the agent never finds
// it holding two tokens (NSH0002E).
TEST_F(ExchangeProcessTest, AgentThreadsGetTheirOwnRowsSoonAfterTheirCollectorWasStopped) {
  jut::set_env("WAIT_TIMEOUT", "1");
  constexpr int kThreads = 8;
  BackgroundPeer collector({"collector", "--idle-exit", "120"}, Out("coll.out"));
  BackgroundPeer agent({"agent", "SMPL", "10", "100", "--threads", std::to_string(kThreads),
                        "--for-ms", "15000"},
                       Out("agent.out"));
  auto answered = [&] {
    for (const auto& r : parse_results(agent.Output()))
      if (r.error == 0) return true;
    return false;
  };
  for (int i = 0; i < 300 && !answered(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(answered()) << agent.Output() << collector.Output();
  kill(collector.Pid(), SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long continued = monotonic_ms();
  kill(collector.Pid(), SIGCONT);
  EXPECT_EQ(agent.Wait(90), 0);
  const std::string out = agent.Output();
  auto results = parse_results(out);
  ASSERT_FALSE(results.empty()) << out;
  ASSERT_GE(results.back().at - continued, 6000) << "the agent ended too soon after the stall";
  constexpr long kSettleMs = 3000;
  // After the settle time a sample may still meet the end of its one-second wait now and then
  // on a loaded machine, but never a run of them: a slot or channel left stuck fails them all.
  std::vector<int> good_after(kThreads, 0);
  int failed_in_a_row = 0;
  for (const auto& r : results) {
    const long begun = r.at - r.ms;
    if (r.error != 0) {
      if (begun >= continued + kSettleMs) {
        EXPECT_LT(++failed_in_a_row, kThreads)
            << "not answered " << begun - continued << " ms after the collector went on\n" << out;
      }
      continue;
    }
    ASSERT_TRUE(r.numrow >= 10 && r.numrow < 10 + kThreads) << out;
    EXPECT_EQ(r.numrow, r.asked) << "another thread's rows";
    failed_in_a_row = 0;
    EXPECT_EQ(r.lenrow, 100);
    EXPECT_EQ(r.digest, hex_digest(r.numrow, 100)) << "wrong rows reported as good";
    if (begun >= continued + kSettleMs) ++good_after[r.numrow - 10];
  }
  for (int i = 0; i < kThreads; ++i) EXPECT_GT(good_after[i], 0) << "thread " << i << "\n" << out;
  // For the record: how long after the collector went on each thread had its first answer.
  std::vector<long> first(kThreads, -1);
  for (const auto& r : results)
    if (r.error == 0 && r.at >= continued && first[r.numrow - 10] < 0)
      first[r.numrow - 10] = r.at - continued;
  std::string said = "first answer after the stall, ms per thread:";
  for (long ms : first) said += " " + std::to_string(ms);
  RecordProperty("first_answer_ms", said);
  printf("%s\n", said.c_str());
  EXPECT_EQ(out.find("NSH0002E"), std::string::npos) << out;
  const std::string listing = run_command(bin_path("jmbipc") + " list " + prefix_);
  EXPECT_TRUE(std::regex_search(listing, std::regex("JMBReqSemAvail[^\n]*count 1/1"))) << listing;
  EXPECT_TRUE(std::regex_search(listing, std::regex("JMBReqSemFill[^\n]*count 0/1"))) << listing;
  StopCollector(collector);
}

// An answer is right or an error, never other rows with error 0: the rows are the peer's,
// every byte of them depending on its place, so that a chunk out of its place shows.
void expect_right_or_error(const AgentResult& r, int32_t numrow, int32_t lenrow,
                           const std::string& what) {
  if (r.error != 0) {
    EXPECT_TRUE(r.error == 20 || r.error == 21) << what << ": error " << r.error;
    return;
  }
  EXPECT_EQ(r.numrow, numrow) << what;
  EXPECT_EQ(r.lenrow, lenrow) << what;
  EXPECT_EQ(r.digest, hex_digest(numrow, lenrow)) << what << ": wrong rows reported as good";
}

// Agents killed at a random moment within 30 ms of taking the first chunk of a 40 MB answer
// (405 chunks), each followed by a new agent that asks the same table at once while the
// collector runs on. The new agent's process is started beforehand, so that its request
// comes in the same second as the killed one's and often carries the same unique id: both
// count from 1.
TEST_F(ExchangeProcessTest, AgentKilledInTheMiddleOfAnAnswerNeverHandsTheNextOneWrongRows) {
  jut::set_env("WAIT_TIMEOUT", "4");
  jut::set_env("COLL_WAIT_TIMEOUT", "1");
  BackgroundPeer collector({"collector", "--idle-exit", "120"}, Out("coll.out"));
  // The collector answers before the first round: on a loaded machine its start alone may
  // outlast an agent's 4 s.
  auto ready = parse_results(Agent("ROWS 1 100 --repeat 10 --until-ok 1"));
  ASSERT_TRUE(!ready.empty() && ready.back().error == 0) << collector.Output();
  int good = 0;
  constexpr int kRounds = 12;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string go = Out("go" + std::to_string(round));
    BackgroundPeer next({"agent", "BIG", "40000", "1000", "--wait-for", go}, Out("next.out"));
    for (int i = 0; i < 600 && next.Output().find("waiting") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Killed, as a rule; it may also have had its whole answer first, or none in its time.
    Agent("BIG 40000 1000 --die-within 30");
    jmb_test::write_file(go, "");
    EXPECT_GE(next.Wait(60), 0) << next.Output();
    auto results = parse_results(next.Output());
    ASSERT_EQ(results.size(), 1u) << next.Output();
    expect_right_or_error(results[0], 40000, 1000, "the next agent");
    good += results[0].error == 0;
  }
  // The exchange is whole again after the last round.
  auto after = parse_results(Agent("ROWS 10 100 --repeat 3 --until-ok 1"));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().error, 0) << collector.Output();
  EXPECT_EQ(after.back().digest, hex_digest(10, 100));
  RecordProperty("good_rounds", good);
  jut::set_env("WAIT_TIMEOUT", "5");
  StopCollector(collector);
  EXPECT_TRUE(Objects().empty());
}

// An agent waits in the middle of a three-chunk answer when its collector dies; a new
// collector starts (its opening sets the reader-finished flag, so it does not wait for that
// reader) and answers a second requester of the instance meanwhile. The waiting agent must
// never take that answer's chunks for the rest of its own.
TEST_F(ExchangeProcessTest, AgentWaitingOnADeadCollectorNeverTakesAnotherAnswersChunks) {
  constexpr int kRounds = 3;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto first = std::make_unique<BackgroundPeer>(
        std::vector<std::string>{"collector", "--idle-exit", "60", "--stop-in-send", "1"},
        Out("coll1.out"));
    jut::set_env("WAIT_TIMEOUT", "25");
    BackgroundPeer waiting({"agent", "ROWS", "250", "1000", "--say-chunks"}, Out("waiting.out"));
    jut::set_env("WAIT_TIMEOUT", "5");
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
      ready = first->Stopped() && waiting.Output().find("took chunk 1") != std::string::npos;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ready) << first->Output() << waiting.Output();
    first.reset();  // killed inside its send

    BackgroundPeer second({"collector", "--idle-exit", "60"}, Out("coll2.out"));
    // The second requester, with a time-out of 1 s; a second trip when the first fails.
    auto other = parse_results(run_command("WAIT_TIMEOUT=1 " + bin_path("exchange_peer") +
                                           " agent JSVDEVD 300 1000 --repeat 2 --until-ok 1 2>&1"));
    EXPECT_GE(waiting.Wait(40), 0) << "the waiting agent did not end within its time-out";
    auto waited = parse_results(waiting.Output());
    ASSERT_EQ(waited.size(), 1u) << waiting.Output();
    EXPECT_NE(waited[0].error, 0) << "an answer whose collector died came out whole";
    expect_right_or_error(waited[0], 250, 1000, "the waiting agent");
    for (const auto& r : other) expect_right_or_error(r, 300, 1000, "the second requester");
    auto after = parse_results(Agent("ROWS 10 100 --repeat 3 --until-ok 1"));
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().error, 0) << second.Output();
    StopCollector(second);
  }
  EXPECT_TRUE(Objects().empty());
}

TEST_F(ExchangeProcessTest, ObjectsOfAKilledProcessDoNotDelayTheNextRequest) {
  int status = 0;
  run_command(bin_path("exchange_peer") + " hold-avail", &status);
  EXPECT_EQ(status, 128 + SIGKILL);
  std::string listing = run_command(bin_path("jmbipc") + " list " + prefix_);
  EXPECT_NE(listing.find(prefix_ + "JMBReqSemAvail"), std::string::npos) << listing;
  EXPECT_NE(listing.find("count 0/1"), std::string::npos) << listing;
  EXPECT_NE(listing.find("not in use"), std::string::npos) << listing;

  BackgroundPeer collector({"collector", "--count", "1"}, Out("coll.out"));
  auto results = parse_results(Agent("ROWS 1 100"));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, 0);
  EXPECT_LT(results[0].ms, 2000) << "the dead agent's Avail held up the request";
  EXPECT_EQ(collector.Wait(20), 0);
  EXPECT_TRUE(Objects().empty());
}

// An agent killed while it held the request slot, with its collector running on so that the
// objects stay: the next agent's first request is answered at once, not after the 180-second
// reset.
TEST_F(ExchangeProcessTest, SlotOfAnAgentKilledBesideARunningCollectorIsFreedForTheNextAgent) {
  BackgroundPeer collector({"collector", "--idle-exit", "60"}, Out("coll.out"));
  auto ready = parse_results(AgentOnceAnswered("ROWS 1 100"));
  ASSERT_TRUE(!ready.empty() && ready.back().error == 0) << collector.Output();
  int status = 0;
  run_command(bin_path("exchange_peer") + " hold-avail", &status);
  EXPECT_EQ(status, 128 + SIGKILL);
  const std::string listing = run_command(bin_path("jmbipc") + " list " + prefix_);
  EXPECT_TRUE(std::regex_search(listing, std::regex("JMBReqSemAvail[^\n]*count 0/1"))) << listing;
  auto results = parse_results(Agent("ROWS 1 100"));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, 0) << "the dead agent's slot held up the request";
  EXPECT_EQ(results[0].digest, hex_digest(1, 100));
  StopCollector(collector);
  EXPECT_TRUE(Objects().empty());
}

TEST_F(ExchangeProcessTest, LeftoverSegmentOfAnotherSizeIsMadeAfresh) {
  {
    // An earlier build's request segment, 30600 bytes, left with nobody using it.
    win::SharedMemory old(prefix_ + "JMBReqShm", 30600, win::ObjectAccess{});
    ASSERT_TRUE(old.IsValid());
  }
  BackgroundPeer collector({"collector", "--count", "1"}, Out("coll.out"));
  auto results = parse_results(Agent("ROWS 2 100"));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, 0);
  EXPECT_EQ(collector.Wait(20), 0) << collector.Output();
  EXPECT_TRUE(Objects().empty());
}

// An account of its own for the instance, beside root and nobody: its programs run as uid
// kInstanceUid in a home under /tmp (the scratch directory is root's alone), its run directory
// its own.
constexpr uid_t kInstanceUid = 65533;
constexpr uid_t kNobody = 65534;
struct InstanceHome {
  std::string base, run;
  InstanceHome() {
    std::string templ = "/tmp/jmbexchange.XXXXXX";
    if (!mkdtemp(templ.data())) return;
    base = templ;
    run = base + "/run";
    mkdir(run.c_str(), 0755);
    chmod(base.c_str(), 0755);
    for (const auto& p : {base, run})
      EXPECT_EQ(chown(p.c_str(), kInstanceUid, kInstanceUid), 0) << p;
  }
  ~InstanceHome() {
    std::error_code ec;
    if (!base.empty()) std::filesystem::remove_all(base, ec);
  }
  // The start of a command line that runs as the instance's account in its home.
  std::string As() const {
    return "cd " + base + " && setpriv --reuid=" + std::to_string(kInstanceUid) +
           " --regid=" + std::to_string(kInstanceUid) + " --clear-groups env JMB_RUN_DIR=" +
           run + " ";
  }
};

// A name of the instance's exchange taken by another account before the instance starts:
// nobody makes an empty file at each, with every right for all, as any local user could where
// every account may make names. The instance's collector and agent, under an account of their
// own, pass them over and meet; the files stay as they were.
TEST_F(ExchangeProcessTest, NamesThatAnotherAccountTookFirstArePassedOver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the instance and nobody as two accounts";
  InstanceHome home;
  ASSERT_FALSE(home.base.empty());
  std::vector<std::string> taken;
  for (const auto& suffix : exchange_object_suffixes()) {
    std::string path = "/dev/shm/" + prefix_ + suffix;
    int status = 0;
    run_command("runuser -u nobody -- sh -c 'umask 000; : > " + path + "'", &status);
    ASSERT_EQ(status, 0) << path;
    taken.push_back(path);
  }
  jmb_test::ProgramsForAnotherAccount programs({"exchange_peer"});
  ASSERT_EQ(programs.error(), "");
  // The agent asks again until the collector has joined; not once it is gone.
  const std::string peer = programs.path("exchange_peer");
  int status = 0;
  std::string out = run_command(
      home.As() + "sh -c '" + peer + " collector --count 1 > coll.out 2>&1 & c=$!; " +
          "for i in $(seq 60); do " + peer + " agent ROWS 3 10 && break; " +
          "kill -0 $c 2> /dev/null || break; sleep 0.5; done; wait $c; echo collector=$?' 2>&1",
      &status);
  std::string collector = read_file(home.base + "/coll.out");
  auto results = parse_results(out);
  ASSERT_FALSE(results.empty()) << out << collector;
  EXPECT_EQ(results.back().error, 0) << out;
  EXPECT_EQ(results.back().digest, hex_digest(3, 10)) << out;
  EXPECT_NE(out.find("collector=0"), std::string::npos) << out << collector;
  EXPECT_EQ(out.find("NSH0042W"), std::string::npos) << out;
  EXPECT_EQ(collector.find("NSH0042W"), std::string::npos) << collector;
  for (const auto& path : taken) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, kNobody) << path;
    EXPECT_EQ(st.st_size, 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0666u) << path;
    unlink(path.c_str());
  }
  // The last of the two removed the objects of the run directory.
  for (const auto& entry : std::filesystem::directory_iterator(home.run))
    EXPECT_NE(entry.path().filename().string().rfind(prefix_, 0), 0u) << entry.path();
}

// Where the objects cannot be trusted, a collector and an agent end with 8 and one line that
// names the object and its owner: a run directory that every user may write (anyone could take
// a name in it first) or that another account owns, and an object of another account in the
// instance's run directory: the liveness lock, or a segment while a process of the instance
// uses the objects (so that it is no leftover to replace).
TEST_F(ExchangeProcessTest, ObjectsOrRunDirectoryOfAnotherAccountAreRefusedInOneLine) {
  struct Case {
    const char* what;
    bool needs_root;
    uid_t dir_owner;
    mode_t dir_mode;
    const char* object;  // a file of nobody's in the directory
    bool in_use;
    const char* why;  // after the path
    bool linked = false;  // named through a link that nobody made where every user may
  } const cases[] = {
      {"a run directory every user may write", false, geteuid(), 01777, nullptr, false,
       " may be written by every user"},
      {"a run directory of another account", true, kNobody, 0755, nullptr, false,
       " belongs to uid 65534, not to uid 0"},
      {"a liveness lock of another account", true, 0, 0755, "JMBLive", false,
       " belongs to uid 65534, not to uid 0"},
      {"a segment of another account beside a process of the instance", true, 0, 0755,
       "JMBReqShm", true, " belongs to uid 65534, not to uid 0"},
      {"a run directory that is a link of another account", true, 0, 0755, nullptr, false,
       " is a link of uid 65534, not of uid 0 or root", true},
  };
  const std::string own_run = jut::get_env("JMB_RUN_DIR").value_or("");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;  // no other account to own the object
    std::string run = jmb_test::make_dir("refused" + std::to_string(n++));
    std::string refused = run;
    if (c.object) {
      refused = run + "/" + prefix_ + c.object;
      int fd = open(refused.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, std::string(c.object) == "JMBReqShm" ? 30892 : 0), 0);
      ASSERT_EQ(fchown(fd, kNobody, kNobody), 0);
      close(fd);
    }
    win::ObjectGroup user;
    if (c.in_use) {
      jut::set_env("JMB_RUN_DIR", run);
      ASSERT_EQ(user.Join(exchange_lock_name(prefix_), {}, win::ObjectAccess{}), ERROR_SUCCESS);
      user.Share();
      jut::set_env("JMB_RUN_DIR", own_run);
    }
    ASSERT_EQ(chown(run.c_str(), c.dir_owner, c.dir_owner), 0);
    ASSERT_EQ(chmod(run.c_str(), c.dir_mode), 0);
    const std::string target = run;
    if (c.linked) {
      std::string open_to_all = jmb_test::make_dir("refused" + std::to_string(n++));
      ASSERT_EQ(chmod(open_to_all.c_str(), 01777), 0);
      run = refused = open_to_all + "/run";
      ASSERT_EQ(symlink(target.c_str(), run.c_str()), 0);
      ASSERT_EQ(lchown(run.c_str(), kNobody, kNobody), 0);
    }
    const std::string programs[] = {bin_path("exchange_peer") + " agent ROWS 1 1",
                                    bin_path("exchange_peer") + " collector --idle-exit 1",
                                    "timeout 20 " + bin_path("jsvagent") + " -console"};
    for (const std::string& program : programs) {
      SCOPED_TRACE(program);
      int status = 0;
      // Standard error alone.
      std::string said =
          run_command("env JMB_RUN_DIR=" + run + " " + program + " 2>&1 >/dev/null", &status);
      EXPECT_EQ(status, 8) << said;
      EXPECT_EQ(jmb_test::count_of(said, "NSH0041E"), 1) << said;
      EXPECT_NE(said.find("the exchange objects of " + prefix_ + " are refused: " + refused +
                          c.why),
                std::string::npos)
          << said;
      EXPECT_EQ(said.find("COM31400S"), std::string::npos) << said;
      if (c.linked) {
        EXPECT_TRUE(std::filesystem::is_empty(target)) << "written through the link";
      }
    }
    user.Leave();
    ASSERT_EQ(chmod(target.c_str(), 0755), 0);
  }
}

// A program of the earlier build of the instance beside programs of this build (an upgrade
// that has replaced one of the two), started before them or after the collector joined: they
// never meet, and nothing of either is touched. This build's collector and agents meet each
// other, and each says once that the earlier program (its pid) uses the objects in the
// shared-memory directory, at its start or at its next look.
TEST_F(ExchangeProcessTest, ProgramOfTheEarlierBuildBesideThisOneIsSaidAndLeftAlone) {
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "started first" : "started after the collector joined");
    NewInstance();
    std::unique_ptr<jmb_test::EarlierBuildProgram> earlier;
    if (first) earlier = std::make_unique<jmb_test::EarlierBuildProgram>(prefix_);
    BackgroundPeer collector({"collector", "--count", "2"}, Out("coll.out"));
    if (!first) {
      for (int i = 0; i < 1500 && Objects().size() < 8; ++i)  // up to 30 s on a loaded machine
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(Objects().size(), 8u) << collector.Output();
      earlier = std::make_unique<jmb_test::EarlierBuildProgram>(prefix_);
    }
    ASSERT_TRUE(earlier->Running());
    // The collector's wait for the second request comes after the earlier program in either
    // order.
    std::vector<std::string> agents = {AgentOnceAnswered("ROWS 3 10"), Agent("ROWS 3 10")};
    for (const std::string& out : agents) {
      auto results = parse_results(out);
      ASSERT_EQ(results.size(), 1u) << out << collector.Output();
      EXPECT_EQ(results[0].digest, hex_digest(3, 10));
    }
    EXPECT_EQ(collector.Wait(20), 0) << collector.Output();
    const std::string said = "NSH0042W";
    const std::string names = "the exchange objects of " + prefix_ +
                              " in /dev/shm are in use by pid " + std::to_string(getpid()) +
                              " of an earlier build";
    agents.push_back(collector.Output());
    for (const std::string& log : agents) {
      EXPECT_EQ(jmb_test::count_of(log, said), 1) << log;
      EXPECT_NE(log.find(names), std::string::npos) << log;
    }
    EXPECT_TRUE(earlier->Untouched());
    EXPECT_TRUE(Objects().empty());
  }
}

TEST_F(ExchangeProcessTest, JmbipcRemovesLeftoversButNotObjectsInUse) {
  int status = 0;
  run_command(bin_path("exchange_peer") + " hold-avail", &status);
  std::string lower = "jsv_" + serverid_;  // the tool takes the prefix in any case
  EXPECT_EQ(Objects().size(), 8u);
  run_command(bin_path("jmbipc") + " remove " + lower, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Objects().empty());

  BackgroundPeer collector({"collector", "--idle-exit", "30"}, Out("coll.out"));
  for (int i = 0; i < 1500 && Objects().size() < 8; ++i)  // up to 30 s on a loaded machine
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  run_command(bin_path("jmbipc") + " remove " + lower + " 2>&1", &status);
  EXPECT_EQ(status, 1) << "objects in use were removed";
  EXPECT_EQ(Objects().size(), 8u);
  StopCollector(collector);
  EXPECT_TRUE(Objects().empty());
}

// A name of the instance in the shared-memory directory that another account took and holds,
// as any local user may: no leftover of the instance's, so removing the instance's objects
// passes it over, with --own as the demo's stop asks, and leaves it as it is.
TEST_F(ExchangeProcessTest, JmbipcPassesOverANameAnotherAccountHoldsInTheEarlierPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of nobody's";
  const std::string taken = "/dev/shm/" + exchange_lock_name(prefix_);
  int fd = open(taken.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, kNobody, kNobody), 0);
  struct flock fl{};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  for (const char* args : {" --own", ""}) {
    SCOPED_TRACE(args);
    int status = 0;
    std::string said =
        run_command(bin_path("jmbipc") + " remove " + prefix_ + args + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    struct stat st;
    EXPECT_EQ(stat(taken.c_str(), &st), 0);
  }
  close(fd);
  unlink(taken.c_str());
}

// Two instances of one server id on one machine, each with a run directory of its own: each
// has the exchange's objects in its run directory, so each collector answers its own agent,
// with the other's running, and neither's removal touches the other's objects.
TEST_F(ExchangeProcessTest, TwoInstancesOfOneServerIdKeepTheirExchangesApart) {
  auto collector = std::make_unique<BackgroundPeer>(
      std::vector<std::string>{"collector", "--idle-exit", "60"}, Out("coll.out"));
  for (int i = 0; i < 1500 && Objects().size() < 8; ++i)  // up to 30 s on a loaded machine
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(Objects().size(), 8u) << collector->Output();

  std::string other = jmb_test::make_dir("other") + "/run";
  const std::string as_other = "cd " + jmb_test::make_dir("other") + " && env JMB_RUN_DIR=" +
                               other + " ";
  std::string own_run = jut::get_env("JMB_RUN_DIR").value_or("");
  jut::set_env("JMB_RUN_DIR", other);
  auto second = std::make_unique<BackgroundPeer>(
      std::vector<std::string>{"collector", "--count", "1"}, Out("coll2.out"));
  jut::set_env("JMB_RUN_DIR", own_run);
  auto results = parse_results(AgentOnceAnswered("ROWS 2 10", as_other));
  ASSERT_FALSE(results.empty()) << second->Output();
  EXPECT_EQ(results.back().error, 0);
  EXPECT_EQ(results.back().digest, hex_digest(2, 10));
  EXPECT_EQ(second->Wait(20), 0) << second->Output();
  EXPECT_EQ(second->Output().find("NSH"), std::string::npos) << second->Output();

  results = parse_results(Agent("ROWS 3 10"));
  ASSERT_EQ(results.size(), 1u) << collector->Output();
  EXPECT_EQ(results[0].error, 0);
  EXPECT_EQ(results[0].digest, hex_digest(3, 10));
  std::string listing = run_command(bin_path("jmbipc") + " list " + prefix_);
  EXPECT_NE(listing.find("run directory " + exchange_instance() + ", pids " +
                         std::to_string(collector->Pid())),
            std::string::npos)
      << listing;
  int status = 0;
  std::string removal = run_command(as_other + bin_path("jmbipc") + " remove " + prefix_ +
                                    " --own 2>&1", &status);
  EXPECT_EQ(status, 0) << removal;
  EXPECT_EQ(Objects().size(), 8u) << "another instance's removal took the objects in use";
  StopCollector(*collector);
  EXPECT_TRUE(Objects().empty());
}

}  // namespace
