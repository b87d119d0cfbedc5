// The loader in this process: what it tells the framework, the tables it registers and in
// which order, and its start time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <ctime>

#include "agent_fixture.h"
#include "jaf.h"
#include "jmbutil.h"
#include "jut.h"
#include "registry.h"
#include "table_loader.h"

namespace {

// Runs AddData once in the test process and checks what it leaves behind: the start time, the
// framework settings, the order of the registered managers and an open message file. The three
// variables are removed before the call, so the expected host name is the computer's own and the
// subsystem is empty.
TEST(Loader, WithoutServerIdStillSetsTheNodeTypeAndRegistersEveryBuiltTable) {
  for (const char* v : {"COLL_HOSTNAME", "COMPUTERNAME", "COLL_SERVERID"}) jut::unset_env(v);
  jut::set_env("COLL_OUT", jmb_test::make_dir("loader"));
  EXPECT_EQ(agent_start_time, 0) << "before the loader runs";
  time_t before = time(nullptr);
  EXPECT_EQ(AddData(), 0);
  EXPECT_GE(agent_start_time, before);
  EXPECT_LE(agent_start_time, time(nullptr));

  jaf::FrameworkSettings s = jaf::framework_settings();
  // The array starts zeroed and gethostname gets one byte less than its size, so the name stays
  // terminated even when it is cut.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(s.hostname, std::string(host, strcspn(host, "."))) << "the computer's name";
  EXPECT_EQ(s.subsystem, "");
  EXPECT_EQ(s.node_type, "MSS");
  EXPECT_EQ(s.affinities, (std::vector<std::string>{"AFF_MS_SQL_SERVER", "AFF_V9",
                                                    "AFF_FEAT_INTERNATIONALIZATION",
                                                    "AFF_FEAT_DM_PARITY", "AFF_FEAT_AGENT_MGMT"}));
  EXPECT_EQ(s.currency, 1);

  std::vector<std::string> registered;
  for (TableManager* m : jaf::registered_managers()) registered.push_back(m->TableName());
  EXPECT_EQ(registered, jsv_test::kLoaderOrder);
  // Row numbers count from 1 and the vector from 0: row 1 is compared with kLoaderOrder[0].
  for (const auto& row : jsv::loader_rows())
    EXPECT_EQ(row.table, jsv_test::kLoaderOrder[static_cast<size_t>(row.number - 1)]);
  EXPECT_NE(output_file(), nullptr) << "the loader opens the message file";
  close_output_file();
}

}  // namespace
