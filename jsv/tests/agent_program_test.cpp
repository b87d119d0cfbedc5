// The agent program as a person runs it: settings from an imported instance key, the collector
// played by the test peer, jafq asking, and the signals that end it.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "agent_fixture.h"
#include "earlier_build.h"

namespace {

using jsv_test::AgentProgramTest;
using jsv_test::json_lines;
using jsv_test::TestProcess;
using jsv_test::wait_until;

std::string last_line(const std::string& text) {
  size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST_F(AgentProgramTest, ConsoleRegistersTheBuiltTablesInOrderAndAnswersFromTheCollector) {
  StartCollector();
  std::string trace = dir_ + "/agent.trc";
  StartAgent({"-console", "-hkey", key_}, {"JUT_TRC1=UNIT:table_loader DETAIL > " + trace});
  ASSERT_TRUE(WaitAnswering()) << agent_->Output();

  std::vector<std::string> tables;
  jaf::Objects listed = json_lines(Jafq("tables --format json"));
  for (size_t i = 0; i < listed.size(); ++i) tables.emplace_back(listed[i].get("id")->text);
  EXPECT_EQ(tables, jsv_test::kLoaderOrder);

  auto info = json_lines(Jafq("info --format json"));
  ASSERT_EQ(info.size(), 1u);
  std::vector<std::string> affinities;
  jaf::Objects items;
  ASSERT_TRUE(items.read_array(info[0].get("affinities")->text, nullptr));
  for (size_t i = 0; i < items[0].size(); ++i) affinities.emplace_back(items[0][i].text);
  EXPECT_EQ(affinities, (std::vector<std::string>{"AFF_MS_SQL_SERVER", "AFF_V9",
                                                  "AFF_FEAT_INTERNATIONALIZATION",
                                                  "AFF_FEAT_DM_PARITY", "AFF_FEAT_AGENT_MGMT"}));
  EXPECT_EQ(info[0].get("currency")->integer(), 1);
  EXPECT_EQ(info[0].get("node")->text, instance_ + ":dbhost1:MSS");
  EXPECT_EQ(info[0].get("product")->text, "SV");

  auto rows = json_lines(Jafq("sample JSVDBD --format json"));
  ASSERT_EQ(rows.size(), 3u);
  const char* names[] = {"master", "tempdb", "sales"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].get("dbname")->text, names[i]);
    EXPECT_EQ(rows[i].get("rowno")->integer(), i + 1);
    EXPECT_EQ(rows[i].get("originnode")->text, instance_ + ":dbhost1:MSS");
  }
  EXPECT_EQ(rows[2].get("dbsize")->integer(), 2048);

  // The loader's trace: every table built, two initialisers announced.
  std::string loader_trace = jmb_test::read_file(trace);
  EXPECT_EQ(loader_trace.find("is not built"), std::string::npos) << loader_trace;
  size_t srvcd = loader_trace.find("Calling jsvsrvcd_init()");
  size_t fgrpd = loader_trace.find("Calling jsvfgrpd_init()");
  EXPECT_TRUE(srvcd != std::string::npos && fgrpd != std::string::npos && srvcd < fgrpd);

  // In the foreground the key cannot come first: the step ahead of main has nothing to do,
  // and nothing to report.
  struct stat error_file;
  EXPECT_NE(stat((dir_ + "/jsvgent_TrcLogPutEnv.txt").c_str(), &error_file), 0)
      << jmb_test::read_file(dir_ + "/jsvgent_TrcLogPutEnv.txt");

  std::string socket = std::string(getenv("JMB_RUN_DIR")) + "/jaf-" + instance_ + "/agent.sock";
  struct stat st;
  EXPECT_EQ(stat(socket.c_str(), &st), 0) << socket;
  ASSERT_NE(MessageFile(), "");
  agent_->Signal(SIGTERM);
  EXPECT_EQ(agent_->WaitExit(15), 0) << agent_->Output();
  agent_.reset();
  EXPECT_NE(last_line(jmb_test::read_file(MessageFile())).find(
                "AVQ5005I"), std::string::npos) << jmb_test::read_file(MessageFile());
  EXPECT_NE(jmb_test::read_file(MessageFile()).find("atexit routine envoked Quitting."),
            std::string::npos);
  EXPECT_NE(stat(socket.c_str(), &st), 0) << "the socket file is still there";
  StopCollector();
  EXPECT_EQ(ShmObjects(), std::vector<std::string>{});
}

