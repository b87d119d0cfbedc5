// Service numbers: read back from the instance ini files, the lowest free one, and the
// assignment to every configuration of a type that needs one.
#include <gtest/gtest.h>

#include <string>

#include "jmbutil.h"
#include "setup_fixture.h"

namespace {

using setup_test::count_of;

class ServiceNumbers : public setup_test::ListFixture {
 protected:
  // An instance ini file of a SQL Server configuration with the given text.
  DbConfig* instance(const char* name, const std::string& text, int state = CONFIG_EXISTING) {
    jmb_test::write_file(etc + "/JSVRZA_" + name + ".ini", text);
    return add(3, name, state);
  }
  static std::string header(int number) {
    return "[Services]\r\nAdd=DGAMSSQLAgent" + std::to_string(number) + "\r\n\r\n[DGAMSSQLAgent" +
           std::to_string(number) + "]\r\nName=JSVAGENT" + std::to_string(number) + "\r\n";
  }
};

TEST_F(ServiceNumbers, GetServiceNumberReadsTheSectionHeader) {
  const struct {
    const char* name;
    std::string text;
    int expected;
  } cases[] = {
      {"THREE", header(3), 3},
      {"COMMENTED", ";[DGAMSSQLAgent9]\r\n" + header(4), 4},
      {"NOHEADER", "[Services]\r\nAdd=DGAMSSQLAgent5\r\n", -1},
      {"LF", "[DGAMSSQLAgent12]\n", 12},
      {"BIG", "[DGAMSSQLAgent57]\r\n", 57},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list->GetServiceNumber(3, instance(c.name, c.text)), c.expected) << c.name;
  DbConfig* missing = add(3, "MISSING");
  EXPECT_EQ(list->GetServiceNumber(3, missing), -3);
  EXPECT_NE(log().find("\nERROR: can't open file '" + etc + "/JSVRZA_MISSING.ini'\n"),
            std::string::npos);
}

TEST_F(ServiceNumbers, GetServiceNumberLines) {
  DbConfig* c = instance("INST1", ";[DGAMSSQLAgent9]\r\n[DGAMSSQLAgent3]\r\nName=x\r\n");
  EXPECT_EQ(list->GetServiceNumber(3, c), 3);
  EXPECT_EQ(log(),
            "\nGetServiceNumber: enter\n"
            "GetServiceNumber: read line\n"
            "GetServiceNumber: read line\n"
            "GetServiceNumber: Comparing line '[DGAMSSQLAgent3]\n' with '[DGAMSSQLAgent'\n"
            "GetServiceNumber: Line match, strNum is '3]\n'\n"
            "GetServiceNumber: Returning 3\n"
            "GetServiceNumber: exit\n");
}

// Every line compared is logged, a stored password's among them (an older installation's
// file may hold it before the header): its value is masked.
TEST_F(ServiceNumbers, AComparedPasswordLineIsLoggedMasked) {
  const struct {
    const char* name;
    const char* line;
    const char* logged;
  } cases[] = {{"INST1", "COLL_PASSWORD=Stored-Secret-9", "COLL_PASSWORD=********"},
               {"INST2", "COLL_PASSWORD = Stored-Secret-9", "COLL_PASSWORD =********"}};
  for (const auto& c : cases) {
    DbConfig* instance_config =
        instance(c.name, std::string(c.line) + "\r\n[DGAMSSQLAgent3]\r\n");
    EXPECT_EQ(list->GetServiceNumber(3, instance_config), 3);
    EXPECT_NE(log().find("GetServiceNumber: Comparing line '" + std::string(c.logged) +
                         "\n' with '[DGAMSSQLAgent'\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("Stored-Secret-9"), std::string::npos) << log();
  }
}

TEST_F(ServiceNumbers, AnUnknownTypeGivesMinusTwoWithoutTheExitLine) {
  DbConfig* c = instance("INST1", header(1));
  EXPECT_EQ(list->GetServiceNumber(7, c), -2);
  EXPECT_EQ(log(), "\nGetServiceNumber: enter\n");
  jmb_test::write_file(etc + "/JNCRZA_ORCL.ini", "[DGAOracleAgent6]\r\n");
  EXPECT_EQ(list->GetServiceNumber(1, add(1, "ORCL")), 6) << "each type its own file and key";
}

TEST_F(ServiceNumbers, GetAvailServiceNumberTakesTheNumbersFromTheFiles) {
  DbConfig* a = instance("A", header(0));
  instance("B", header(2));
  a->SetServiceNumber(1);  // the field does not count: the file does
  EXPECT_EQ(list->GetAvailServiceNumber(3), 1);
  std::string text = log();
  EXPECT_NE(text.find("GetAvailServiceNumber: Initializing boolean array to a size of 50\n"),
            std::string::npos);
  EXPECT_NE(text.find("there are 2 of them\n"), std::string::npos);
  EXPECT_NE(text.find("GetAvailServiceNumber: Setting service number 2 as unavailable\n"),
            std::string::npos);
  EXPECT_NE(text.find("GetAvailServiceNumber: Checking boolean array[1]\n"
                      "GetAvailServiceNumber: Service number 1 is available\n"),
            std::string::npos);
  EXPECT_NE(text.find("GetAvailServiceNumber: exit, availnum=1\n"), std::string::npos);
}

TEST_F(ServiceNumbers, GetAvailServiceNumberFailures) {
  EXPECT_EQ(list->GetAvailServiceNumber(0), -1);
  EXPECT_NE(log().find("\nERROR: invalid db type '0'\n"), std::string::npos);
  instance("A", header(0));
  instance("NONE", "[Services]\r\n");
  EXPECT_EQ(list->GetAvailServiceNumber(3), -3);
  EXPECT_NE(log().find("ERROR: unable to obtain service num for 'NONE'\n"
                       "GetAvailServiceNumber: exit, availnum=-3\n"),
            std::string::npos);
}

// A number that an instance's key holds stays taken, whether or not the instance was read
// back (its include line lost, say): handing it out would take over that instance's services.
TEST_F(ServiceNumbers, NumbersThatInstanceKeysHoldAreNotHandedOut) {
  const std::string root = "Software\\Ostrel\\JSV\\610\\";
  setup_test::set_text_value(root + "LOST\\Environment", "COLL_SERVICENUMBER", "0");
  setup_test::set_text_value(root + "Q\"T\\Environment", "COLL_SERVICENUMBER", "2");
  setup_test::set_text_value(root + "BIG\\Environment", "COLL_SERVICENUMBER", "57");
  setup_test::set_text_value(root + "NONUMBER\\Environment", "COLL_LOGON", "sa");
  setup_test::set_text_value("Software\\Ostrel\\JNC\\610\\ORCL\\Environment",
                             "COLL_SERVICENUMBER", "3");
  instance("A", header(1));
  EXPECT_EQ(list->GetAvailServiceNumber(3), 3);
  EXPECT_NE(log().find("GetAvailServiceNumber: service number 0 is held by the key of 'LOST'\n"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("GetAvailServiceNumber: service number 2 is held by the key of 'Q\"T'\n"),
            std::string::npos);
  EXPECT_EQ(list->GetAvailServiceNumber(1), 0) << "each type its own keys";

  // The assignment after the dialog counts them too.
  DbConfig* added = add(3, "NEW");
  EXPECT_EQ(list->GetAvailServiceNumberbyConfigType(3, 3), 0);
  EXPECT_EQ(added->GetServiceNumber(), 3);
  EXPECT_NE(log().find("GetAvailServiceNumberbyConfigType: service number 2 is held by the key "
                       "of 'Q\"T'\n"),
            std::string::npos);
}

// An instance that was not read back and is configured again under its name takes the number
// its own key holds, so that it keeps the one pair of services its key names; the number of a
// key that another instance shares, or that a configuration holds, is still not its.
TEST_F(ServiceNumbers, AnInstanceConfiguredAgainTakesTheNumberOfItsOwnKey) {
  const std::string root = "Software\\Ostrel\\JSV\\610\\";
  for (const auto& [name, number] : {std::pair{"LOST", "3"}, {"TWIN", "4"}, {"TWIN2", "4"},
                                     {"HELD", "1"}, {"LATE", "5"}})
    setup_test::set_text_value(root + name + "\\Environment", "COLL_SERVICENUMBER", number);
  instance("A", header(1))->SetServiceNumber(1);
  EXPECT_EQ(list->GetAvailServiceNumber(3, "LOST"), 3) << log();
  EXPECT_NE(log().find("GetAvailServiceNumber: service number 3 is held by the key of 'LOST', "
                       "the configuration's own\n"),
            std::string::npos);
  EXPECT_EQ(list->GetAvailServiceNumber(3, "lost"), 3) << "keys are named ignoring case";
  EXPECT_EQ(list->GetAvailServiceNumber(3, "TWIN"), 0) << "4 is also the key of TWIN2's";
  EXPECT_EQ(list->GetAvailServiceNumber(3, "HELD"), 0) << "1 is A's, by its file";
  EXPECT_EQ(list->GetAvailServiceNumber(3, "OTHER"), 0);
  EXPECT_EQ(list->GetAvailServiceNumber(3), 0);
  // The services a key names alone, which an instance renamed onto its name leaves.
  EXPECT_EQ(list->NumberOfKeyAlone(3, "lost"), 3);
  for (const char* name : {"TWIN", "HELD", "OTHER"})
    EXPECT_EQ(list->NumberOfKeyAlone(3, name), -1) << name;

  // After the dialog: an earlier new configuration does not take a later one's own number.
  DbConfig* first = add(3, "FIRST");
  DbConfig* late = add(3, "LATE");
  DbConfig* held = add(3, "HELD");
  EXPECT_EQ(list->GetAvailServiceNumberbyConfigType(3, 3), 0);
  EXPECT_EQ(first->GetServiceNumber(), 0);
  EXPECT_EQ(late->GetServiceNumber(), 5);
  EXPECT_EQ(held->GetServiceNumber(), 2) << "1 is A's";
  EXPECT_NE(log().find("GetAvailServiceNumberbyConfigType: service number 5 is held by the key "
                       "of 'LATE', the configuration's own\n"),
            std::string::npos);
}

TEST_F(ServiceNumbers, ANumberOfFiftyOrMoreIsNotMarked) {
  instance("BIG", "[DGAMSSQLAgent57]\r\n");
  instance("ZERO", header(0));
  EXPECT_EQ(list->GetAvailServiceNumber(3), 1);
  EXPECT_NE(log().find("service number 57 of 'BIG' is not one of 0 to 49, not marked\n"),
            std::string::npos);
}

TEST_F(ServiceNumbers, FiftyInstancesLeaveNoNumber) {
  for (int i = 0; i < 50; ++i) instance(("I" + std::to_string(i)).c_str(), header(49 - i));
  EXPECT_EQ(list->GetAvailServiceNumber(3), -10);
  std::string text = log();
  EXPECT_NE(text.find("GetAvailServiceNumber: Checking boolean array[49]\n"
                      "GetAvailServiceNumber: Maximum instances (50) are already configured\n"
                      "GetAvailServiceNumber: exit, availnum=-10\n"),
            std::string::npos);
}

TEST_F(ServiceNumbers, TheFlagTableComesFromMemAllocWithItsLabel) {
  static std::string label, file;
  static size_t size;
  setup_detail::alloc_flags = [](size_t n, const char* f, int, const char* l) -> void* {
    size = n;
    file = f;
    label = l;
    return nullptr;
  };
  EXPECT_EQ(list->GetAvailServiceNumber(3), -2);
  EXPECT_EQ(list->GetAvailServiceNumberbyConfigType(3, 3), -2);
  setup_detail::alloc_flags = mem_alloc;
  EXPECT_EQ(label, "sizeof(bool) * JMBServerMaxInstances[db]");
  EXPECT_EQ(file, "jmbixdcl");
  EXPECT_EQ(size, 50 * sizeof(bool));
  EXPECT_EQ(count_of(log(), "\nERROR: unable to alloc bool array'\n"), 2);
  EXPECT_NE(log().find("GetAvailServiceNumber: exit, availnum=-2\n"), std::string::npos);
}

TEST_F(ServiceNumbers, AssignmentByConfigTypeTable) {
  const struct {
    const char* what;
    struct {
      int state;
      int number;
    } configs[6];
    int count;
    // After the call: number and state of each configuration.
    int numbers[6];
    int states[6];
  } cases[] = {
      {"states 1, 1, 3 with 0 and 2: the new one gets 1",
       {{1, 0}, {1, 2}, {3, -1}},
       3,
       {0, 2, 1},
       {1, 1, 3}},
      {"state 2 without a number becomes new and gets the lowest",
       {{1, 0}, {2, -1}},
       2,
       {0, 1},
       {1, 3}},
      {"a deleted configuration holds nothing",
       {{1, 0}, {1, 1}, {2, 2}, {2, 3}, {5, 4}, {4, -1}},
       6,
       {0, 1, 2, 3, 4, 4},
       {1, 1, 2, 2, 5, 4}},
      {"earlier new configurations get lower numbers",
       {{3, -1}, {1, 1}, {4, 7}},
       3,
       {0, 1, 2},
       {3, 1, 4}},
      {"a number of 50 or more holds nothing", {{1, 57}, {3, -1}}, 2, {57, 0}, {1, 3}},
  };
  for (const auto& c : cases) {
    DbConfigList cases_list;
    cases_list.SetConsoleEcho(0);
    for (int i = 0; i < c.count; ++i) {
      auto config = std::make_unique<DbConfig>();
      config->SetServerName(("S" + std::to_string(i)).c_str());
      config->SetConfigState(c.configs[i].state);
      config->SetServiceNumber(c.configs[i].number);
      cases_list.AddConfig(std::move(config), 3);
    }
    EXPECT_EQ(cases_list.GetAvailServiceNumberbyConfigType(3, 3), 0) << c.what;
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(cases_list.GetConfigAt(i, 3)->GetServiceNumber(), c.numbers[i]) << c.what << i;
      EXPECT_EQ(cases_list.GetConfigAt(i, 3)->GetConfigState(), c.states[i]) << c.what << i;
    }
  }
}

TEST_F(ServiceNumbers, AssignmentLinesAndAFullType) {
  add(3, "OLD", CONFIG_EXISTING, 0);
  add(3, "EDITED", CONFIG_MODIFIED, -1);
  add(3, "GONE", CONFIG_DELETED, 5);
  EXPECT_EQ(list->GetAvailServiceNumberbyConfigType(3, 3), 0);
  EXPECT_EQ(log(),
            "\nGetAvailServiceNumberbyConfigType: enter\n"
            "Server [OLD] SERVICE NUMBER [0] IN USE, Config Type[1]\n"
            "ERROR: unable to obtain service num for 'EDITED'\n"
            "MODIFY: change CONFIG TYPE [EDITED] to 'CONFIG_NEW'\n"
            "Server [GONE] SERVICE NUMBER [5] NOT IN USE , Configtype[5]\n"
            "GetAvailServiceNumberbyConfigType: Hunting for available service number\n"
            "Assigned ServiceNumber[1] : Server [EDITED] \n"
            "GetAvailServiceNumberbyConfigType: exit\n");
  EXPECT_EQ(list->GetAvailServiceNumberbyConfigType(6, 3), -1);

  // Every number taken: the new configuration keeps -1, without a line of its own.
  DbConfigList full;
  full.SetConsoleEcho(0);
  for (int i = 0; i < 50; ++i) {
    auto config = std::make_unique<DbConfig>();
    config->SetConfigState(CONFIG_EXISTING);
    config->SetServiceNumber(i);
    full.AddConfig(std::move(config), 3);
  }
  auto late = std::make_unique<DbConfig>();
  late->SetConfigState(CONFIG_NEW);
  DbConfig* kept = late.get();
  full.AddConfig(std::move(late), 3);
  EXPECT_EQ(full.GetAvailServiceNumberbyConfigType(3, 3), 0);
  EXPECT_EQ(kept->GetServiceNumber(), -1);
}

}  // namespace
