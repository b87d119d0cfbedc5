// The collector and the agent as services under two accounts of one group, as the operations
// page lays them out (COLL_SHARED_GROUP, a run directory of that group's with mode 0770): either
// may start first and make the files and directories of the run directory; and what each says
// when its account cannot make or write the run directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "jmbowner.h"
#include "other_account.h"

namespace {

using jsv_test::TestProcess;
using jsv_test::wait_until;

// Two accounts without a name, each with a primary group of its own and the instance's group
// beside it: what one makes gets its own group unless the program gives it the instance's.
constexpr uid_t kCollectorUid = 65531;
constexpr uid_t kAgentUid = 65532;
constexpr gid_t kSharedGid = 65530;

enum class Program { collector, agent };

struct Account {
  uid_t uid;
  Program program;
};

class ServiceAccounts : public jsv_test::AgentProgramTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the two programs as two accounts";
    AgentProgramTest::SetUp();
    // Below /tmp: the scratch directory is root's alone, which the accounts could not pass.
    std::string templ = "/tmp/jmbaccounts.XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    home_ = templ;
    ASSERT_EQ(chmod(home_.c_str(), 0755), 0);
    programs_ = std::make_unique<jmb_test::ProgramsForAnotherAccount>(
        std::vector<std::string>{"jsvcoll", "jsvagent"});
    ASSERT_EQ(programs_->error(), "");
    store_ = home_ + "/registry";
    out_ = home_ + "/out";
    run_ = home_ + "/run";
    // The message files of both accounts in one directory of the group's.
    ASSERT_EQ(mkdir(out_.c_str(), 0), 0);
    ASSERT_EQ(chown(out_.c_str(), 0, kSharedGid), 0);
    ASSERT_EQ(chmod(out_.c_str(), 02770), 0);
    import_instance(instance_, out_, 5,
                    "\"COLL_SHARED_GROUP\"=REG_SZ:\"" + std::to_string(kSharedGid) + "\"\n",
                    store_);
    // Root's store, which both accounts read.
    jmb_test::run_command("chmod -R a+rX " + store_);
  }

  void TearDown() override {
    for (auto& p : processes_) {
      p->Signal(SIGTERM);
      p->WaitExit(60);
    }
    processes_.clear();
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    programs_.reset();
    AgentProgramTest::TearDown();
  }

  // A fresh run directory of root's, of that group and mode.
  void MakeRunDir(gid_t group, mode_t mode) {
    std::error_code ec;
    std::filesystem::remove_all(run_, ec);
    ASSERT_EQ(mkdir(run_.c_str(), 0), 0);
    ASSERT_EQ(chown(run_.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(run_.c_str(), mode), 0);
  }

  // The program as a service (or in the foreground) under the account, with the instance's
  // group beside the account's own.
  TestProcess* Start(const Account& account, bool console = false) {
    std::string id = std::to_string(account.uid);
    const char* name = account.program == Program::collector ? "jsvcoll" : "jsvagent";
    std::vector<std::string> args = {"--reuid=" + id, "--regid=" + id,
                                     "--groups=" + std::to_string(kSharedGid),
                                     programs_->path(name)};
    if (console) args.push_back("-console");
    args.push_back("-hkey");
    args.push_back("JSV\\610\\" + instance_);
    processes_.push_back(std::make_unique<TestProcess>(
        "/usr/bin/setpriv", args,
        home_ + "/" + name + std::to_string(processes_.size()) + ".out",
        std::vector<std::string>{"JMB_REGISTRY_ROOT=" + store_, "JMB_RUN_DIR=" + run_}, home_));
    EXPECT_TRUE(processes_.back()->started());
    return processes_.back().get();
  }

  static std::string ServiceName(Program program) {
    return program == Program::collector ? "JSVCOLL5" : "JSVAGENT5";
  }

  // The state the service's pid lock publishes, its pid to *pid.
  DWORD State(Program program, DWORD* pid = nullptr) const {
    DWORD state = 0, holder = 0;
    win::read_service_pid_file(run_ + "/svc/" + ServiceName(program) + ".pid", &state, &holder);
    if (pid != nullptr) *pid = holder;
    return state;
  }

  std::string MessageFile(Program program) const {
    return out_ + "/dbhost1_sv_" + instance_ +
           (program == Program::collector ? "_col.out" : "_agt.out");
  }

  std::string Prefix() const { return exchange_prefix("jsv", instance_.c_str()); }

  std::string home_, store_, out_, run_;
  std::unique_ptr<jmb_test::ProgramsForAnotherAccount> programs_;
  std::vector<std::unique_ptr<TestProcess>> processes_;
};

std::string mode_text(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return path + " missing";
  char text[64];
  snprintf(text, sizeof text, "%04o gid %u", static_cast<unsigned>(st.st_mode & 07777),
           static_cast<unsigned>(st.st_gid));
  return text;
}

