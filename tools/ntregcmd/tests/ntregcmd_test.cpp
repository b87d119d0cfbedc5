// ntregcmd as an operator runs it: words on the command line, requests on standard input, the
// help text that ends the program with status 1, and the database counters read from the
// counter view through FreeTDS and the recorded-answer server.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "jut.h"
#include "ntreg_objects.h"
#include "odbc_env.h"
#include "recorded_server.h"
#include "scratch.h"

namespace {

// The recorded server's password; the secret scan of the tds label looks for it.
constexpr const char* kPassword = "Recorded-Pw-7";

std::string golden_help() { return jmb_test::read_file(JMB_NTREG_FIXTURES "/help.txt"); }

class Ntregcmd : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = jmb_test::scratch_dir();
    jut::set_env("COLL_OUT", dir_);
    jut::unset_env("JSV_NAMED_INSTANCE");
    ntreg_test::BuiltinObject databases(u"SQLSRVR_DTBS", {"_Total", "master", "my db"});
    std::string fixture = ntreg_test::builtin_fixture({databases});
    jmb_test::write_file(dir_ + "/fixture.perf", fixture);
    jut::set_env("JSV_PERF_SOURCE", "file:" + dir_ + "/fixture.perf");
  }

  // Runs the program with the words (and standard input from a file of the text, when given);
  // its standard output, standard error into *err, and its exit status.
  std::string Run(const std::string& words, int* status, const std::string* input = nullptr,
                  std::string* err = nullptr) {
    std::string command = "timeout 120 " + jmb_test::bin_path("ntregcmd") + " " + words;
    if (input != nullptr) {
      jmb_test::write_file(dir_ + "/input.txt", *input);
      command += " < " + dir_ + "/input.txt";
    } else {
      command += " < /dev/null";
    }
    command += " 2> " + dir_ + "/stderr.txt";
    std::string out = jmb_test::run_command(command, status);
    if (err != nullptr) *err = jmb_test::read_file(dir_ + "/stderr.txt");
    return out;
  }

  std::string dir_;
};

TEST_F(Ntregcmd, RefusedWordsEndTheProgramAfterTheHelpText) {
  struct Case {
    const char* words;
    const char* message;
  } cases[] = {
      {"-bogus", "-- Invalid command '-bogus'"},
      {"-titles", "-- Command 'titles' needs 1 parms"},
      {"-help", "$Header: "},
  };
  for (const Case& c : cases) {
    int status = -1;
    std::string err;
    EXPECT_EQ(Run(c.words, &status, nullptr, &err), golden_help()) << c.words;
    EXPECT_EQ(status, 1) << c.words;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.words << "\n" << err;
  }
  // With a limit of 200 an invalid word is passed over.
  int status = -1;
  EXPECT_EQ(Run("-limit 200 -bogus -dbsp master", &status),
            "->\t491\t501\t511\t521\t581\t591\t561\t601\n");
  EXPECT_EQ(status, 0);
}

TEST_F(Ntregcmd, WordsOnTheCommandLine) {
  int status = -1;
  EXPECT_EQ(Run("-dbsp master 'my db'", &status),
            "->\t491\t501\t511\t521\t581\t591\t561\t601\n"
            "->\t492\t502\t512\t522\t582\t592\t562\t602\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Run("-dbspaceusage -cleanup", &status), "");
  EXPECT_EQ(status, 8);
}

// A title file that is a device is refused with a W line: /dev/zero read as one would keep the
// program busy for ever.
TEST_F(Ntregcmd, ATitleFileThatIsADeviceIsRefused) {
  int status = -1;
  std::string err;
  // The messages go to standard output before -out names their file.
  std::string out = Run("-titles /dev/zero -dbsp master", &status, nullptr, &err);
  EXPECT_EQ(status, 4) << err;
  EXPECT_EQ(out.find("->"), std::string::npos) << out;
  EXPECT_NE(out.find("W NTREG_TITLEFILE("), std::string::npos) << out;
  EXPECT_NE(out.find("Title file /dev/zero is not a regular file; it is not read"),
            std::string::npos)
      << out;
}

TEST_F(Ntregcmd, RequestsOnStandardInput) {
  const std::string input =
      "-limit 200\n"
      "\n"
      "-bogus -dbsp \"my db\"\r\n"
      "-limit 1 -dbsp master\n"
      "-dbspaceusage -cleanup\n";
  int status = -1;
  // No terminal: no prompt. The limit lasts from request to request.
  EXPECT_EQ(Run("", &status, &input),
            "->\t492\t502\t512\t522\t582\t592\t562\t602\n"
            "->\t491\t501\t511\t521\t581\t591\t561\t601\n");
  EXPECT_EQ(status, 8);

  const std::string last_good = "-dbspaceusage -cleanup\n-dbsp master\n";
  Run("", &status, &last_good);
  EXPECT_EQ(status, 0);
  const std::string refused = "-dbsp master\n-bogus\n-dbsp master\n";
  EXPECT_EQ(Run("", &status, &refused),
            "->\t491\t501\t511\t521\t581\t591\t561\t601\n" + golden_help());
  EXPECT_EQ(status, 1);
}

// The settings of the counter view through FreeTDS and the recorded server.
void use_recorded_view(const tds_recorded::RecordedServer& server) {
  odbc_test::use_recorded_server(kPassword);
  jut::set_env("JSV_PERF_SOURCE", "sql");
  jut::set_env("COLL_PORT", std::to_string(server.port()));
}

const char kMasterRow[] = "->\t5120000000\t2040\t37\t0\t123456\t789\t2\t9876543210\n";

TEST_F(Ntregcmd, RecordedDatabaseCountersOfMaster) {
  tds_recorded::RecordedServer server(tds_recorded::ServerOptions{
      std::string(JMB_TDS_FIXTURES) + "/perf_databases.tds", kPassword, 300, {}});
  ASSERT_TRUE(server.ok()) << server.Errors();
  use_recorded_view(server);
  int status = -1;
  std::string err;
  EXPECT_EQ(Run("-cintmptlfl default -dbspaceusage master", &status, nullptr, &err), kMasterRow)
      << err;
  EXPECT_EQ(status, 0) << err;
  // The title file was made on the way, from the view's names.
  bool made = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::string name = entry.path().filename().string();
    if (name.size() >= 12 && name.compare(name.size() - 12, 12, "regtitls.txt") == 0) {
      made = jmb_test::read_file(entry.path().string()).find("SQLSRVR_DTBS\\PRCNT_LG_USD") !=
             std::string::npos;
    }
  }
  EXPECT_TRUE(made);
  server.Stop();
}

