// The framework as a person uses it: a demo agent process answering on its socket, asked by
// jafq and by a raw client; many clients at once, bad bytes, bad requests, watches, the socket
// file's life and the end on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <clocale>
#include <cstdlib>
#include <thread>

#include "client.h"
#include "reader.h"
#include "scratch.h"
#include "socket_place.h"

extern char** environ;

namespace {

using jmb_test::bin_path;
using jmb_test::read_file;
using jmb_test::run_command;
using jmb_test::scratch_dir;

struct Agent {
  pid_t pid = -1;
  std::string socket;
  std::string err;  // the agent's standard error
};

std::string name_of(const std::string& setting) { return setting.substr(0, setting.find('=')); }

// Starts the demo agent on the socket (empty: the agent's default place); extra holds
// NAME=value settings that replace the defaults and the inherited ones.
Agent start_agent(const std::string& socket, const std::string& tag,
                  std::vector<std::string> extra = {}) {
  Agent a;
  a.socket = socket;
  a.err = scratch_dir() + "/agent-" + tag + ".err";
  std::vector<std::string> env = extra;
  for (std::string d : {"JAF_SOCKET=" + socket, std::string("COLL_SERVERID=DEMO1"),
                        std::string("JAF_DEMO_ROWS=5000"), std::string("JAF_DEMO_SLOW_MS=1500")}) {
    bool replaced = false;
    for (auto& e : extra) replaced = replaced || name_of(e) == name_of(d);
    if (!replaced) env.push_back(d);
  }
  for (char** e = environ; *e; ++e) {
    bool replaced = strncmp(*e, "JAF_", 4) == 0 || strncmp(*e, "COLL_SERVERID=", 14) == 0;
    for (auto& x : extra) replaced = replaced || name_of(x) == name_of(*e);
    if (!replaced) env.push_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = bin_path("../tests/jaf_demo_agent");
  if (access(program.c_str(), X_OK) != 0) program = bin_path("jaf_demo_agent");
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, a.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int rc = posix_spawn(&a.pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << program;
  return a;
}

bool connectable(const std::string& socket) {
  jaf::Client c;
  std::string error;
  return c.connect(socket, &error);
}

bool wait_until(const std::function<bool()>& ready, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

// Waits for the agent's end (SIGKILL after a minute: a loaded machine may take its time to
// free and check a large heap); its wait status.
int wait_agent(Agent& a) {
  int status = -1;
  for (int i = 0; i < 3000; ++i) {
    if (waitpid(a.pid, &status, WNOHANG) == a.pid) {
      a.pid = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(a.pid, SIGKILL);
  waitpid(a.pid, &status, 0);
  a.pid = -1;
  ADD_FAILURE() << "the agent did not end";
  return status;
}

// Runs jafq on the socket (empty: jafq finds it), with settings such as "NAME=value ..." first.
std::string jafq(const std::string& socket, const std::string& args, int* status,
                 std::string* err = nullptr, const std::string& settings = "") {
  std::string err_file = scratch_dir() + "/jafq.err";
  std::string out = run_command((settings.empty() ? "" : "env " + settings + " ") +
                                    bin_path("jafq") +
                                    (socket.empty() ? "" : " --socket " + socket) + " " + args +
                                    " 2>" + err_file,
                                status);
  if (WIFEXITED(*status)) *status = WEXITSTATUS(*status);
  if (err) *err = read_file(err_file);
  return out;
}

bool valid_utf8(const std::string& text) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  return mbstowcs(nullptr, text.c_str(), 0) != static_cast<size_t>(-1);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// A bare connection: what a careless or hostile client does, byte by byte.
int raw_connect(const std::string& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, socket.c_str());
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
  return fd;
}

int pending_bytes(int fd) {
  int n = 0;
  ioctl(fd, FIONREAD, &n);
  return n;
}

// Everything the agent still sends, until it closes the connection (true) or goes quiet for
// the bound (false: the connection was left open).
bool read_to_end(int fd, std::string* text, int quiet_ms) {
  char buf[65536];
  while (true) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
    text->append(buf, static_cast<size_t>(n));
  }
}

long long info_number(const std::string& socket, const char* name) {
  jaf::Client c;
  std::string error;
  jaf::Answer a;
  if (!c.connect(socket, &error) || !jaf::request(c, "INFO", &a, &error, 20000) || !a.ok ||
      a.items.empty() || !a.items[0].get(name)) {
    ADD_FAILURE() << "INFO failed: " << error << a.message;
    return -1;
  }
  return a.items[0].get(name)->integer();
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = start_agent(scratch_dir() + "/demo.sock", "main");
    ASSERT_TRUE(wait_until([this] { return connectable(agent_.socket); })) << read_file(agent_.err);
  }
  void TearDown() override {
    if (agent_.pid > 0) {
      kill(agent_.pid, SIGTERM);
      wait_agent(agent_);
    }
  }
  jaf::Answer ask(const std::string& line) {
    jaf::Client c;
    std::string error;
    jaf::Answer answer;
    EXPECT_TRUE(c.connect(agent_.socket, &error)) << error;
    EXPECT_TRUE(jaf::request(c, line, &answer, &error, 20000)) << line << ": " << error;
    return answer;
  }
  Agent agent_;
};

TEST_F(AgentTest, DescribeListsAttributesWithOffsetsLengthsAndTypes) {
  int status;
  std::string out = jafq(agent_.socket, "describe DEMO --format table", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "index  name   offset  length  type  typename\n"
            "    0  name        0      16     9  characters\n"
            "    1  num        16       4     3  integer\n"
            "    2  uname      20      24    12  utf8\n"
            "    3  label      44       8     9  characters\n");
}

TEST_F(AgentTest, SampleWhereShowsOnlyTheMatchingRows) {
  int status;
  std::string out = jafq(agent_.socket, "sample DEMO --where 'NUM GT 1' --format table", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "name   num  uname  label\n"
            "beta     2  b      x\n"
            "gamma   12  g\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD\n");
  out = jafq(agent_.socket, "sample demo --where \"name like '*a' and num le 2\" --format csv",
             &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "name,num,uname,label\nalpha,1,\xC3\xA4,x\nbeta,2,b,x\n");
  out = jafq(agent_.socket, "sample DEMO --where 'NUM GT 100' --format table", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "name  num  uname  label\n");  // no rows, still the columns
  out = jafq(agent_.socket, "sample DEMO --where 'NAME EQ alpha' --format json", &status);
  EXPECT_EQ(out, "{\"name\":\"alpha\",\"num\":1,\"uname\":\"\xC3\xA4\",\"label\":\"x\"}\n");
}

// Every operator the agent takes, in words and in signs, works and is named by jafq's usage.
TEST_F(AgentTest, EveryOperatorTheAgentTakesIsInTheUsage) {
  int status;
  std::string usage = jafq("", "--help", &status);
  ASSERT_EQ(status, 0);
  // The operators' list: from "one of" to the note on LIKE, over lines as they fall.
  size_t from = usage.find("one of");
  ASSERT_NE(from, std::string::npos) << usage;
  std::string op_line = " " + usage.substr(from, usage.find("(LIKE", from) - from) + " ";
  for (char& ch : op_line)
    if (ch == '\n') ch = ' ';
  const struct {
    const char* op;
    const char* names;  // the rows' names, as CSV lines
  } cases[] = {
      {"EQ", "beta\n"},          {"=", "beta\n"},         {"==", "beta\n"},
      {"NE", "alpha\ngamma\n"}, {"!=", "alpha\ngamma\n"}, {"<>", "alpha\ngamma\n"},
      {"LT", "alpha\n"},         {"<", "alpha\n"},        {"GT", "gamma\n"},
      {">", "gamma\n"},          {"GE", "beta\ngamma\n"}, {">=", "beta\ngamma\n"},
      {"LE", "alpha\nbeta\n"},  {"<=", "alpha\nbeta\n"}, {"LIKE", "beta\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_NE(op_line.find(std::string(" ") + c.op + " "), std::string::npos) << usage;
    std::string out = jafq(agent_.socket,
                           std::string("sample DEMO --where 'NUM ") + c.op + " 2' --format csv",
                           &status);
    EXPECT_EQ(status, 0);
    std::string names;
    for (const std::string& line : lines_of(out.substr(out.find('\n') + 1)))
      names += line.substr(0, line.find(',')) + "\n";
    EXPECT_EQ(names, c.names) << out;
  }
}

TEST_F(AgentTest, RefusalsAndAnAbsentAgentGiveOneLineAndAnExitCode) {
  struct Case {
    std::string args;
    int status;
    const char* message;
  } cases[] = {
      {"sample DEMO --where 'FOO EQ 1'", 3, "unknown attribute \"FOO\""},
      {"sample DEMO --where 'NUM XX 1'", 3, "unknown operator \"XX\""},
      {"sample NOSUCH", 3, "unknown table \"NOSUCH\""},
      {"sample THROW", 3, "demo table failed on purpose"},
      {"sample", 1, "sample needs one table id"},
      {"frobnicate", 1, "unknown command"},
      {"--wait 0 tables", 1, "--wait takes seconds from 1"},
      {"--wait soon tables", 1, "--wait takes seconds from 1"},
      {"sample DEMO --where \"$(printf 'NUM GT 1\\nINFO')\"", 1, "must be one line"},
  };
  for (const auto& c : cases) {
    int status;
    std::string err;
    std::string out = jafq(agent_.socket, c.args, &status, &err);
    EXPECT_EQ(status, c.status) << c.args;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.args << ": " << err;
    EXPECT_EQ(err.find("jafq: "), 0u) << err;
    EXPECT_TRUE(out.empty()) << out;
  }
  int status;
  std::string err;
  jafq(scratch_dir() + "/nobody.sock", "tables", &status, &err);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(lines_of(err).size(), 1u) << err;
  EXPECT_NE(err.find("no agent answers on"), std::string::npos) << err;
}

TEST_F(AgentTest, SixteenClientsAtOnceGetWholeAnswers) {
  std::string dir = jmb_test::make_dir("many");
  std::string script = "for i in $(seq 16); do " + bin_path("jafq") + " --socket " +
                       agent_.socket + " sample BIG --format json >" + dir + "/out$i 2>" + dir +
                       "/err$i & done; wait";
  int status;
  run_command(script, &status);
  for (int i = 1; i <= 16; ++i) {
    std::string out = read_file(dir + "/out" + std::to_string(i));
    EXPECT_EQ(read_file(dir + "/err" + std::to_string(i)), "");
    auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), 5000u) << "client " << i;
    jaf::Objects v;
    for (size_t n = 0; n < lines.size(); ++n) {
      std::string error;
      v.clear();
      ASSERT_TRUE(v.read(lines[n], &error)) << "client " << i << " line " << n;
      ASSERT_EQ(v[0].get("num")->integer(), static_cast<long long>(n)) << "client " << i;
      ASSERT_EQ(v[0].get("uname")->text, "text " + std::to_string(n));
    }
  }
}

TEST_F(AgentTest, BytesThatAreNotUtf8StillGiveValidJson) {
  jaf::Client c;
  std::string error, line;
  ASSERT_TRUE(c.connect(agent_.socket, &error));
  ASSERT_TRUE(c.send_line("SAMPLE DEMO", &error));
  std::string raw;
  do {
    ASSERT_TRUE(c.read_line(&line, &error, 20000)) << error;
    raw += line + "\n";
  } while (line.find("\"end\"") == std::string::npos);
  EXPECT_TRUE(valid_utf8(raw)) << raw;
  auto lines = lines_of(raw);
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& l : lines) {
    jaf::Objects v;
    EXPECT_TRUE(v.read(l, &error)) << error << ": " << l;
  }
  EXPECT_NE(lines[2].find("\"uname\":\"g\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD\""),
            std::string::npos)
      << lines[2];
  EXPECT_EQ(lines[3], "{\"end\":true,\"rows\":3,\"status\":\"ok\"}");
}

TEST_F(AgentTest, BadRequestsLeaveTheConnectionUsable) {
  jaf::Client c;
  std::string error;
  ASSERT_TRUE(c.connect(agent_.socket, &error));
  jaf::Answer a;
  struct Step {
    std::string line;
    bool ok;
    const char* message;
  } steps[] = {
      {"BOGUS", false, "unknown request \"BOGUS\""},
      {std::string(5000, 'x'), false, "request line longer than 4096 bytes"},
      {"SAMPLE THROW", false, "demo table failed on purpose"},
      {"SAMPLE DEMO WHERE NAME EQ 'open", false, "unterminated quote"},
      {"SAMPLE DEMO WHERE NUM GT 1", true, ""},
      {"TABLES", true, ""},
      {"INFO", true, ""},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(jaf::request(c, s.line, &a, &error, 20000)) << s.line.substr(0, 20) << ": " << error;
    EXPECT_EQ(a.ok, s.ok) << s.line.substr(0, 20);
    EXPECT_NE(a.message.find(s.message), std::string::npos) << a.message;
  }
  // The last answer is INFO's.
  ASSERT_EQ(a.items.size(), 1u);
  EXPECT_EQ(a.items[0].get("node")->text, "DEMO1:demohost:MSS");
  EXPECT_EQ(a.items[0].get("product")->text, "SV");
  jaf::Answer tables = ask("TABLES");
  ASSERT_EQ(tables.items.size(), 7u);
  EXPECT_EQ(tables.items[0].get("id")->text, "DEMO");
  EXPECT_EQ(tables.items[0].get("rowsize")->integer(), 56);
}

TEST_F(AgentTest, WatchStreamsEventsUntilTheClientLeaves) {
  {
    jaf::Client c;
    std::string error, line;
    ASSERT_TRUE(c.connect(agent_.socket, &error));
    ASSERT_TRUE(c.send_line("WATCH EVENTS WHERE NUM GE 0", &error));
    long long last = -1;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(c.read_line(&line, &error, 5000)) << error;
      jaf::Objects v;
      bool end = true;
      ASSERT_TRUE(v.read_answer(line, &end, &error)) << line;
      ASSERT_EQ(v.back().kind(), "row") << line;
      long long num = v.back().get("num")->integer();
      EXPECT_GT(num, last);
      last = num;
    }
    EXPECT_EQ(ask("INFO").items[0].get("watches")->integer(), 1);
  }
  EXPECT_TRUE(wait_until([this] { return ask("INFO").items[0].get("watches")->integer() == 0; }, 5000))
      << "the watch outlived its client";
}

