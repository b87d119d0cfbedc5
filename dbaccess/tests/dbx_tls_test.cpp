// The link to the server through FreeTDS, as the layer connects it, for each driver setting
// (the documented defaults among them) against a server without TLS, one that offers it, one
// that forces it, and men in the middle: one that strips encryption from the pre-login, one
// with a self-signed certificate and one with a certificate of the right authority for another
// name. The TLS front before the recorded server journals, for each connection, whether the
// login came inside TLS and whether the password could be read from it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "jmbutil.h"
#include "jsvutil.h"
#include "jut.h"
#include "odbc_env.h"
#include "recorded_server.h"
#include "scratch.h"
#include "test_certs.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// One of the passwords the secret scan looks for after the suites: the fronts write it nowhere.
constexpr const char* kPassword = "Recorded-Pw-7";

// The servers, each a TLS front's way and certificate before the one recorded server.
enum Column { kPlain, kOffers, kForces, kStrips, kSelfSigned, kOtherName, kColumns };

struct FrontKind {
  const char* what;
  const char* way;
  const char* cert;  // "signed", "self", "other" or none
};
constexpr FrontKind kFronts[kColumns] = {
    {"a server without TLS", "plain", nullptr},
    {"a server that offers TLS", "offer", "signed"},
    {"a server that forces TLS", "force", "signed"},
    {"a man in the middle who answers \"not supported\"", "strip", nullptr},
    {"a man in the middle with a self-signed certificate", "offer", "self"},
    {"a man in the middle with the authority's certificate for another name", "offer", "other"},
};

// What one connection came to: refused, or connected with the login in clear, with TLS for the
// login alone, or with TLS for all of it.
enum Outcome { kRefused, kClear, kLoginOnly, kAll };

const char* outcome_name(Outcome o) {
  static const char* const names[] = {"refused", "connected, the login in clear",
                                      "connected, TLS for the login alone",
                                      "connected, TLS for all of it"};
  return names[o];
}

// The line a refusal writes where the DBA looks; its message id and a part of its text.
struct Refusal {
  const char* id;
  const char* text;
};
constexpr Refusal kNotOffered = {"msu0427", "answered that it does not support encryption"};
constexpr Refusal kForcedOff = {"msu0428", "requires encryption"};
constexpr Refusal kHandshake = {"msu0429", "the TLS handshake with it failed"};

struct Row {
  std::string what;
  std::string extra;  // JSV_ODBC_EXTRA; "%s" stands for the column's freetds.conf section
  Outcome outcomes[kColumns];
  const Refusal* refusals[kColumns];
};

// What encryption=require gives, and so every documented default.
constexpr Outcome kRequired[kColumns] = {kRefused, kAll, kAll, kRefused, kAll, kAll};
constexpr const Refusal* kRequiredRefusals[kColumns] = {&kNotOffered, nullptr, nullptr,
                                                        &kNotOffered, nullptr, nullptr};

Row required_row(const std::string& what, const std::string& extra) {
  Row row{what, extra, {}, {}};
  std::copy(std::begin(kRequired), std::end(kRequired), row.outcomes);
  std::copy(std::begin(kRequiredRefusals), std::end(kRequiredRefusals), row.refusals);
  return row;
}

std::string read_source(const std::string& path) {
  return jmb_test::read_file(std::string(JMB_SOURCE_DIR) + "/" + path);
}