// Each program under its own account, in either order, in a run directory of the group's that
// the operator made, or that the first program makes below one of the group's; and after a
// start of the earlier build left the services' directory with its account's own group.
TEST_F(ServiceAccounts, BothStartWhicheverComesFirstAndMeetInTheExchange) {
  const std::string made_by_program = run_ + "/instance";
  const struct {
    const char* what;
    Program first;
    bool program_makes_run_dir;
    bool earlier_services_dir;  // svc/ of the first account's own group, mode 0755
  } cases[] = {
      {"collector first", Program::collector, false, false},
      {"agent first", Program::agent, false, false},
      {"the run directory made by the collector", Program::collector, true, false},
      {"the services' directory left by the earlier build", Program::agent, false, true},
  };
  const std::string shared = std::to_string(kSharedGid);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeRunDir(kSharedGid, 0770);
    std::string run_dir = run_;
    if (c.program_makes_run_dir) {
      run_dir = made_by_program;
      run_ = made_by_program;
    }
    const Account first = {c.first == Program::collector ? kCollectorUid : kAgentUid, c.first};
    const Program second_program =
        c.first == Program::collector ? Program::agent : Program::collector;
    const Account second = {second_program == Program::collector ? kCollectorUid : kAgentUid,
                            second_program};
    if (c.earlier_services_dir) {
      ASSERT_EQ(mkdir((run_ + "/svc").c_str(), 0755), 0);
      ASSERT_EQ(chown((run_ + "/svc").c_str(), first.uid, first.uid), 0);
    }
    TestProcess* one = Start(first);
    ASSERT_TRUE(wait_until([&] { return State(first.program) == SERVICE_RUNNING; }, 90000))
        << one->Output();
    TestProcess* two = Start(second);
    bool both = wait_until([&] { return State(second.program) == SERVICE_RUNNING; }, 90000);
    EXPECT_TRUE(both) << two->Output() << jmb_test::read_file(MessageFile(second.program));
    EXPECT_EQ(mode_text(run_dir), "0770 gid " + shared);
    EXPECT_EQ(mode_text(run_dir + "/svc"), "0770 gid " + shared);
    if (both) {
      DWORD collector = 0, agent = 0;
      State(Program::collector, &collector);
      State(Program::agent, &agent);
      bool met = wait_until([&] {
        ExchangeOwner owner;
        return read_exchange_owner(Prefix(), &owner, run_dir) &&
               std::count(owner.pids.begin(), owner.pids.end(), collector) == 1 &&
               std::count(owner.pids.begin(), owner.pids.end(), agent) == 1;
      }, 90000);
      EXPECT_TRUE(met) << jmb_test::run_command("ls -ln " + run_dir)
                       << jmb_test::read_file(MessageFile(Program::collector))
                       << jmb_test::read_file(MessageFile(Program::agent));
    }
    for (TestProcess* p : {two, one}) {
      p->Signal(SIGTERM);
      EXPECT_EQ(p->WaitExit(60), 0) << p->Output();
    }
    processes_.clear();
    run_ = home_ + "/run";
  }
}

// A run directory that the account may not write (root's, as the default /run/jmb is), or that
// is missing below a directory it may not write: each program ends at once, as a service or in
// the foreground, and one line names the directory and the account, on standard error and in
// the instance's message file.
TEST_F(ServiceAccounts, ARunDirectoryTheAccountCannotWriteIsNamedWithTheAccount) {
  const struct {
    const char* what;
    Program program;
    bool console;
    bool missing;  // below a directory of root's, mode 0755
    int exit_code;
  } cases[] = {
      {"collector, root's run directory", Program::collector, false, false, 1},
      {"agent, root's run directory", Program::agent, false, false, 1},
      {"collector, a run directory it cannot make", Program::collector, false, true, 1},
      {"agent, a run directory it cannot make", Program::agent, false, true, 1},
      {"collector in the foreground", Program::collector, true, true, 8},
      {"agent in the foreground", Program::agent, true, true, 8},
  };
  const std::string account = "uid " + std::to_string(kCollectorUid);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeRunDir(0, 0755);
    if (c.missing) run_ += "/instance";
    std::remove(MessageFile(c.program).c_str());
    TestProcess* p = Start({kCollectorUid, c.program}, c.console);
    EXPECT_EQ(p->WaitExit(90), c.exit_code) << p->Output();
    // The line that names both, wherever it stands among the others.
    auto said = [&](const std::string& text) {
      for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(run_) != std::string::npos && line.find(account) != std::string::npos)
          return true;
        start = end + 1;
      }
      return false;
    };
    std::string output = p->Output();
    EXPECT_TRUE(said(output)) << output;
    // In the foreground the agent ends before it opens its message file.
    if (!c.console) {
      std::string message_file = jmb_test::read_file(MessageFile(c.program));
      EXPECT_TRUE(said(message_file)) << message_file;
    }
    processes_.clear();
    run_ = home_ + "/run";
  }
}

}  // namespace
