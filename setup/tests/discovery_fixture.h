// Settings stores for the tests of discovery, read-back and removal: each case gets a new
// store of its own, filled with keys imported by jmbreg, as an operator would.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "registry_store.h"
#include "scratch.h"

namespace disc_test {

// Points this process (and the programs it starts) at a new empty store.
inline std::string fresh_store() {
  static int count = 0;
  std::string dir = jmb_test::make_dir("store" + std::to_string(++count));
  setenv("JMB_REGISTRY_ROOT", dir.c_str(), 1);
  regstore::detail::close_store();
  return dir;
}

// Imports keys in jmbreg's file form into the store.
inline void import_keys(const std::string& keys) {
  static int count = 0;
  std::string file = jmb_test::scratch_dir() + "/keys" + std::to_string(++count) + ".reg";
  jmb_test::write_file(file, keys);
  int status = -1;
  std::string out =
      jmb_test::run_command(jmb_test::bin_path("jmbreg") + " import '" + file + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out << "\n" << keys;
}

// A text quoted for jmbreg's file form.
inline std::string q(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One key with text values, in jmbreg's file form.
inline std::string key(const std::string& path,
                       std::initializer_list<std::pair<std::string, std::string>> values = {}) {
  std::string out = "[HKEY_LOCAL_MACHINE\\" + path + "]\n";
  for (const auto& [name, value] : values) out += q(name) + "=REG_SZ:" + q(value) + "\n";
  return out;
}

// Runs the call with standard output captured; its text.
template <typename Call>
std::string stdout_of(Call call) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  call();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace disc_test