// The first group of the pattern in the file; "" when it does not match.
std::string first_match(const std::string& path, const char* pattern) {
  std::smatch m;
  std::string text = read_source(path);
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

// Every driver setting that a page or a default gives for a real server.
std::vector<std::pair<std::string, std::string>> documented_settings() {
  return {
      {"the service page's instance block",
       first_match("docs/production.md", R"(ODBC_EXTRA=\$\{ODBC_EXTRA:-([^}]*)\})")},
      {"the service page's demo synopsis",
       first_match("docs/production.md", R"(\[--odbc-extra '([^']*)'\])")},
      {"the README's demo synopsis", first_match("README.md", R"(\[--odbc-extra '([^']*)'\])")},
      {"the demo's default against a server",
       first_match("scripts/demo.sh", R"(odbc_extra=\$\{odbc_extra:-([^}]*)\})")},
      {"the dialogs' instance", first_match("setup/exit/jsvrza.ini", R"(JSV_ODBC_EXTRA=([^\r\n]*))")},
  };
}

class TlsLink : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    odbc_test::use_private_drivers();
    std::string dir = jmb_test::make_dir("tls");
    tds_tls_front::TestCerts signed_certs, other_certs;
    std::string why;
    ASSERT_TRUE(tds_tls_front::make_test_certs(dir, "127.0.0.1", &signed_certs, &why)) << why;
    std::string other_dir = jmb_test::make_dir("tls-other");
    ASSERT_TRUE(tds_tls_front::make_test_certs(other_dir, "sql-other.invalid", &other_certs, &why))
        << why;
    // The other authority's own certificate stands for one the right authority signed for
    // another name: the check trusts both authorities.
    jmb_test::write_file(dir + "/authorities.pem", jmb_test::read_file(signed_certs.ca) +
                                                       jmb_test::read_file(other_certs.ca));
    server_ = new tds_recorded::RecordedServer(
        {std::string(JMB_TDS_FIXTURES) + "/types.tds", kPassword, 600, {}});
    ASSERT_TRUE(server_->ok()) << server_->Errors();
    // One freetds.conf section per server, as the page shows a DBA's: the certificate checked
    // against the authority and the host name.
    std::string conf = "[global]\n";
    for (int c = 0; c < kColumns; ++c) {
      std::vector<std::string> more = {"--upstream-port", std::to_string(server_->port()),
                                       "--way", kFronts[c].way};
      if (kFronts[c].cert != nullptr) {
        std::string cert = kFronts[c].cert;
        const tds_tls_front::TestCerts& certs = cert == "other" ? other_certs : signed_certs;
        bool self = cert == "self";
        more.insert(more.end(), {"--cert", self ? certs.self_cert : certs.signed_cert, "--key",
                                 self ? certs.self_key : certs.signed_key});
      }
      fronts_[c] = new tds_recorded::RecordedServer({"", kPassword, 600, more},
                                                    jmb_test::bin_path("tds_tls_front"));
      ASSERT_TRUE(fronts_[c]->ok()) << kFronts[c].what << ": " << fronts_[c]->Errors();
      conf += "[tls-" + std::to_string(c) + "]\n\thost = 127.0.0.1\n\tport = " +
              std::to_string(fronts_[c]->port()) +
              "\n\ttds version = 7.4\n\tencryption = require\n\tca file = " + dir +
              "/authorities.pem\n\tcheck certificate hostname = yes\n";
    }
    jmb_test::write_file(jmb_test::scratch_dir() + "/odbc/freetds.conf", conf);
  }

  static void TearDownTestSuite() {
    for (auto*& f : fronts_) {
      delete f;
      f = nullptr;
    }
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    jut::set_env("JSV_ODBC_DRIVER", "FreeTDS");
    jut::set_env("COLL_DB_TIMEOUT", "20");
    jut::unset_env("COLL_WINAUTHENTICATION");
    verbose_switch = 0;
    memset(debug_levels, 0, sizeof debug_levels);
  }

  // Connects with the settings to the column's front; the layer's return code and what it
  // wrote.
  int Connect(int column, const std::string& extra, std::string* out) {
    jut::set_env("JSV_ODBC_EXTRA", extra);
    jut::set_env("COLL_PORT", std::to_string(fronts_[column]->port()));
    dbaccess::detail::reset_settings();
    dbx_login login{};
    dbx_login_set(login.user, "sa");
    dbx_login_set(login.password, kPassword);
    dbx_login_set(login.server, "127.0.0.1");
    CaptureStdout();
    CaptureStderr();
    dbx* d = init_dbx_env(&login);
    int rc = connect_to_server(d);
    *out = GetCapturedStdout() + GetCapturedStderr();
    clean_up_dbx(d, 0);
    freeDBresults(&d, 'x');
    return rc;
  }

  // The front's journal line of its connection `number`, waited for up to 60 seconds (a front
  // writes it once it knows how the connection went, perhaps after the client returned).
  static std::string FrontLine(int column, int number) {
    std::string key = "{\"connection\":" + std::to_string(number) + ",";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      for (const std::string& line : fronts_[column]->Journal()) {
        if (line.rfind(key, 0) == 0) return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return "";
  }

  static tds_recorded::RecordedServer* server_;
  static tds_recorded::RecordedServer* fronts_[kColumns];
};

