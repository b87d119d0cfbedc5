// Choosing the machine whose performance data are read: this machine under every name it
// goes by, and a remote machine, which the stand-ins refuse as a bad network path.
#include <gtest/gtest.h>

#include "jmbutil.h"
#include "jut.h"
#include "ntreg_support.h"

using ntreg_test::log_text;
using ntreg_test::narrow;

namespace {

class Machine : public testing::Test {
 protected:
  void SetUp() override {
    jut::set_env("COMPUTERNAME", "ThisHost");
    ntreg_test::open_log();
    ntreg_test::use_fixture(ntreg_test::sql_server_fixture());
  }
  void TearDown() override { jut::unset_env("COMPUTERNAME"); }
};

TEST_F(Machine, NamesOfThisMachineAreLocal) {
  const char16_t* names[] = {u"LOCAL", u"local", u"", nullptr, u"ThisHost", u"\\\\thishost"};
  for (const char16_t* name : names) {
    ntreg_connect_machine(name);
    std::string shown = name ? narrow(name) : "(none)";
    EXPECT_EQ(narrow(ntreg_machine_name()).substr(0, 2), "\\\\") << shown;
    EXPECT_TRUE(narrow(ntreg_machine_name()) == "\\\\ThisHost" ||
                narrow(ntreg_machine_name()) == "\\\\thishost")
        << shown << " " << narrow(ntreg_machine_name());
    LONG rc = 0;
    EXPECT_TRUE(ntreg_query_block(2000, &rc)) << shown;
    ntreg_cleanup(0);
  }
  EXPECT_EQ(log_text().find("Could not connect"), std::string::npos) << log_text();
  // this host by name reads the settings store's own keys
  ntreg_connect_machine(u"thishost");
  HKEY first = ntreg_machine_key();
  EXPECT_NE(first, HKEY_LOCAL_MACHINE);
  // chosen again while connected: nothing changes; after a cleanup: connected afresh
  ntreg_connect_machine(u"\\\\thishost");
  EXPECT_EQ(ntreg_machine_key(), first);
  ntreg_cleanup(0);
  ntreg_connect_machine(u"thishost");
  EXPECT_NE(ntreg_machine_key(), first);
  EXPECT_NE(ntreg_machine_key(), HKEY_LOCAL_MACHINE);
  ntreg_cleanup(0);
  EXPECT_EQ(ntreg_machine_key(), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(narrow(ntreg_machine_name()), "\\\\thishost");
}

TEST_F(Machine, RemoteMachineIsRefusedUnderEitherName) {
  for (const char16_t* name : {u"other", u"\\\\other"}) {
    EXPECT_EQ(ntreg_connect_machine(name), ERROR_BAD_NETPATH);
    EXPECT_EQ(narrow(ntreg_machine_name()), "\\\\other");
    EXPECT_EQ(ntreg_machine_key(), HKEY_LOCAL_MACHINE);
    // this host's data are not read in the other machine's place, until the next cleanup
    LONG rc = 0;
    unsigned long failures = ntreg_read_failures();
    EXPECT_FALSE(ntreg_query_block(2000, &rc));
    EXPECT_EQ(rc, ERROR_BAD_NETPATH);
    EXPECT_EQ(ntreg_read_failures(), failures + 1);
    // a getter's text without data is then "not read", never "none there"
    EXPECT_EQ(ntreg_get_resource_pool_counters(), nullptr);
    EXPECT_GT(ntreg_read_failures(), failures + 1);
  }
  ntreg_cleanup(0);
  LONG rc = 0;
  EXPECT_TRUE(ntreg_query_block(2000, &rc));
  // an index that names no object is read, and holds nothing
  unsigned long failures = ntreg_read_failures();
  EXPECT_FALSE(ntreg_query_block(1, &rc));
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ntreg_read_failures(), failures);
  std::string log = log_text();
  std::string connect = "Could not connect to remote machine other\n";
  std::string perf = "Could not connect to perfomance data at remote machine other\n";
  std::string err = "MS err(53):The network path was not found.\n";
  size_t first = log.find(connect);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(err, first), std::string::npos) << log;
  EXPECT_NE(log.find(perf, first), std::string::npos) << log;
  // both choices tried to connect: the failed one left nothing open
  EXPECT_NE(log.find(connect, first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("XXX0000W NTREG_READER("), std::string::npos) << log;
  // long names are cut to 17 characters
  ntreg_connect_machine(u"averyveryverylongmachinename");
  EXPECT_EQ(narrow(ntreg_machine_name()), "\\\\averyveryverylo");
}

}  // namespace
