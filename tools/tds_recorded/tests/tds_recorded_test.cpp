// The recorded-answer server as a program: faults in answer files end it with exit 2 naming
// the file, line and word; clients that break the protocol are closed and the server goes on;
// it ends by itself after its time and on SIGTERM with exit 0.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "answer_file.h"
#include "recorded_server.h"
#include "scratch.h"

namespace {

const char kHead[] =
    "# source: hand-written for a test of the answer-file reader\n"
    "server version 16.0.4135\n"
    "login user sa\n";

struct BadFile {
  const char* body;      // after the three head lines
  const char* expected;  // ":LINE: what "word"" as the message gives it
};

TEST(RecordedAnswerFile, AFaultNamesFileLineAndWordAndExitsTwo) {
  const BadFile cases[] = {
      {"answer sql 'x'\n  columns n intt\nend\n", ":5: unknown type \"intt\""},
      {"answer sql 'x'\n  columns n int\n  row 12x\nend\n", ":6: not a value \"12x\""},
      {"answer sql 'x'\n  columns v varchar(2)\n  row 'abc'\nend\n",
       ":6: text longer than the column \"'abc'\""},
      {"answer sql 'x'\n  columns t tinyint\n  repeat 300 row {i}\nend\n",
       ":6: integer out of the column's range \"256\""},
      {"answer sql 'x'\n  columns n int not null\n  row NULL\nend\n",
       ":6: NULL in a not null column \"NULL\""},
      {"answer sql 'x'\n  columns d date\n  row '2023-02-29'\nend\n",
       ":6: not a date and time 'YYYY-MM-DD hh:mm:ss.fff' \"'2023-02-29'\""},
      {"answer sql 'x'\n  columns d decimal(5,2)\n  row 1.234\nend\n",
       ":6: more decimals than the column's scale \"1.234\""},
      {"answer sql 'x'\n  row 1\nend\n", ":5: a row before its columns \"row\""},
      {"answer sql 'x'\n  columns n int\n  columns m int\nend\n",
       ":6: a further result set needs \"next\" first \"columns\""},
      {"answer sql 'x'\n  error 1205 51 10 'not an error'\nend\n",
       ":5: an error line takes a class of 11 or more \"10\""},
      {"answr sql 'x'\n", ":4: unknown line \"answr\""},
      {"answer sql 'x'\n  columns n int\n", ":4: answer block not closed by \"end\" \"answer\""},
      {"answer sql 'never\nclosed\n", ":4: quoted text without its closing quote"},
      {"answer rpc p\n  fault packet 8\nend\n", ":5: number out of range \"8\""},
  };
  std::string dir = jmb_test::make_dir("answers");
  int n = 0;
  for (const BadFile& c : cases) {
    std::string path = dir + "/bad" + std::to_string(++n) + ".tds";
    jmb_test::write_file(path, std::string(kHead) + c.body);
    int status = -1;
    std::string out = jmb_test::run_command(
        tds_recorded::program_path() + " --answers " + path + " --max-seconds 5 2>&1", &status);
    EXPECT_EQ(status, 2) << c.body;
    EXPECT_NE(out.find(path + c.expected), std::string::npos) << out;
    EXPECT_EQ(out.find("recorded answers from"), std::string::npos) << "it went on to serve";
  }
  // The head lines are required, and the source says where the answers come from.
  struct Missing {
    const char* text;
    const char* expected;
  } missing[] = {
      {"server version 16.0.4135\nlogin user sa\n", ":1: no \"# source:\" line"},
      {"# source: hand-written\nlogin user sa\n", ":1: no \"server version\" line"},
      {"# source: hand-written\nserver version 16.0.4135\n", ":1: no \"login\" line"},
      {"# source: from memory\n", ":1: the source says neither hand-written nor captured"},
  };
  for (const Missing& m : missing) {
    std::string path = dir + "/missing" + std::to_string(++n) + ".tds";
    jmb_test::write_file(path, m.text);
    int status = -1;
    std::string out = jmb_test::run_command(
        tds_recorded::program_path() + " --answers " + path + " 2>&1", &status);
    EXPECT_EQ(status, 2) << m.text;
    EXPECT_NE(out.find(path + m.expected), std::string::npos) << out;
  }
}

// A repeated row numbers its texts and figures: {i} as it is, {i:W} in W digits with zeros in
// front, so that numbered names stand in the order a server sorts them; a brace that is neither
// stays as it is.
TEST(RecordedAnswerFile, RepeatedRowsNumberedInTheirWidth) {
  std::string dir = jmb_test::make_dir("repeat");
  jmb_test::write_file(dir + "/numbered.tds",
                       std::string(kHead) +
                           "answer sql 'x'\n  columns n nvarchar(20), v int\n"
                           "  repeat 12 row 'db{i:4}{i}{i:x}{i', {i}0\nend\n");
  tds_recorded::Script script;
  std::string error;
  ASSERT_TRUE(tds_recorded::read_answer_file(dir + "/numbered.tds", &script, &error)) << error;
  ASSERT_EQ(script.blocks.size(), 1u);
  const std::vector<tds_recorded::Bytes>& rows = script.blocks[0].steps.at(0).rows;
  ASSERT_EQ(rows.size(), 12u);
  auto holds = [](const tds_recorded::Bytes& row, const std::string& text) {
    std::string wide;
    for (char c : text) wide += std::string{c, '\0'};
    return std::string(row.begin(), row.end()).find(wide) != std::string::npos;
  };
  EXPECT_TRUE(holds(rows[6], "db00077{i:x}{i")) << "the seventh row";
  EXPECT_TRUE(holds(rows[11], "db001212{i:x}{i")) << "the twelfth row";
}

// A raw client on the server's port: sends bytes, reads what comes back until the server ends
// the connection or 20 seconds pass.
std::vector<unsigned char> exchange(int port, const std::vector<unsigned char>& bytes,
                                    size_t want = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<unsigned char> got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    unsigned char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while ((want == 0 || got.size() < want) && poll(&p, 1, 20000) > 0) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
  }
  close(fd);
  return got;
}

