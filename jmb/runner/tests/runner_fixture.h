// Shared set-up of the runner's tests: a message file, a collector home and a bin directory
// in the scratch space, scripts written into the bin directory, chains turned into lists.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jmbuexe.h"
#include "jmbutil.h"
#include "jut.h"
#include "scratch.h"

namespace runner_test {

// Takes the chain's lines and frees it.
inline std::vector<std::string> lines_of(r_exec_chain* chain) {
  std::vector<std::string> lines;
  for (r_exec_chain* line = chain; line; line = line->next) {
    EXPECT_EQ(line->length, static_cast<int32_t>(strlen(line->text)));
    lines.emplace_back(line->text);
  }
  free_exec_chain(chain);
  return lines;
}

inline bool exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_vars = {};
    env_vars.out = strdup(jmb_test::make_dir("out").c_str());
    ASSERT_NE(open_output_file("runner.out"), nullptr);
    home_ = jmb_test::make_dir("home");
    bin_ = jmb_test::make_dir("bin");
    jut::set_env("COLL_HOME", home_);
    jut::set_env("COLL_SERVERID", "SRV1");
    jut::unset_env("COLL_TMPFILE_DEL_INTERVAL");
    env_vars.version = "jsv";
    env_vars.bin_home = strdup(bin_.c_str());
  }
  void TearDown() override { close_output_file(); }

  // The message file as written so far.
  std::string log() {
    if (output_file()) fflush(output_file());
    return jmb_test::read_file(output_file_path());
  }
  // An executable shell script in the bin directory; returns its path.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = bin_ + "/" + name;
    jmb_test::write_file(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string tmp_dir(const char* version = "jsv", const char* server = "SRV1") {
    return home_ + "/tmp/" + version + "/" + server;
  }

  std::string home_;
  std::string bin_;
};

}  // namespace runner_test