tds_recorded::RecordedServer* TlsLink::server_ = nullptr;
tds_recorded::RecordedServer* TlsLink::fronts_[kColumns] = {};

TEST_F(TlsLink, EachSettingAgainstEachServer) {
  std::vector<Row> rows = {
      {"no settings (FreeTDS requests encryption)", "",
       {kClear, kLoginOnly, kAll, kClear, kLoginOnly, kLoginOnly}, {}},
      {"TDS_Version=7.4 alone, the earlier default", "TDS_Version=7.4",
       {kClear, kLoginOnly, kAll, kClear, kLoginOnly, kLoginOnly}, {}},
      {"Encryption=request", "TDS_Version=7.4;Encryption=request",
       {kClear, kLoginOnly, kAll, kClear, kLoginOnly, kLoginOnly}, {}},
      {"Encryption=off", "TDS_Version=7.4;Encryption=off",
       {kClear, kClear, kRefused, kClear, kClear, kClear},
       {nullptr, nullptr, &kForcedOff, nullptr, nullptr, nullptr}},
      {"the certificate checked (a freetds.conf section)", "Servername=%s",
       {kRefused, kAll, kAll, kRefused, kRefused, kRefused},
       {&kNotOffered, nullptr, nullptr, &kNotOffered, &kHandshake, &kHandshake}},
  };
  rows.push_back(required_row("Encryption=require", "TDS_Version=7.4;Encryption=require"));
  // Each distinct documented value once, named after every place that gives it.
  std::vector<std::pair<std::string, std::string>> documented;
  for (const auto& [place, value] : documented_settings()) {
    ASSERT_FALSE(value.empty()) << place << ": no driver settings found";
    bool known = false;
    for (auto& [places, v] : documented) {
      if (v == value) {
        places += ", " + place;
        known = true;
      }
    }
    if (!known) documented.emplace_back(place, value);
  }
  for (const auto& [places, value] : documented) {
    rows.push_back(required_row(places + " (" + value + ")", value));
  }

  int next[kColumns] = {1, 1, 1, 1, 1, 1};  // each front's next connection number
  for (const Row& row : rows) {
    for (int c = 0; c < kColumns; ++c) {
      SCOPED_TRACE(row.what + " against " + kFronts[c].what);
      std::string extra = std::regex_replace(row.extra, std::regex("%s"), "tls-" + std::to_string(c));
      std::string out;
      int rc = Connect(c, extra, &out);
      Outcome expected = row.outcomes[c];
      std::string line = FrontLine(c, next[c]);
      EXPECT_EQ(std::string(rc == 0 ? "connected" : "refused"),
                expected == kRefused ? "refused" : "connected")
          << "expected " << outcome_name(expected) << "\n" << out << "\n" << line;
      // A refusal is followed by the layer's own question to the server, a connection of its own.
      next[c] += rc == 0 ? 1 : 2;
      ASSERT_FALSE(FrontLine(c, next[c] - 1).empty())
          << "the front saw no connection of the layer's own after the refusal\n" << out;
      if (expected == kRefused) {
        EXPECT_NE(line.find("\"login\":\"none\""), std::string::npos)
            << "the login reached the server all the same\n" << line;
        const Refusal* r = row.refusals[c];
        ASSERT_NE(r, nullptr);
        std::string id = r->id;
        for (char& ch : id) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        EXPECT_NE(out.find(id), std::string::npos) << out;
        EXPECT_NE(out.find(r->text), std::string::npos) << out;
        EXPECT_EQ(jmb_test::count_of(out, id), 1) << "one line says why\n" << out;
      } else {
        const char* login = expected == kClear ? "\"login\":\"clear\"" : "\"login\":\"tls\"";
        const char* tls = expected == kClear      ? "\"tls\":\"none\""
                          : expected == kLoginOnly ? "\"tls\":\"login\""
                                                   : "\"tls\":\"all\"";
        EXPECT_NE(line.find(login), std::string::npos) << outcome_name(expected) << "\n" << line;
        EXPECT_NE(line.find(tls), std::string::npos) << outcome_name(expected) << "\n" << line;
        // Whoever holds the link's far end reads the password from a login in clear, and so
        // does a man in the middle at the end of its own TLS.
        EXPECT_NE(line.find("\"password_read\":true"), std::string::npos) << line;
      }
    }
  }
}

