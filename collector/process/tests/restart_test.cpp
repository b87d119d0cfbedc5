// The restart of a service collector: the script and its two arguments, each whole whatever
// blanks it holds, the shipped script starting the collector as the service host does, and the
// collector it starts waiting for the one it replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coll_restart.h"
#include "coll_startup.h"
#include "dynload.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "process.h"
#include "scratch.h"
#include "unit_support.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RestartCommand, ScriptServerIdAndHomeAreThreeWholeArguments) {
  // The instance's own script in its control directory, else the one delivered in ctl/ beside
  // the program's bin/ (a control directory the set-up made holds only the control files).
  std::string root = jmb_test::scratch_dir() + "/command";
  std::string own = root + "/ctl dir", delivered = root + "/opt jmb";
  ASSERT_EQ(std::system(("rm -rf '" + root + "' && mkdir -p '" + own + "' '" + delivered +
                         "/bin' && touch '" + own + "/jsvresat.cmd'")
                            .c_str()),
            0);
  win::detail::set_program_directory(delivered + "/bin");
  struct Case {
    std::string ctl_home, script;
  } const cases[] = {
      {own, own + "/jsvresat.cmd"},
      {root + "/etc", delivered + "/ctl/jsvresat.cmd"},
  };
  for (const Case& c : cases) {
    coll_test::SettingsGuard guard;
    env_vars.ctl_home = str_dup(c.ctl_home.c_str());
    env_vars.serverid = str_dup("SRV1");
    env_vars.home = str_dup("/var/lib/jmb/my home");
    env_vars.version = str_dup("JSV");
    EXPECT_EQ(restart_command(),
              (std::vector<std::string>{c.script, "SRV1", "/var/lib/jmb/my home"}));
  }
  win::detail::set_program_directory("");
}

