// The layer with the other Debian drivers: text through the SQLite3 driver on handles the test
// opens, and the FreeTDS driver reaching a loopback listener with the layer's driver strings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "jmbutil.h"
#include "jsvutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "scratch.h"

namespace {

class DriversTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { odbc_test::use_private_drivers(); }
  void SetUp() override {
    for (const char* name : {"COLL_PORT", "COLL_WINAUTHENTICATION", "JSV_ODBC_EXTRA",
                             "COLL_DB_TIMEOUT", "JSV_ODBC_DRIVER"}) {
      jut::unset_env(name);
    }
    dbaccess::detail::reset_settings();
  }
  void TearDown() override {
    SetUp();
  }
};

TEST_F(DriversTest, SqliteVarcharComesBackAsUtf8) {
  std::string db = jmb_test::scratch_dir() + "/text.db";
  dbx_login login{};
  dbx* d = init_dbx_env(&login);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &d->henv), SQL_SUCCESS);
  SQLSetEnvAttr(d->henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, d->henv, &d->hdbc), SQL_SUCCESS);
  std::string text = "DRIVER={SQLite3};Database=" + db;
  SQLRETURN rc = SQLDriverConnect(d->hdbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                  nullptr, SQL_DRIVER_NOPROMPT);
  ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, d->hdbc, &d->hstmt), SQL_SUCCESS);
  d->state = DBX_STATE_OPENED;

  ASSERT_EQ(DoSQL(d, "create table t(v varchar(10), n integer)"), 0);
  ASSERT_EQ(DoSQL(d, "insert into t values('\xC3\xA9', 7)"), 0);
  ASSERT_EQ(DoSQL(d, "select v, n from t"), 0);
  ASSERT_EQ(process_row_results(d, nullptr, "select"), 0);
  row_data& v = d->current->rows[0][0];
  ASSERT_EQ(v.length, 2);
  EXPECT_EQ(static_cast<unsigned char>(v.value[0]), 0xC3);
  EXPECT_EQ(static_cast<unsigned char>(v.value[1]), 0xA9);
  EXPECT_EQ(v.value[2], '\0');
  clean_up_dbx(d, 0);
  freeDBresults(&d, 'x');
}

// Listens on a free loopback port and keeps the first bytes of the first connection.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this]() { Serve(); });
  }
  ~Listener() {
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // Waits for the connection to be served; returns the bytes received.
  std::vector<unsigned char> Received() {
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([] {});
    return bytes_;
  }

 private:
  void Serve() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    pollfd q{c, POLLIN, 0};
    unsigned char buf[512];
    if (poll(&q, 1, 10000) > 0) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n > 0) bytes_.assign(buf, buf + n);
    }
    close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<unsigned char> bytes_;
};

int connect_freetds(const char* server) {
  jut::set_env("JSV_ODBC_DRIVER", "FreeTDS");
  jut::set_env("COLL_DB_TIMEOUT", "5");
  dbx_login login{};
  dbx_login_set(login.user, "sa");
  dbx_login_set(login.password, "Tds;Pass}word");
  dbx_login_set(login.server, server);
  dbx* d = init_dbx_env(&login);
  int rc = connect_to_server(d);
  EXPECT_EQ(d->henv, nullptr);
  EXPECT_EQ(d->hdbc, nullptr);
  EXPECT_EQ(d->hstmt, nullptr);
  clean_up_dbx(d, 0);
  freeDBresults(&d, 'x');
  return rc;
}

// A TDS 7 client opens with a pre-login packet (type 0x12).
constexpr unsigned char kPreLogin = 0x12;

TEST_F(DriversTest, FreeTdsReachesThePortOfCollPort) {
  Listener listener;
  jut::set_env("COLL_PORT", std::to_string(listener.port()));
  EXPECT_EQ(connect_freetds("127.0.0.1"), 1);
  std::vector<unsigned char> got = listener.Received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], kPreLogin);
}

TEST_F(DriversTest, FreeTdsWithoutPortTakesTheDriversOwnKey) {
  Listener listener;
  jut::set_env("COLL_PORT", "0");
  jut::set_env("JSV_ODBC_EXTRA", "Port=" + std::to_string(listener.port()));
  EXPECT_EQ(connect_freetds("127.0.0.1"), 1);
  std::vector<unsigned char> got = listener.Received();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], kPreLogin);
}

TEST_F(DriversTest, WindowsAuthenticationWithoutKerberosFailsCleanly) {
  Listener listener;
  jut::set_env("COLL_PORT", std::to_string(listener.port()));
  jut::set_env("COLL_WINAUTHENTICATION", "true");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  int rc = connect_freetds("127.0.0.1");
  std::string out =
      testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("Database open failed. Server: 127.0.0.1 User:sa."), std::string::npos)
      << out;
  // Unblock the listener when the driver gave up before connecting.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(listener.port());
  connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(s);
  listener.Received();
}

TEST_F(DriversTest, FreeTdsCannotBrowseAndGivesAnEmptyList) {
  jut::set_env("JSV_ODBC_DRIVER", "FreeTDS");
  char buf[600];
  memset(buf, 'x', sizeof buf);
  int count = -1;
  EXPECT_EQ(list_servers(buf, sizeof buf, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(buf[0], '\0');
}

}  // namespace