// Settings the driver cannot take end the link before it is made, and a line says which: a
// section that no freetds.conf holds (FreeTDS takes its name for a host), and TDS 8's
// Encryption=strict, which this FreeTDS does not know.
TEST_F(TlsLink, SettingsTheDriverCannotTakeAreNamed) {
  struct Case {
    const char* extra;
    const char* id;
    std::string text;
  } cases[] = {
      {"Servername=tls-nowhere", "MSU0431E",
       "(" + jmb_test::scratch_dir() + "/odbc/freetds.conf"},
      {"Servername=tls-nowhere", "MSU0431E",
       "holds the section tls-nowhere that the driver settings name"},
      {"TDS_Version=7.4;Encryption=strict", "MSU0432E",
       "The driver settings ask Encryption=strict, which this FreeTDS does not know"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Connect(kOffers, c.extra, &out), 1) << c.extra << "\n" << out;
    EXPECT_EQ(jmb_test::count_of(out, c.id), 1) << c.extra << "\n" << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.extra << "\n" << out;
  }
}

// A Servername that FreeTDS reads otherwise than written (a blank before "=" or around the
// value, a tab before the name, a braced value at the string's end, a second one) would send
// the login without SERVER= to FreeTDS's default host (a name nobody gave, looked up on the
// network) or to another section: nothing is sent, and a line says why.
// The same for an Encryption key that FreeTDS passes over ("Encryption =require" would let it
// send the login in clear to a man in the middle who strips encryption).
TEST_F(TlsLink, AServernameTheDriverReadsOtherwiseSendsNothing) {
  for (const char* extra :
       {"Servername =tls-1", "\tServername=tls-1", "TDS_Version=7.4;Servername= tls-1",
        "Servername=tls-1 ;TDS_Version=7.4", "TDS_Version=7.4;Servername={tls-1}",
        "Servername=tls-nowhere;Servername=tls-1", "TDS_Version=7.4;Encryption =require",
        "TDS_Version=7.4;Encryption=off;\tEncryption=require"}) {
    std::string out;
    EXPECT_EQ(Connect(kStrips, extra, &out), 1) << extra << "\n" << out;
    EXPECT_EQ(jmb_test::count_of(out, "MSU0433E"), 1) << extra << "\n" << out;
    EXPECT_NE(out.find("FreeTDS reads otherwise"), std::string::npos) << extra << "\n" << out;
    EXPECT_EQ(out.find("[FreeTDS]"), std::string::npos) << "the driver was called\n" << out;
  }
  // Written plainly (spaces before the name are FreeTDS's too), the section is taken.
  std::string out;
  EXPECT_EQ(Connect(kOffers, "  servername=tls-1;TDS_Version=7.4", &out), 0) << out;
  // FreeTDS takes the last Encryption, as the layer reads it.
  EXPECT_EQ(Connect(kOffers, "Encryption=off;Encryption=require", &out), 0) << out;
}

// FreeTDS reads $FREETDS/etc/freetds.conf when $FREETDSCONF is not set: the layer finds the
// section there too, and says why the link was refused rather than that no file holds it.
TEST_F(TlsLink, ASectionUnderFreetdsIsFoundWhereTheDriverFindsIt) {
  std::string conf_file = jmb_test::scratch_dir() + "/odbc/freetds.conf";
  std::string tree = jmb_test::make_dir("freetds-tree/etc");
  jmb_test::write_file(tree + "/freetds.conf", jmb_test::read_file(conf_file));
  jut::unset_env("FREETDSCONF");
  jut::set_env("FREETDS", jmb_test::scratch_dir() + "/freetds-tree");
  std::string out;
  int rc = Connect(kStrips, "Servername=tls-" + std::to_string(kStrips), &out);
  jut::unset_env("FREETDS");
  jut::set_env("FREETDSCONF", conf_file);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_EQ(out.find("MSU0431E"), std::string::npos) << out;
  EXPECT_EQ(jmb_test::count_of(out, "MSU0427E"), 1) << out;
}

}  // namespace