// The collector is started from COLL_BINPATH; without it (an instance whose settings were made
// by hand), from the bin directory beside the script's own ctl/, where an installation and the
// build put the programs.
TEST(RestartScript, StartsTheCollectorOfTheServerInItsHomeDetached) {
  std::string root = jmb_test::scratch_dir() + "/restart";
  std::string home = root + "/my home";
  std::string installed = root + "/opt jmb";
  ASSERT_EQ(std::system(("rm -rf '" + root + "' && mkdir -p '" + home + "' '" + root + "/bin' '" +
                         installed + "/bin' '" + installed + "/ctl' && cp '" +
                         COLL_DEFAULT_CTL_DIR + "/jsvresat.cmd' '" + installed + "/ctl/'")
                            .c_str()),
            0);
  struct Case {
    const char* what;
    std::string script, bin_path, bin;
  } const cases[] = {
      {"COLL_BINPATH", std::string(COLL_DEFAULT_CTL_DIR) + "/jsvresat.cmd", root + "/bin",
       root + "/bin"},
      {"no COLL_BINPATH", installed + "/ctl/jsvresat.cmd", "", installed + "/bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A stand-in of the collector that notes how it was started.
    std::string seen = root + "/seen";
    std::remove(seen.c_str());
    {
      std::ofstream fake(c.bin + "/jsvcoll");
      fake << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" << seen
           << ".tmp'\n"
           << "mv '" << seen << ".tmp' '" << seen << "'\n";
    }
    ASSERT_EQ(chmod((c.bin + "/jsvcoll").c_str(), 0755), 0);

    win::ChildSpec spec;
    spec.program = c.script;
    spec.argv = {spec.program, "SRV1", home};
    spec.out = spec.err = win::ChildStream::null;
    if (c.bin_path.empty())
      unsetenv("COLL_BINPATH");
    else
      setenv("COLL_BINPATH", c.bin_path.c_str(), 1);
    setenv("COLL_SERVICENUMBER", "7", 1);
    win::ChildProcess child;
    ASSERT_EQ(win::spawn_child(spec, &child), 0) << "the shipped script is executable";
    int error = 0;
    ASSERT_EQ(win::wait_child(&child, 30000, nullptr, nullptr, nullptr, nullptr, &error),
              win::WaitOutcome::ended);
    unsetenv("COLL_BINPATH");
    unsetenv("COLL_SERVICENUMBER");
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    // The collector runs detached: it may note its start after the script has ended.
    for (int i = 0; i < 300 && read_file(seen).empty(); ++i) usleep(100000);
    EXPECT_EQ(read_file(seen), home + "\n[-hkey]\n[JSV\\610\\SRV1]\n");
  }
}

// The collector the script replaces is named by the restart (COLL_RESTARTED_FROM) or by the
// service's pid file; a stand-in of it, a child of this test, lives two seconds and is not
// reaped at once: the new collector starts only once it has ended, and an ended process not
// yet reaped counts as ended.
TEST(RestartScript, StartsTheCollectorOnlyOnceTheOneItReplacesHasEnded) {
  std::string root = jmb_test::scratch_dir() + "/restart-wait";
  std::string bin = root + "/bin";
  std::string run = root + "/run";
  std::string make = "rm -rf '" + root + "' && mkdir -p '" + bin + "' '" + run + "/svc'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string seen = root + "/seen";
  {
    std::ofstream fake(bin + "/jsvcoll");
    fake << "#!/bin/sh\necho started > '" << seen << ".tmp'\nmv '" << seen << ".tmp' '" << seen
         << "'\n";
  }
  ASSERT_EQ(chmod((bin + "/jsvcoll").c_str(), 0755), 0);
  const char* run_dir = std::getenv("JMB_RUN_DIR");
  std::string saved_run_dir = run_dir != nullptr ? run_dir : "";
  setenv("COLL_BINPATH", bin.c_str(), 1);
  setenv("COLL_SERVICENUMBER", "7", 1);
  setenv("JMB_RUN_DIR", run.c_str(), 1);
  for (const char* named_by : {"COLL_RESTARTED_FROM", "pid file"}) {
    SCOPED_TRACE(named_by);
    std::remove(seen.c_str());
    win::ChildSpec old_spec;
    old_spec.program = "/bin/sleep";
    old_spec.argv = {"/bin/sleep", "2"};
    win::ChildProcess old;
    ASSERT_EQ(win::spawn_child(old_spec, &old), 0);
    std::string pid = std::to_string(old.pid);
    std::string pid_file = run + "/svc/JSVCOLL7.pid";
    if (std::string(named_by) == "pid file") {
      std::ofstream(pid_file) << pid << "\n4\n";
      unsetenv("COLL_RESTARTED_FROM");
    } else {
      std::remove(pid_file.c_str());
      setenv("COLL_RESTARTED_FROM", pid.c_str(), 1);
    }

    win::ChildSpec spec;
    spec.program = std::string(COLL_DEFAULT_CTL_DIR) + "/jsvresat.cmd";
    spec.argv = {spec.program, "SRV1", root};
    spec.out = spec.err = win::ChildStream::null;
    win::ChildProcess script;
    ASSERT_EQ(win::spawn_child(spec, &script), 0);
    for (int i = 0; i < 300 && read_file(seen).empty(); ++i) usleep(100000);
    EXPECT_EQ(read_file(seen), "started\n");
    int status = 0;
    EXPECT_EQ(waitpid(old.pid, &status, WNOHANG), old.pid)
        << "the new collector started while the old one still ran";
    int error = 0;
    EXPECT_EQ(win::wait_child(&script, 30000, nullptr, nullptr, nullptr, nullptr, &error),
              win::WaitOutcome::ended);
    std::remove(pid_file.c_str());
  }
  for (const char* name : {"COLL_BINPATH", "COLL_SERVICENUMBER", "COLL_RESTARTED_FROM"})
    unsetenv(name);
  if (run_dir != nullptr)
    setenv("JMB_RUN_DIR", saved_run_dir.c_str(), 1);
  else
    unsetenv("JMB_RUN_DIR");
}

// Under systemd the script restarts the instance of the installed template unit, queued, when
// that unit runs the collector that started it (or when the script is run by hand). A
// collector run without systemd on a machine where the template is installed (a demo, a
// second instance started by hand) is started again by the script itself: a template has an
// instance of every name, and restarting it would start a collector the unit never ran.
TEST(RestartScript, UnderSystemdRestartsTheInstanceOfTheTemplateUnit) {
  std::string bin = jmb_test::scratch_dir() + "/systemd-bin";
  std::string seen = bin + "/seen";
  std::string unit_group = bin + "/group";
  ASSERT_EQ(std::system(("rm -rf '" + bin + "' && mkdir -p '" + bin + "/run/svc'").c_str()), 0);
  {
    // A stand-in of systemctl that knows the template's instance of SRV1 alone, whose control
    // group the file group names.
    std::ofstream fake(bin + "/systemctl");
    fake << "#!/bin/sh\ncase \"$1 $2\" in 'cat jsvcoll@SRV1.service') exit 0 ;; cat*) exit 1 ;; esac\n"
         << "[ \"$1\" != show ] || { cat '" << unit_group << "'; exit 0; }\n"
         << "echo \"$*\" > '" << seen << "'\n";
    std::ofstream collector(bin + "/jsvcoll");
    collector << "#!/bin/sh\necho started > '" << seen << "'\n";
  }
  ASSERT_EQ(chmod((bin + "/systemctl").c_str(), 0755), 0);
  ASSERT_EQ(chmod((bin + "/jsvcoll").c_str(), 0755), 0);
  // The collector that started the script, ended.
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  // The test's own control group, which the script it starts shares, as a collector's script
  // shares its unit's.
  std::string own = read_file("/proc/self/cgroup");
  own = own.substr(0, own.find('\n'));
  own = own.substr(own.find(':', own.find(':') + 1) + 1);
  ASSERT_FALSE(own.empty());
  const std::string restart = "--no-block restart jsvcoll@SRV1.service\n";
  struct Case {
    const char* what;
    std::string restarted_from, unit_group, expected;
  } cases[] = {
      {"run by hand", "", "", restart},
      {"by the unit's collector", std::to_string(ended), own, restart},
      {"by a collector of no unit", std::to_string(ended),
       "/system.slice/system-jsvcoll.slice/jsvcoll@SRV1.service", "started\n"},
  };
  const char* run_dir = std::getenv("JMB_RUN_DIR");
  std::string saved_run_dir = run_dir != nullptr ? run_dir : "";
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(seen.c_str());
    { std::ofstream(unit_group) << c.unit_group << "\n"; }
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    setenv("COLL_BINPATH", bin.c_str(), 1);
    setenv("JMB_RUN_DIR", (bin + "/run").c_str(), 1);
    if (c.restarted_from.empty())
      unsetenv("COLL_RESTARTED_FROM");
    else
      setenv("COLL_RESTARTED_FROM", c.restarted_from.c_str(), 1);
    win::ChildSpec spec;
    spec.program = std::string(COLL_DEFAULT_CTL_DIR) + "/jsvresat.cmd";
    spec.argv = {spec.program, "SRV1", bin};
    spec.out = spec.err = win::ChildStream::null;
    win::ChildProcess child;
    ASSERT_EQ(win::spawn_child(spec, &child), 0);
    setenv("PATH", path.c_str(), 1);
    for (const char* name : {"COLL_BINPATH", "COLL_RESTARTED_FROM"}) unsetenv(name);
    if (run_dir != nullptr)
      setenv("JMB_RUN_DIR", saved_run_dir.c_str(), 1);
    else
      unsetenv("JMB_RUN_DIR");
    int error = 0;
    ASSERT_EQ(win::wait_child(&child, 30000, nullptr, nullptr, nullptr, nullptr, &error),
              win::WaitOutcome::ended);
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    // A collector runs detached: it may note its start after the script has ended.
    for (int i = 0; i < 300 && read_file(seen).empty(); ++i) usleep(100000);
    EXPECT_EQ(read_file(seen), c.expected);
  }
}