// Readers of one instance's counters at once (the collector's request library, an operator's
// run, an instance restarted beside its old process), each with a run directory of its own:
// every round starts without the title and index files, and both readers make them at the same
// moment. Each must read its counters, and the files left must be whole.
TEST_F(Ntregcmd, RecordedReadersAtOnceShareTheirFilesWhole) {
  tds_recorded::RecordedServer server(tds_recorded::ServerOptions{
      std::string(JMB_TDS_FIXTURES) + "/perf_databases.tds", kPassword, 600, {}});
  ASSERT_TRUE(server.ok()) << server.Errors();
  use_recorded_view(server);
  auto files = [this] {
    std::map<std::string, std::string> texts;  // name ending: text
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      for (const char* kept : {"regtitls.txt", "perfindex.txt"})
        if (name.size() > strlen(kept) && name.substr(name.size() - strlen(kept)) == kept)
          texts[kept] = jmb_test::read_file(entry.path().string());
    }
    return texts;
  };
  auto remove_files = [this] {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      if (name.find("regtitls") != std::string::npos || name.find("perfindex") != std::string::npos)
        std::filesystem::remove(entry.path());
    }
  };
  // One reader alone makes the files as they must be.
  int status = -1;
  std::string err;
  ASSERT_EQ(Run("-cintmptlfl default -dbspaceusage master", &status, nullptr, &err), kMasterRow)
      << err;
  const std::map<std::string, std::string> whole = files();
  ASSERT_EQ(whole.size(), 2u);

  std::string command;
  for (const char* reader : {"a", "b"}) {
    std::string run_dir = dir_ + "/run-" + reader;
    std::filesystem::create_directories(run_dir);
    command += "(JMB_RUN_DIR=" + run_dir + " timeout 120 " + jmb_test::bin_path("ntregcmd") +
               " -cintmptlfl default -dbspaceusage master < /dev/null > " + dir_ + "/out-" +
               reader + " 2> " + dir_ + "/err-" + reader + "; echo $? > " + dir_ + "/rc-" +
               reader + ") & ";
  }
  command += "wait";
  for (int round = 0; round < 20; ++round) {
    remove_files();
    jmb_test::run_command(command);
    for (const char* reader : {"a", "b"}) {
      std::string what = "round " + std::to_string(round) + ", reader " + reader;
      std::string reader_err = jmb_test::read_file(dir_ + "/err-" + reader);
      EXPECT_EQ(jmb_test::read_file(dir_ + "/rc-" + reader), "0\n") << what << "\n" << reader_err;
      EXPECT_EQ(jmb_test::read_file(dir_ + "/out-" + reader), kMasterRow) << what << "\n"
                                                                         << reader_err;
      for (const char* failure : {"error (", "Unable to"})
        EXPECT_EQ(reader_err.find(failure), std::string::npos) << what << "\n" << reader_err;
    }
    EXPECT_EQ(files(), whole) << "round " << round;
    if (testing::Test::HasFailure()) break;
  }
  server.Stop();
}

}  // namespace