TEST(RecordedServerProcess, ClientsThatBreakTheProtocolAreClosedAndTheServerGoesOn) {
  tds_recorded::RecordedServer server(
      {std::string(JMB_TDS_FIXTURES) + "/types.tds", "Pw", 300, {}});
  ASSERT_TRUE(server.ok()) << server.Errors();
  // A pre-login message of no options but the terminator, as one packet.
  const std::vector<unsigned char> prelogin = {0x12, 0x01, 0x00, 0x09, 0x00, 0x00, 0x01, 0x00, 0xFF};
  const std::vector<std::vector<unsigned char>> broken = {
      {0x12, 0x01, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00},                    // length below a header
      {0x12, 0x01, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x00, 0x01, 0x7F, 0x00,  // option past the end
       0x00, 0x01, 0xFF},
      {0x01, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x41, 0x00},        // a batch before login
  };
  for (const auto& bytes : broken) {
    EXPECT_TRUE(exchange(server.port(), bytes).empty()) << "answered a broken message";
  }
  // A pre-login answer, then a login record cut short: the connection is closed.
  std::vector<unsigned char> cut = prelogin;
  cut.insert(cut.end(), {0x10, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00});
  std::vector<unsigned char> got = exchange(server.port(), cut);
  ASSERT_GE(got.size(), 8u);
  EXPECT_EQ(got.size(), (static_cast<size_t>(got[2]) << 8 | got[3])) << "more than the pre-login answer";
  // The server still answers: a reply packet with the end-of-message bit and the server's
  // process id (50 and the connection's number, here the fifth).
  got = exchange(server.port(), prelogin, 8);
  ASSERT_GE(got.size(), 8u);
  EXPECT_EQ(got[0], 0x04);
  EXPECT_EQ(got[1], 0x01);
  EXPECT_EQ(got[4] << 8 | got[5], 55);
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

// A password file that gives no line is a fault before the server listens: it never serves
// with a password it did not mean to grant.
TEST(RecordedServerProcess, APasswordFileWithoutALineEndsItWithExitTwo) {
  std::string answers = std::string(JMB_TDS_FIXTURES) + "/types.tds";
  std::string dir = jmb_test::make_dir("password");
  jmb_test::write_file(dir + "/empty", "");
  for (const std::string& source :
       {dir + "/missing", dir + "/empty", std::string("- < /dev/null")}) {
    int status = -1;
    std::string out = jmb_test::run_command(tds_recorded::program_path() + " --answers " +
                                                answers + " --password-file " + source + " 2>&1",
                                            &status);
    EXPECT_EQ(status, 2) << source << ": " << out;
    EXPECT_NE(out.find("no password read from"), std::string::npos) << out;
    EXPECT_EQ(out.find("listening"), std::string::npos) << out;
  }
}

// A server started again with the port of a stopped one listens where clients knew it.
TEST(RecordedServerProcess, StartsAgainOnTheSamePort) {
  std::string answers = std::string(JMB_TDS_FIXTURES) + "/types.tds";
  tds_recorded::RecordedServer first({answers, "", 300, {}});
  ASSERT_TRUE(first.ok()) << first.Errors();
  int port = first.port();
  const std::vector<unsigned char> prelogin = {0x12, 0x01, 0x00, 0x09, 0x00, 0x00, 0x01, 0x00, 0xFF};
  ASSERT_GE(exchange(port, prelogin, 8).size(), 8u);
  EXPECT_EQ(first.Stop(), 0) << first.Errors();
  tds_recorded::RecordedServer again({answers, "", 300, {"--port", std::to_string(port)}});
  ASSERT_TRUE(again.ok()) << again.Errors();
  EXPECT_EQ(again.port(), port);
  EXPECT_GE(exchange(port, prelogin, 8).size(), 8u);
  EXPECT_EQ(again.Stop(), 0) << again.Errors();
}

TEST(RecordedServerProcess, EndsByItselfAfterMaxSeconds) {
  tds_recorded::RecordedServer server(
      {std::string(JMB_TDS_FIXTURES) + "/types.tds", "", 2, {}});
  ASSERT_TRUE(server.ok()) << server.Errors();
  EXPECT_EQ(server.Wait(60), 0) << server.Errors();
  EXPECT_NE(server.Errors().find("ending after 2 seconds"), std::string::npos) << server.Errors();
}

TEST(RecordedServerProcess, SigtermEndsItWithExitZero) {
  std::string answers = std::string(JMB_TDS_FIXTURES) + "/types.tds";
  tds_recorded::RecordedServer server({answers, "", 300, {}});
  ASSERT_TRUE(server.ok()) << server.Errors();
  EXPECT_NE(server.Errors().find("recorded answers from " + answers + " (test server)"),
            std::string::npos)
      << server.Errors();
  EXPECT_EQ(server.Stop(), 0) << server.Errors();
}

}  // namespace