// A wait for rows that is not a whole number of seconds is said in the message file as the
// agent starts, with the 45 seconds taken instead, and not again at the samples that use it.
TEST_F(AgentProgramTest, AWaitItCannotTakeIsSaidOnceAsItStarts) {
  import_instance(instance_, out_dir_, 3, "\"WAIT_TIMEOUT\"=REG_SZ:\"10m\"\n");
  StartCollector();
  StartAgent({"-console", "-hkey", key_});
  ASSERT_TRUE(WaitAnswering()) << agent_->Output();
  const std::string said = "WAIT_TIMEOUT \"10m\" is not a whole number of seconds from 1 to "
                           "31536000: 45 seconds are taken";
  std::string messages = jmb_test::read_file(MessageFile());
  EXPECT_EQ(jmb_test::count_of(messages, said), 1) << "not said before the first sample\n"
                                                   << messages;
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(json_lines(Jafq("sample JSVDBD --format json")).size(), 3u);
  agent_->Signal(SIGTERM);
  EXPECT_EQ(agent_->WaitExit(60), 0) << agent_->Output();
  EXPECT_EQ(agent_->Output().find("CML1533W"), std::string::npos) << agent_->Output();
  agent_.reset();
  messages = jmb_test::read_file(MessageFile());
  EXPECT_EQ(jmb_test::count_of(messages, "CML1533W"), 1) << messages;
}

TEST_F(AgentProgramTest, ExchangeSwitchedOffLeavesNoSharedObjects) {
  StartAgent({"-console", "-hkey", key_}, {"COLL_USESHM=0"});
  ASSERT_TRUE(WaitAnswering()) << agent_->Output();
  EXPECT_EQ(ShmObjects(), std::vector<std::string>{});
  int status = -1;
  EXPECT_EQ(Jafq("sample JSVDBD --format json", &status), "");
  EXPECT_EQ(status, 0);
  agent_->Signal(SIGTERM);
  EXPECT_EQ(agent_->WaitExit(15), 0) << agent_->Output();
  agent_.reset();
  EXPECT_EQ(ShmObjects(), std::vector<std::string>{});
}

// While the collector answers nothing (stopped here, as a collector waiting for its restarted
// server is), the samples of its tables wait for it, more of them than there are request
// threads; what the agent answers itself (its tables, its settings, a table's attributes, the
// error-log events it keeps) is answered at once meanwhile.
TEST_F(AgentProgramTest, OwnAnswersDoNotWaitBehindSamplesOfAStoppedCollector) {
  import_instance(instance_, out_dir_, 3, "\"WAIT_TIMEOUT\"=REG_SZ:\"20\"\n");
  StartCollector();
  StartAgent({"-console", "-hkey", key_});
  ASSERT_TRUE(WaitAnswering()) << agent_->Output();
  // Each of the agent's own answers, timed: the held samples wait 20 s and more.
  auto own_answer = [&](const std::string& args) {
    const auto start = std::chrono::steady_clock::now();
    int status = -1;
    std::string out = Jafq(args + " --format json", &status);
    EXPECT_EQ(status, 0) << args;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << args;
    return out;
  };
  int asked = 0;
  auto requests_taken = [&] {
    ++asked;
    jaf::Objects info = json_lines(own_answer("info"));
    return info.size() == 1 ? info[0].get("requests")->integer() : -1;
  };
  const long long before = requests_taken() - asked;

  peer_->Signal(SIGSTOP);
  std::vector<std::unique_ptr<TestProcess>> held;
  for (int i = 0; i < 8; ++i)
    held.push_back(std::make_unique<TestProcess>(
        jmb_test::bin_path("jafq"), std::vector<std::string>{"sample", "JSVDBD"},
        dir_ + "/held" + std::to_string(i) + ".out", InstanceSettings()));
  // Each held sample is three requests (the agent's server id, its attributes, then its rows).
  EXPECT_TRUE(wait_until([&] { return requests_taken() - asked - before >= 24; }, 15000))
      << "the held samples did not reach the agent";
  for (const char* args : {"info", "tables", "describe JSVDBD", "sample JSVERROR"})
    for (int round = 0; round < 2; ++round) own_answer(args);
  // Meanwhile the collector has answered nothing: samples are still held.
  auto running = [](pid_t pid) {
    std::string stat = jmb_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
  };
  EXPECT_TRUE(std::any_of(held.begin(), held.end(), [&](auto& h) { return running(h->pid()); }))
      << "no sample was held by the stopped collector";

  peer_->Signal(SIGCONT);
  for (auto& h : held) EXPECT_NE(h->WaitExit(120), -1) << h->Output();
}

