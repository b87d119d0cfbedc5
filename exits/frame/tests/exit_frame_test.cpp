// The exit frame's own words: options taken from the words, values over their fields refused,
// fall-backs to the settings, the first missing value, and the server text of a named
// instance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exit_frame.h"

namespace {

struct Words {
  explicit Words(std::vector<std::string> w) : texts(std::move(w)) {
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
  exits::OwnWords own() { return {static_cast<int>(texts.size()), pointers.data()}; }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

struct Options {
  exits::ExitOption list[3] = {{"-S", 5, {}}, {"-U", 4, {}}, {"-P", exits::PASSWORD_LIMIT, {}}};
};

TEST(ExitFrame, WordsBecomeOptions) {
  struct Case {
    std::vector<std::string> words;
    const char* server;
    const char* user;
    const char* warning;  // part of the output, "" for none
  } cases[] = {
      {{"-S", "srv", "-U", "sa"}, "srv", "sa", ""},
      {{"-s", "srv", "-u", "sa"}, "srv", "sa", ""},            // any case
      {{"-U", "sa", "-X", "1", "-S", "srv"}, "srv", "sa", ""},  // others stepped over
      {{"-S", "srv", "-U"}, "srv", "", ""},                   // an option last takes nothing
      {{"-S"}, "", "", ""},
      {{"-S", "srv", "-S", "other"}, "other", "", ""},        // the later word wins
      {{"-S", "server", "-U", "sa"}, "", "sa", "EXF0100W"},   // 6 > 5: refused, not cut
      {{"-U", "admin"}, "", "", "-U is longer than 4 characters"},
  };
  for (auto& c : cases) {
    Words w(c.words);
    Options o;
    testing::internal::CaptureStdout();
    exits::take_options(w.own(), exits::WordCase::upper, o.list, 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(o.list[0].value, c.server) << c.words[0];
    EXPECT_EQ(o.list[1].value, c.user) << c.words[0];
    if (c.warning[0]) {
      EXPECT_NE(out.find(c.warning), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST(ExitFrame, OwnScanFoldsToLowerCase) {
  Words w({"-L", "57", "-U", "sa"});
  exits::ExitOption o[] = {{"-l", 10, {}}, {"-u", 10, {}}};
  exits::take_options(w.own(), exits::WordCase::lower, o, 2);
  EXPECT_EQ(o[0].value, "57");
  EXPECT_EQ(o[1].value, "sa");
}

TEST(ExitFrame, PasswordFieldHoldsTheLongestEncryptedForm) {
  std::string longest(exits::PASSWORD_LIMIT, 'x');
  Words w({"-P", longest});
  Options o;
  exits::take_options(w.own(), exits::WordCase::upper, o.list, 3);
  EXPECT_EQ(o.list[2].value, longest);
  EXPECT_EQ(exits::PASSWORD_LIMIT, 262u);
}

TEST(ExitFrame, FallBacksTakeTheSettingsButNeverOverTheField) {
  Options o;
  o.list[0].value = "given";
  exits::fall_back(&o.list[0], "setting");
  EXPECT_EQ(o.list[0].value, "given");
  exits::fall_back(&o.list[1], "sa");
  EXPECT_EQ(o.list[1].value, "sa");
  exits::fall_back(&o.list[2], nullptr);
  EXPECT_EQ(o.list[2].value, "");
  Options longer;
  testing::internal::CaptureStdout();
  exits::fall_back(&longer.list[1], "administrator");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(longer.list[1].value, "");
  EXPECT_NE(out.find("-U is longer than 4"), std::string::npos) << out;
}

TEST(ExitFrame, FirstMissingValueIsTheOnlyWarning) {
  Options o;
  o.list[0].value = "srv";
  const exits::Required required[] = {
      {&o.list[0], "fgrp101", "servername not supplied!"},
      {&o.list[1], "fgrp102", "database userid not supplied!"},
      {&o.list[2], "fgrp102", "database password not supplied!"},
  };
  testing::internal::CaptureStdout();
  EXPECT_FALSE(exits::check_required(required, 3));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("FGRP102W"), std::string::npos) << out;
  EXPECT_NE(out.find("database userid not supplied!"), std::string::npos);
  EXPECT_EQ(out.find("password"), std::string::npos);
  o.list[1].value = "sa";
  o.list[2].value = "pw";
  EXPECT_TRUE(exits::check_required(required, 3));
}

TEST(ExitFrame, ServerTextOfANamedInstance) {
  struct Case {
    const char* named;    // null: unset
    const char* cluster;  // null: unset
    const char* text;
  } cases[] = {
      {nullptr, "clu", "INST"}, {"0", "clu", "INST"},    {"abc", "clu", "INST"},
      {"1", "clu", "clu\\INST"}, {"1", nullptr, "\\INST"}, {"2", "", "\\INST"},
  };
  for (const Case& c : cases) {
    if (c.named) setenv("JSV_NAMED_INSTANCE", c.named, 1); else unsetenv("JSV_NAMED_INSTANCE");
    if (c.cluster) setenv("COLL_CLUSTERSERVER", c.cluster, 1); else unsetenv("COLL_CLUSTERSERVER");
    EXPECT_EQ(exits::server_text("INST"), c.text) << (c.named ? c.named : "unset");
  }
  unsetenv("JSV_NAMED_INSTANCE");
  unsetenv("COLL_CLUSTERSERVER");
}

}  // namespace