TEST(RestartScript, RefusesAnythingButTwoArguments) {
  win::ChildSpec spec;
  spec.program = std::string(COLL_DEFAULT_CTL_DIR) + "/jsvresat.cmd";
  spec.argv = {spec.program, "SRV1"};
  spec.out = spec.err = win::ChildStream::null;
  win::ChildProcess child;
  ASSERT_EQ(win::spawn_child(spec, &child), 0);
  int error = 0;
  ASSERT_EQ(win::wait_child(&child, 30000, nullptr, nullptr, nullptr, nullptr, &error),
            win::WaitOutcome::ended);
  EXPECT_EQ(WEXITSTATUS(child.status), 2);
}

// A collector started by a restart meets the locks of the one it replaces while that one ends:
// their holder is that one, or not readable (0) in its last moments, when it has said its
// service stopped and still holds the lock. Both are waited for; another collector is refused.
TEST(RestartWait, TheOneReplacedIsWaitedForAlsoWhileItsPidCannotBeRead) {
  setenv(kRestartedFromVariable, "4242", 1);
  struct Case {
    const char* what;
    DWORD first;             // the holder the first try met
    std::vector<DWORD> met;  // the holders the tries again meet before the lock is free
    bool taken;
    DWORD holder;  // the holder named when refused
  } cases[] = {
      {"the one replaced, then free", 4242, {4242, 0}, true, 0},
      {"not readable, then free", 0, {0, 0}, true, 0},
      {"another collector", 777, {}, false, 777},
      {"not readable, then another collector", 0, {0, 777}, false, 777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t tries = 0;
    auto take = [&](DWORD* now_holder) {
      if (tries < c.met.size()) {
        *now_holder = c.met[tries++];
        return false;
      }
      return true;
    };
    DWORD holder = c.first;
    EXPECT_EQ(wait_for_predecessor(&holder, take), c.taken);
    if (!c.taken) {
      EXPECT_EQ(holder, c.holder);
    }
  }
}

}  // namespace