// Clients that leave while their samples wait for a stopped collector, not yet taken up by a
// request thread, keep neither a thread nor a client's place: with room for eleven clients and
// ten such clients gone, a client still sampling and a new one asking for INFO both fit, and
// INFO is answered at once, not once the samples' 45-second waits have run out.
TEST_F(AgentProgramTest, ClientsThatLeftWhileTheirSamplesWaitedLeaveRoomForOthers) {
  StartCollector();
  StartAgent({"-console", "-hkey", key_}, {"JAF_MAX_CLIENTS=11"});
  ASSERT_TRUE(WaitAnswering()) << agent_->Output();
  // The requests the agent has read, less this test's INFO polls; -1 when refused.
  int polls = 0;
  auto requests_taken = [&] {
    ++polls;
    jaf::Objects info = json_lines(Jafq("info --format json"));
    return info.size() == 1 ? info[0].get("requests")->integer() - polls : -1;
  };
  const long long before = requests_taken();

  peer_->Signal(SIGSTOP);
  auto held_sample = [&](const std::string& name) {
    return std::make_unique<TestProcess>(jmb_test::bin_path("jafq"),
                                         std::vector<std::string>{"sample", "JSVDBD"},
                                         dir_ + "/" + name + ".out", InstanceSettings());
  };
  std::vector<std::unique_ptr<TestProcess>> left;
  for (int i = 0; i < 10; ++i) left.push_back(held_sample("left" + std::to_string(i)));
  // Each sample is three requests (the agent's server id, its attributes, then its rows).
  ASSERT_TRUE(wait_until([&] { return requests_taken() - before >= 30; }, 30000))
      << "the samples did not reach the agent";
  for (auto& l : left) {
    l->Signal(SIGKILL);
    l->WaitExit(30);
  }
  auto staying = held_sample("staying");
  // Bounded by the clock: each refused poll is a process of its own.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < end)
    answered = requests_taken() - before >= 32;
  EXPECT_TRUE(answered) << "INFO refused or not answered while the gone clients' samples waited";

  peer_->Signal(SIGCONT);
  EXPECT_EQ(staying->WaitExit(120), 0) << staying->Output();
}

// Asked for its usage, the agent prints one line and ends with 0, starting nothing: no
// service, no file in the working directory, no exchange object, no socket.
TEST_F(AgentProgramTest, HelpPrintsTheUsageAndStartsNothing) {
  for (const char* word : {"--help", "-h"}) {
    StartAgent({word});
    EXPECT_EQ(agent_->WaitExit(30), 0) << word;
    EXPECT_EQ(agent_->Output(),
              "usage: jsvagent -console -hkey 'JSV\\610\\INSTANCE' (in the foreground), or "
              "jsvagent -Hkey 'JSV\\610\\INSTANCE' (as the service JSVAGENT<n>); see "
              "docs/agent.md\n")
        << word;
    agent_.reset();
  }
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"agent.out", "instance.reg", "out"}));
  EXPECT_TRUE(std::filesystem::is_empty(out_dir_));
  EXPECT_EQ(ShmObjects(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(win::service_pid_path("JSVAGENT0")))
      << "it ran as a service";
}

// A program of the earlier build of the instance beside the agent (an upgrade that replaced
// one of the two), started before the agent or while it runs: the agent says so once, in its
// message file (at its start, or at its next sample), and nothing of it on standard output;
// the earlier program is left as it is.
TEST_F(AgentProgramTest, AProgramOfTheEarlierBuildIsSaidInTheMessageFile) {
  StartCollector();
  const std::string prefix = exchange_prefix("jsv", instance_.c_str());
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "started before the agent" : "started while the agent runs");
    std::unique_ptr<jmb_test::EarlierBuildProgram> earlier;
    if (first) earlier = std::make_unique<jmb_test::EarlierBuildProgram>(prefix);
    StartAgent({"-console", "-hkey", key_});
    ASSERT_TRUE(WaitAnswering()) << agent_->Output();
    if (!first) earlier = std::make_unique<jmb_test::EarlierBuildProgram>(prefix);
    ASSERT_TRUE(earlier->Running());
    EXPECT_EQ(json_lines(Jafq("sample JSVDBD --format json")).size(), 3u);
    agent_->Signal(SIGTERM);
    EXPECT_EQ(agent_->WaitExit(60), 0) << agent_->Output();
    const std::string messages = jmb_test::read_file(MessageFile());
    EXPECT_EQ(jmb_test::count_of(messages, "NSH0042W"), 1) << messages;
    EXPECT_NE(messages.find("in use by pid " + std::to_string(getpid()) + " of an earlier build"),
              std::string::npos)
        << messages;
    EXPECT_EQ(agent_->Output().find("NSH0042W"), std::string::npos) << agent_->Output();
    EXPECT_TRUE(earlier->Untouched());
    agent_.reset();
  }
}

}  // namespace