TEST(AgentSocket, StaleFileReplacedLiveAgentKeptAndSigtermEndsCleanly) {
  std::string socket = scratch_dir() + "/life.sock";
  // A socket file that nobody listens on, as a crashed agent leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, socket.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);

  std::string mark = scratch_dir() + "/own-handler-ran";
  Agent first = start_agent(socket, "first", {"JAF_DEMO_MARK=" + mark});
  ASSERT_TRUE(wait_until([&] { return connectable(socket); })) << read_file(first.err);
  struct stat st;
  ASSERT_EQ(stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  Agent second = start_agent(socket, "second");
  int status = wait_agent(second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(read_file(second.err).find("another agent answers on " + socket), std::string::npos)
      << read_file(second.err);
  EXPECT_TRUE(connectable(socket)) << "the second agent took the first one's socket";

  // A watch open and a slow sample in flight when SIGTERM comes.
  jaf::Client watcher, sampler;
  std::string error, line;
  ASSERT_TRUE(watcher.connect(socket, &error));
  ASSERT_TRUE(watcher.send_line("WATCH EVENTS", &error));
  ASSERT_TRUE(watcher.read_line(&line, &error, 5000)) << error;
  ASSERT_TRUE(sampler.connect(socket, &error));
  ASSERT_TRUE(sampler.send_line("SAMPLE SLOW", &error));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(first.pid, SIGTERM);

  jaf::Answer slow;
  bool end = false;
  while (!end && sampler.read_line(&line, &error, 10000))
    ASSERT_TRUE(jaf::read_answer_line(line, &slow, &error, &end));
  EXPECT_TRUE(end && slow.ok && slow.rows == 3) << "the sample in flight did not finish";
  jaf::Answer cut;
  end = false;
  while (!end && watcher.read_line(&line, &error, 10000))
    ASSERT_TRUE(jaf::read_answer_line(line, &cut, &error, &end));
  EXPECT_TRUE(end && !cut.ok) << "the watch was not cut with an error";
  EXPECT_NE(cut.message.find("ending"), std::string::npos);

  status = wait_agent(first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(stat(socket.c_str(), &st), 0) << "the socket file is still there";
  EXPECT_EQ(read_file(first.err), "");
  EXPECT_EQ(access(mark.c_str(), F_OK), 0) << "the program's own SIGTERM handler was not called";
}

}  // namespace

namespace {

TEST(AgentSocket, ClientsBeyondTheBoundAreRefusedAndQuietOnesHoldNoThread) {
  std::string socket = scratch_dir() + "/bound.sock";
  Agent agent = start_agent(socket, "bound", {"JAF_MAX_CLIENTS=2", "JAF_THREADS=1"});
  ASSERT_TRUE(wait_until([&] { return connectable(socket); })) << read_file(agent.err);
  std::string error, line;
  {
    // The probes above have left; two quiet clients now fill the bound.
    ASSERT_TRUE(wait_until([&] {
      jaf::Client c;
      jaf::Answer a;
      return c.connect(socket, &error) && jaf::request(c, "INFO", &a, &error, 5000) && a.ok &&
             a.items[0].get("clients")->integer() == 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the INFO client's end
    jaf::Client first, second, third;
    ASSERT_TRUE(first.connect(socket, &error));
    ASSERT_TRUE(second.connect(socket, &error));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(third.connect(socket, &error));
    ASSERT_TRUE(third.read_line(&line, &error, 5000)) << error;
    EXPECT_EQ(line, "{\"end\":true,\"rows\":0,\"status\":\"error\",\"message\":\"too many clients\"}");
    // One request thread, and both clients stay connected between their requests.
    jaf::Answer a;
    ASSERT_TRUE(jaf::request(second, "INFO", &a, &error, 5000)) << error;
    ASSERT_TRUE(jaf::request(first, "TABLES", &a, &error, 5000)) << error;
    ASSERT_TRUE(jaf::request(second, "DESCRIBE DEMO", &a, &error, 5000)) << error;
    EXPECT_TRUE(a.ok);
  }
  EXPECT_TRUE(wait_until([&] {
    jaf::Client c;
    jaf::Answer a;
    return c.connect(socket, &error) && jaf::request(c, "TABLES", &a, &error, 5000) && a.ok;
  }));
  kill(agent.pid, SIGTERM);
  int status = wait_agent(agent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

namespace {

TEST_F(AgentTest, ControlCharactersStayInsideTheirCsvRecordAndAreShownInColumns) {
  int status;
  std::string out = jafq(agent_.socket, "sample CTRL --format csv", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "name,num,uname,label\n"
            "nul,1,\"a\\u0000b\",\n"
            "esc,2,\"\\u001b[31mred\",\n"
            "del,3,\"x\\u007fy\",\n"
            "csi,4,\"\\u009b2J\",\n"
            "lines,5,\"one\\ntwo\\tt\",\n"
            "\"q,\"\"\",6,plain,\n");
  out = jafq(agent_.socket, "sample CTRL --format table", &status);
  EXPECT_EQ(status, 0);
  auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 7u) << out;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    ASSERT_TRUE((c >= 0x20 && c != 0x7F) || c == '\n') << "control byte " << int(c) << " at " << i;
    ASSERT_FALSE(c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xA0)
        << "C1 control at " << i;
  }
  EXPECT_NE(lines[1].find("a\\u0000b"), std::string::npos) << lines[1];
  EXPECT_NE(lines[4].find("\\u009b2J"), std::string::npos) << lines[4];
  // A watch writes each row as it comes: its zero byte ends no record either.
  out = run_command("timeout 20 " + bin_path("jafq") + " --socket " + agent_.socket +
                    " watch EVENTS --format csv | head -n 4", &status);
  lines = lines_of(out);
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], "name,num,uname,label");
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(lines[i].rfind("event,", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(",\"e\\u0000v\",ev"), std::string::npos) << lines[i];
  }
}

TEST(AgentSocket, TheDefaultPlaceIsTheInstancesOwnDirectory) {
  std::string run = jmb_test::make_dir("defaultrun");
  Agent agent = start_agent("", "default", {"JMB_RUN_DIR=" + run, "COLL_SERVERID=DEMO9"});
  std::string dir = run + "/jaf-DEMO9", socket = dir + "/agent.sock";
  ASSERT_TRUE(wait_until([&] { return connectable(socket); })) << read_file(agent.err);
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  int status;
  std::string err;
  std::string out = jafq("", "tables --format csv", &status, &err,
                         "JAF_SOCKET= JMB_RUN_DIR=" + run + " COLL_SERVERID=DEMO9");
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(out.find("\nDEMO,JSV,4,56\n"), std::string::npos) << out;
  kill(agent.pid, SIGTERM);
  status = wait_agent(agent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Something else in the directory's place keeps the agent from starting.
  jmb_test::write_file(run + "/jaf-FILE", "x");
  Agent refused = start_agent("", "file", {"JMB_RUN_DIR=" + run, "COLL_SERVERID=FILE"});
  status = wait_agent(refused);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(read_file(refused.err), "jaf: " + run + "/jaf-FILE is not a directory\n");
}

// A process of user nobody that makes what `make` makes, then answers every connection on
// `socket` (when given) with a table of its own, as an impostor would.
class Squatter {
 public:
  Squatter(const std::function<bool()>& make, const std::string& socket) {
    passwd* pw = getpwnam("nobody");
    if (!pw) return;
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || !make()) _exit(2);
      int fd = -1;
      if (!socket.empty()) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, socket.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0)
          _exit(3);
      }
      if (write(ready[1], "r", 1) != 1) _exit(4);
      const char fake[] =
          "{\"table\":{\"id\":\"FAKE\",\"application\":\"EVIL\",\"attributes\":1,\"rowsize\":1}}\n"
          "{\"end\":true,\"rows\":1,\"status\":\"ok\"}\n";
      while (true) {
        int c = fd >= 0 ? accept(fd, nullptr, nullptr) : -1;
        if (c < 0) {
          pause();
          continue;
        }
        char line[512];
        ssize_t ignored = recv(c, line, sizeof line, 0);
        ignored = send(c, fake, sizeof fake - 1, MSG_NOSIGNAL);
        (void)ignored;
        close(c);
      }
    }
    close(ready[1]);
    pollfd p = {ready[0], POLLIN, 0};
    char byte;
    up_ = poll(&p, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~Squatter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return up_; }

 private:
  pid_t pid_ = -1;
  bool up_ = false;
};

TEST(AgentSocket, AnotherUsersSquatIsRefusedByTheAgentAndByJafq) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user (nobody) needs root";
  // A directory that every user may write to, as /tmp is.
  ASSERT_EQ(chmod(scratch_dir().c_str(), 0711), 0);
  std::string shared = jmb_test::make_dir("shared");
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  std::string nobody_uid = std::to_string(getpwnam("nobody")->pw_uid);
  std::string run_settings = "JAF_SOCKET= JMB_RUN_DIR=" + shared;
  struct Case {
    const char* name;
    std::string socket;                  // the agent's and jafq's JAF_SOCKET, or the default
    std::string instance;                // COLL_SERVERID
    std::function<bool()> make;          // what nobody makes first
    std::string listen;                  // where nobody listens
    std::string agent_says;
    std::string jafq_says;               // empty: jafq is not asked
  } cases[] = {
      {"a socket in /tmp", shared + "/jaf.sock", "SQ1", [] { return true; }, shared + "/jaf.sock",
       shared + "/jaf.sock belongs to uid " + nobody_uid, "runs as uid " + nobody_uid},
      {"a lock file in /tmp", shared + "/lock.sock", "SQ2",
       [&] {
         return close(open((shared + "/lock.sock.lock").c_str(), O_CREAT | O_WRONLY, 0644)) == 0;
       },
       "", shared + "/lock.sock.lock belongs to uid " + nobody_uid, ""},
      {"the instance's directory", "", "SQ3",
       [&] { return mkdir((shared + "/jaf-SQ3").c_str(), 0755) == 0; },
       shared + "/jaf-SQ3/agent.sock",
       shared + "/jaf-SQ3 belongs to uid " + nobody_uid, "may be written by every user"},
      {"a link for the instance's directory", "", "SQ4",
       [&] {
         return mkdir((shared + "/own").c_str(), 0755) == 0 &&
                symlink((shared + "/own").c_str(), (shared + "/jaf-SQ4").c_str()) == 0;
       },
       shared + "/own/agent.sock", shared + "/jaf-SQ4 is a link", "jaf-SQ4 is a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Squatter squatter(c.make, c.listen);
    ASSERT_TRUE(squatter.up());
    std::vector<std::string> settings = {"COLL_SERVERID=" + std::string(c.instance)};
    if (c.socket.empty()) settings.push_back("JMB_RUN_DIR=" + shared);
    Agent agent = start_agent(c.socket, c.instance, settings);
    int status = wait_agent(agent);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::string said = read_file(agent.err);
    EXPECT_NE(said.find(c.agent_says), std::string::npos) << said;
    if (c.jafq_says.empty()) continue;
    std::string err;
    std::string out = jafq(c.socket, "tables", &status, &err,
                           c.socket.empty() ? run_settings + " COLL_SERVERID=" + c.instance : "");
    EXPECT_EQ(status, 3);
    EXPECT_EQ(out, "") << "jafq printed the squatter's answer";
    EXPECT_EQ(lines_of(err).size(), 1u) << err;
    EXPECT_NE(err.find(c.jafq_says), std::string::npos) << err;
  }
}

TEST(AgentSocket, HalfLinesAndClientsThatDoNotReadHoldNoRequestThread) {
  std::string socket = scratch_dir() + "/starve.sock";
  // Room for every answer and time enough: all the silent clients hang on to the end.
  Agent agent = start_agent(socket, "starve", {"JAF_DEMO_ROWS=20000", "JAF_CLIENT_TIMEOUT=120",
                                               "JAF_ANSWER_MEMORY=1024"});
  ASSERT_TRUE(wait_until([&] { return connectable(socket); })) << read_file(agent.err);
  std::vector<int> half, silent;
  for (int i = 0; i < 16; ++i) {
    silent.push_back(raw_connect(socket));
    EXPECT_EQ(send(silent.back(), "SAMPLE BIG\n", 11, MSG_NOSIGNAL), 11);
  }
  // Every silent client has its answer coming and takes none of it.
  EXPECT_TRUE(wait_until([&] {
    for (int fd : silent)
      if (pending_bytes(fd) == 0) return false;
    return true;
  }, 60000));
  // Lines begun and never ended (the agent gives a line ten seconds to be whole).
  for (int i = 0; i < 16; ++i) {
    half.push_back(raw_connect(socket));
    EXPECT_EQ(send(half.back(), "\t", 1, MSG_NOSIGNAL), 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // their tabs are read
  auto start = std::chrono::steady_clock::now();
  int status;
  std::string err;
  std::string out = jafq(socket, "info --format json", &status, &err);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(out.find("\"clients\":33"), std::string::npos) << out;
  // A request thread held by a half line would wait its ten seconds: the bound tells that apart
  // with room for a loaded machine; the time itself is measured in the benchmark.
  EXPECT_LT(took, std::chrono::seconds(8));
  for (int fd : half) close(fd);
  for (int fd : silent) close(fd);
  kill(agent.pid, SIGTERM);
  status = wait_agent(agent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(AgentSocket, AClientThatStopsReadingIsCutAndNeverGetsASplicedAnswer) {
  std::string socket = scratch_dir() + "/cut.sock";
  std::string gate = scratch_dir() + "/cut.gate";
  // 20,000 rows are far more than the socket and the connection's queue hold.
  Agent agent = start_agent(socket, "cut", {"JAF_DEMO_ROWS=20000", "JAF_CLIENT_TIMEOUT=1",
                                            "JAF_DEMO_GATE=" + gate});
  ASSERT_TRUE(wait_until([&] { return connectable(socket); })) << read_file(agent.err);
  {
    int fd = raw_connect(socket);
    ASSERT_EQ(send(fd, "SAMPLE BIG\n", 11, MSG_NOSIGNAL), 11);
    ASSERT_TRUE(wait_until([&] { return pending_bytes(fd) > 0; }, 30000));
    // Past the client time-out the agent has cut it: the asker is the only client.
    EXPECT_TRUE(wait_until([&] { return info_number(socket, "clients") == 1; }, 60000));
    ssize_t ignored = send(fd, "INFO\n", 5, MSG_NOSIGNAL);  // may fail: the agent has closed
    (void)ignored;
    std::string text;
    EXPECT_TRUE(read_to_end(fd, &text, 20000)) << "the cut connection was left open";
    EXPECT_EQ(text.find("\"end\""), std::string::npos) << "a cut answer was ended as whole";
    EXPECT_EQ(text.find("\"info\""), std::string::npos) << "the next answer was spliced on";
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 20000);
    close(fd);
  }
  // jafq, stopped once its sample is asked for and before any of the answer is made, finds
  // the connection broken when it goes on.
  long long base = info_number(socket, "requests");
  std::string out = scratch_dir() + "/cut.out", err = scratch_dir() + "/cut.err";
  std::string program = bin_path("jafq");
  char* argv[] = {program.data(), const_cast<char*>("--socket"), socket.data(),
                  const_cast<char*>("sample"), const_cast<char*>("GATED"),
                  const_cast<char*>("--format"), const_cast<char*>("json"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  long long asked = 0;  // INFO requests of this test since base, each counted with its own
  bool sampling =
      wait_until([&] { return info_number(socket, "requests") - base - ++asked >= 2; }, 30000);
  kill(pid, SIGSTOP);
  EXPECT_TRUE(sampling) << "jafq did not ask for its sample";
  jmb_test::write_file(gate, "");
  // The rows are made, fill what the socket holds and jafq is cut: the asker is the only client.
  EXPECT_TRUE(wait_until([&] { return info_number(socket, "clients") == 1; }, 60000));
  kill(pid, SIGCONT);
  int status = -1;
  for (int i = 0; i < 3000 && waitpid(pid, &status, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!WIFEXITED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
  EXPECT_EQ(read_file(out), "");
  EXPECT_NE(read_file(err).find("the agent closed the connection"), std::string::npos)
      << read_file(err);
  kill(agent.pid, SIGTERM);
  status = wait_agent(agent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(AgentSocket, ASampleWaitingForAnswerMemoryCutsAClientThatTakesNothing) {
  std::string socket = scratch_dir() + "/memory.sock";
  // One answer (20,000 rows of 56 bytes) is over the budget; the client time-out is an hour.
  Agent agent = start_agent(socket, "memory", {"JAF_DEMO_ROWS=20000", "JAF_CLIENT_TIMEOUT=3600",
                                               "JAF_ANSWER_MEMORY=1"});
  ASSERT_TRUE(wait_until([&] { return connectable(socket); })) << read_file(agent.err);
  int silent = raw_connect(socket);
  ASSERT_EQ(send(silent, "SAMPLE BIG\n", 11, MSG_NOSIGNAL), 11);
  ASSERT_TRUE(wait_until([&] { return pending_bytes(silent) > 0; }, 30000));
  // The silent client's answer alone is over the budget; the reader's waits for it to go.
  auto start = std::chrono::steady_clock::now();
  int status;
  std::string err;
  std::string out = jafq(socket, "sample BIG --format json", &status, &err);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(lines_of(out).size(), 20000u);
  EXPECT_LT(took, std::chrono::seconds(120)) << "the reader waited for the client time-out";
  std::string text;
  EXPECT_TRUE(read_to_end(silent, &text, 20000)) << "the silent client was not cut";
  EXPECT_EQ(text.find("\"end\""), std::string::npos);
  close(silent);
  kill(agent.pid, SIGTERM);
  status = wait_agent(agent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(AgentSocket, AClientRefusedForTooManyClientsIsToldWhyNotABrokenPipe) {
  std::string socket = scratch_dir() + "/full.sock";
  Agent agent = start_agent(socket, "full", {"JAF_MAX_CLIENTS=1"});
  ASSERT_TRUE(wait_until([&] { return connectable(socket); })) << read_file(agent.err);
  std::string error;
  std::unique_ptr<jaf::Client> holder;
  jaf::Answer a;
  // Once the probes above have left, the holder takes the one place.
  ASSERT_TRUE(wait_until([&] {
    holder = std::make_unique<jaf::Client>();
    return holder->connect(socket, &error) && jaf::request(*holder, "INFO", &a, &error, 5000) &&
           a.ok;
  }));
  // The agent takes a new client before it reads a waiting request, so once the holder's
  // answer is in, the refused client was refused and closed before it sent a byte.
  jaf::Client refused;
  ASSERT_TRUE(refused.connect(socket, &error)) << error;
  ASSERT_TRUE(jaf::request(*holder, "INFO", &a, &error, 5000)) << error;
  ASSERT_TRUE(jaf::request(refused, "TABLES", &a, &error, 5000)) << error;
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.message, "too many clients");
  for (int i = 0; i < 5; ++i) {
    int status;
    std::string err;
    jafq(socket, "tables", &status, &err);
    EXPECT_EQ(status, 3) << err;
    EXPECT_EQ(err, "jafq: too many clients\n");
  }
  kill(agent.pid, SIGTERM);
  int status = wait_agent(agent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

namespace {

// Reads one answer to its end object; false when the connection ends or stays quiet first.
bool read_answer(jaf::Client& c, jaf::Answer* answer, int quiet_ms) {
  std::string line, error;
  bool end = false;
  while (!end && c.read_line(&line, &error, quiet_ms))
    if (!jaf::read_answer_line(line, answer, &error, &end)) return false;
  return end;
}

TEST(AgentSocket, PauseHoldsNewAndKeptRequestsWhileTakenOnesAndWatchesGoOn) {
  std::string socket = scratch_dir() + "/pause.sock", mark = scratch_dir() + "/pause.mark";
  Agent agent = start_agent(socket, "pause",
                            {"JAF_DEMO_PAUSE_MARK=" + mark, "JAF_DEMO_SLOW_MS=3000"});
  ASSERT_TRUE(wait_until([&] { return connectable(socket); })) << read_file(agent.err);
  jaf::Client kept, watcher, slow, fresh;
  std::string error, line;
  jaf::Answer answer;
  ASSERT_TRUE(kept.connect(socket, &error) && watcher.connect(socket, &error) &&
              slow.connect(socket, &error)) << error;
  ASSERT_TRUE(jaf::request(kept, "SAMPLE DEMO", &answer, &error, 20000) && answer.ok) << error;
  ASSERT_TRUE(watcher.send_line("WATCH EVENTS", &error));
  ASSERT_TRUE(watcher.read_line(&line, &error, 20000)) << error;
  ASSERT_TRUE(slow.send_line("SAMPLE SLOW", &error));
  // The slow sample is taken once the agent has counted it (each INFO counts itself too).
  for (int infos = 1;; ++infos) {
    long long requests = info_number(socket, "requests");
    if (requests - infos >= 3) break;
    ASSERT_LT(infos, 500) << "the slow sample was never taken";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  kill(agent.pid, SIGUSR1);
  ASSERT_TRUE(wait_until([&] { return read_file(mark) == "paused"; }));
  ASSERT_TRUE(kept.send_line("SAMPLE DEMO", &error)) << error;
  ASSERT_TRUE(fresh.connect(socket, &error)) << "a new client waits in the socket's queue";
  ASSERT_TRUE(fresh.send_line("SAMPLE DEMO", &error)) << error;
  jaf::Answer slow_answer;
  EXPECT_TRUE(read_answer(slow, &slow_answer, 20000) && slow_answer.ok && slow_answer.rows == 3)
      << "the sample taken before the pause did not finish";
  int events = 0;
  for (; events < 3 && watcher.read_line(&line, &error, 5000); ++events) {
  }
  EXPECT_EQ(events, 3) << "the watch stopped with the pause";
  // The slow sample took seconds: time enough for an answer that the pause let through.
  jaf::Answer kept_answer, fresh_answer;
  EXPECT_FALSE(kept.read_line(&line, &error, 200)) << "a kept client was answered: " << line;
  EXPECT_FALSE(fresh.read_line(&line, &error, 200)) << "a new client was answered: " << line;

  kill(agent.pid, SIGUSR2);
  EXPECT_TRUE(read_answer(kept, &kept_answer, 20000) && kept_answer.ok && kept_answer.rows == 3);
  EXPECT_TRUE(read_answer(fresh, &fresh_answer, 20000) && fresh_answer.ok &&
              fresh_answer.rows == 3);

  // The pause does not hold up the end.
  kill(agent.pid, SIGUSR1);
  ASSERT_TRUE(wait_until([&] { return read_file(mark) == "paused"; }));
  ASSERT_TRUE(kept.send_line("SAMPLE DEMO", &error));
  kill(agent.pid, SIGTERM);
  int status = wait_agent(agent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

namespace {

// An agent of an earlier build on `socket`, as a process of its own: it answers INFO with the
// settings it told then (no server id) and TABLES with a table of its own.
class EarlierBuildAgent {
 public:
  explicit EarlierBuildAgent(const std::string& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socket.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
      close(fd);
      return;
    }
    pid_ = fork();
    if (pid_ != 0) {
      close(fd);
      return;
    }
    const std::string info =
        "{\"info\":{\"node\":\"OLD:host:MSS\",\"product\":\"SV\",\"version\":\"01.00.00\","
        "\"hostname\":\"host\",\"subsystem\":\"\",\"nodetype\":\"MSS\",\"affinities\":[],"
        "\"currency\":1,\"pid\":" + std::to_string(getpid()) + ",\"socket\":\"" + socket +
        "\",\"started\":\"2024-01-01 00:00:00\",\"tables\":1,\"threads\":4,\"clients\":1,"
        "\"watches\":0,\"requests\":1,\"actions\":0}}\n{\"end\":true,\"rows\":1,\"status\":\"ok\"}\n";
    const std::string tables =
        "{\"table\":{\"id\":\"OLDTABLE\",\"application\":\"JSV\",\"attributes\":1,\"rowsize\":4}}\n"
        "{\"end\":true,\"rows\":1,\"status\":\"ok\"}\n";
    while (true) {
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      std::string got;
      char buffer[512];
      ssize_t n;
      while ((n = recv(c, buffer, sizeof buffer, 0)) > 0) {
        got.append(buffer, static_cast<size_t>(n));
        size_t nl;
        while ((nl = got.find('\n')) != std::string::npos) {
          const std::string& answer = got.compare(0, nl, "INFO") == 0 ? info : tables;
          if (send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
          got.erase(0, nl + 1);
        }
      }
      close(c);
    }
  }
  ~EarlierBuildAgent() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// jafq, asked for a server id and finding the place from it, believes only the agent that
// serves that id: one of another id is refused (an agent of a build that put two ids in one
// place, or one on a JAF_SOCKET there), and so is an agent of an earlier build, which does
// not say its id, where an earlier build put another id too (ids that differ in a '_'); one
// of an earlier build where only that id's agent could be is answered.
TEST(AgentSocket, JafqBelievesOnlyTheAgentOfTheServerItAsksFor) {
  const std::string run = jmb_test::make_dir("whoserun");
  const std::string base = jmb_test::unique_id("WHO");
  struct Case {
    const char* name;
    std::string asked;
    std::string served;  // the agent's id; empty: an earlier build's agent
    bool own_place;      // the agent finds its place from its id; else it is the asked id's
    int status;
    std::string says;    // what jafq's one line says when it refuses
  } cases[] = {
      {"its own agent", base + "_1", base + "_1", true, 0, ""},
      {"the agent of an id that differs in a '$'", base + "_2", base + "$2", false, 3,
       "serves the server " + base + "$2, not " + base + "_2"},
      {"an earlier build's agent where another id's could be", base + "_3", "", false, 3,
       "does not say which server it serves"},
      {"an earlier build's agent where only its own could be", base + "4", "", false, 0, ""},
      // The agent tells its id as valid UTF-8: a byte that is none stands as U+FFFD there.
      {"its own agent, an id that is not UTF-8", base + "\xe9", base + "\xe9", true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = run + "/jaf-" + jaf::place_name(c.asked);
    const std::string socket = dir + "/agent.sock";
    std::unique_ptr<EarlierBuildAgent> earlier;
    Agent agent;
    if (!c.own_place) {
      ASSERT_EQ(mkdir(dir.c_str(), 0750), 0);
    }
    if (c.served.empty()) {
      earlier = std::make_unique<EarlierBuildAgent>(socket);
      ASSERT_TRUE(earlier->up());
    } else {
      agent = start_agent(c.own_place ? "" : socket, c.asked,
                          {"JMB_RUN_DIR=" + run, "COLL_SERVERID=" + c.served});
      ASSERT_TRUE(wait_until([&] { return connectable(socket); })) << read_file(agent.err);
    }
    int status;
    std::string err;
    std::string out = jafq("", "tables --format csv", &status, &err,
                           "JAF_SOCKET= JMB_RUN_DIR=" + run + " COLL_SERVERID='" + c.asked + "'");
    EXPECT_EQ(status, c.status) << err;
    if (c.status == 0) {
      EXPECT_NE(out.find(c.served.empty() ? "OLDTABLE" : "DEMO"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "") << "jafq printed another server's answer";
      EXPECT_EQ(lines_of(err).size(), 1u) << err;
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
      EXPECT_NE(err.find(socket), std::string::npos) << err;
    }
    if (agent.pid > 0) {
      kill(agent.pid, SIGTERM);
      status = wait_agent(agent);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
}

// `jafq where` prints the socket it would ask and asks nothing: for an id with characters that
// are escaped, where that id's agent answers.
TEST(AgentSocket, WhereNamesThePlaceTheAgentOfTheIdAnswersOn) {
  const std::string run = jmb_test::make_dir("whererun");
  const std::string id = jmb_test::unique_id("WHERE") + "$1 x";
  const std::string settings = "JAF_SOCKET= JMB_RUN_DIR=" + run + " COLL_SERVERID='" + id + "'";
  int status;
  std::string err;
  std::string where = jafq("", "where", &status, &err, settings);
  EXPECT_EQ(status, 0) << err;
  ASSERT_EQ(where, run + "/jaf-" + id.substr(0, id.size() - 4) + "%241%20x/agent.sock\n");
  where.pop_back();
  EXPECT_EQ(jafq(where, "where", &status, &err), where + "\n") << "--socket is the place";
  Agent agent = start_agent("", "where", {"JMB_RUN_DIR=" + run, "COLL_SERVERID=" + id});
  ASSERT_TRUE(wait_until([&] { return connectable(where); })) << read_file(agent.err);
  std::string info = jafq("", "info --format json", &status, &err, settings);
  EXPECT_EQ(status, 0) << err;
  EXPECT_NE(info.find("\"socket\":\"" + where + "\""), std::string::npos) << info;
  EXPECT_NE(info.find("\"serverid\":\"" + id + "\""), std::string::npos) << info;
  kill(agent.pid, SIGTERM);
  status = wait_agent(agent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