namespace {

using jsv_test::AgentProgramTest;
using jsv_test::json_lines;
using jsv_test::TestProcess;
using jsv_test::wait_until;

// jafq asked for the server id as the service page asks (COLL_SERVERID set, the place found
// from it); its standard output, its exit status to *status.
std::string jafq_for(const std::string& id, const std::string& args, const std::string& err,
                     int* status) {
  return jmb_test::run_command("env JAF_SOCKET= COLL_SERVERID='" + id + "' " +
                                   jmb_test::bin_path("jafq") + " " + args + " 2>" + err,
                               status);
}

// Server ids that differ only in a character outside letters, digits, '.', '_' and '-' are
// two instances: each agent answers in a place of its own, and jafq asked for either id is
// answered by that id's agent.
TEST_F(AgentProgramTest, IdsThatDifferOnlyInAnEscapedCharacterHaveAnAgentEach) {
  const std::vector<std::string> ids = {instance_ + "$1", instance_ + "_1", instance_ + " 1"};
  std::vector<std::unique_ptr<TestProcess>> agents;
  for (size_t i = 0; i < ids.size(); ++i) {
    import_instance(ids[i], out_dir_, 4 + static_cast<int>(i));
    agents.push_back(std::make_unique<TestProcess>(
        jmb_test::bin_path("jsvagent"),
        std::vector<std::string>{"-console", "-hkey", "JSV\\610\\" + ids[i]},
        dir_ + "/agent" + std::to_string(i) + ".out", std::vector<std::string>{}, dir_));
    ASSERT_TRUE(agents.back()->started());
    int status = -1;
    EXPECT_TRUE(wait_until([&] {
      jafq_for(ids[i], "tables", dir_ + "/jafq.err", &status);
      return status == 0;
    }, 60000)) << ids[i] << ": " << agents.back()->Output();
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    int status = -1;
    jaf::Objects info = json_lines(jafq_for(ids[i], "info --format json", dir_ + "/jafq.err", &status));
    EXPECT_EQ(status, 0) << jmb_test::read_file(dir_ + "/jafq.err");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].get("pid")->integer(), agents[i]->pid()) << "answered by another agent";
  }
  for (auto& a : agents) {
    a->Signal(SIGTERM);
    EXPECT_EQ(a->WaitExit(60), 0) << a->Output();
  }
}

// An agent that cannot have its socket says why in its message file, not only on standard
// error, before the exit routine's line: in the foreground (a second agent of the instance) and
// as a service (another instance's agent given the first one's socket).
TEST_F(AgentProgramTest, AnAgentRefusedItsSocketSaysWhyInItsMessageFile) {
  StartAgent({"-console", "-hkey", key_});
  ASSERT_TRUE(WaitAnswering()) << agent_->Output();
  const std::string socket =
      std::string(getenv("JMB_RUN_DIR")) + "/jaf-" + instance_ + "/agent.sock";
  const std::string other = instance_ + "b";
  import_instance(other, out_dir_, 4);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> settings;
    std::string instance;  // whose message file says it
  } cases[] = {
      {"in the foreground", {"-console", "-hkey", key_}, {}, instance_},
      {"as a service", {"-Hkey", "JSV\\610\\" + other}, {"JAF_SOCKET=" + socket}, other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestProcess second(jmb_test::bin_path("jsvagent"), c.args, dir_ + "/second.out", c.settings,
                       dir_);
    EXPECT_EQ(second.WaitExit(60), 1) << second.Output();
    std::string messages;
    for (const auto& e : std::filesystem::directory_iterator(out_dir_))
      if (e.path().string().ends_with("_" + c.instance + "_agt.out"))
        messages = jmb_test::read_file(e.path());
    const size_t said = messages.rfind("another agent answers on " + socket);
    ASSERT_NE(said, std::string::npos) << messages;
    const size_t line = messages.rfind('\n', said) + 1;
    EXPECT_NE(messages.substr(line, said - line).find("AVQ5019E"), std::string::npos) << messages;
    EXPECT_LT(said, messages.rfind("atexit routine envoked Quitting.")) << messages;
    int status = -1;
    Jafq("tables", &status);
    EXPECT_EQ(status, 0) << "the first agent lost its socket";
  }
}

}  // namespace
