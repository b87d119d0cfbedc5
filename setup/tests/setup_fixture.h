// A configuration list over a private etc directory, with its configuration log, for the
// tests of the configuration code. Every case has a directory and a log of its own and starts
// from the process-wide state of a fresh process, so that a program run whole with all its
// cases in one process gives what each case gives alone.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "discovery_fixture.h"
#include "jmbixdcl.h"
#include "jmbutil.h"
#include "profile.h"
#include "scratch.h"
#include "winreg.h"

namespace setup_test {

class ListFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    const std::string name = "list" + std::to_string(++count);
    disc_test::fresh_store();
    etc = jmb_test::make_dir(name + "/etc");
    log_path = jmb_test::scratch_dir() + "/" + name + "/config.log";
    install_paths() = InstallPaths{};
    setenv("ETCPATH", etc.c_str(), 1);
    list = std::make_unique<DbConfigList>();
    list->SetConsoleEcho(0);
    list->SetEtcPath("ETCPATH");
    ASSERT_EQ(list->OpenConfigLog(log_path.c_str()), 1);
  }
  // A case that ends early still hands the next one the code's own seams.
  void TearDown() override {
    setup_detail::make_temp_file = mkstemp;
    setup_detail::read_profile_section = GetPrivateProfileSectionA;
    setup_detail::alloc_flags = mem_alloc;
  }

  std::string log() const { return jmb_test::read_file(log_path); }
  std::string file(const std::string& name) const { return jmb_test::read_file(etc + "/" + name); }

  // A configuration of the type, added to the list.
  DbConfig* add(int type, const char* name, int state = CONFIG_NEW, int number = -1) {
    auto config = std::make_unique<DbConfig>();
    config->SetDbType(type);
    config->SetServerName(name);
    config->SetConfigState(state);
    config->SetServiceNumber(number);
    DbConfig* kept = config.get();
    list->AddConfig(std::move(config), type);
    return kept;
  }

  std::string etc;
  std::string log_path;
  std::unique_ptr<DbConfigList> list;
};

// Sets a text value of a key of the local machine, making the key.
inline void set_text_value(const std::string& path, const std::string& name,
                           const std::string& text) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Makes SQL Server's setup key with the default instance's home directory.
inline void set_default_home(const char* home) {
  set_text_value("Software\\Microsoft\\MSSQLServer\\Setup", "SQLPath", home);
}

// Number of times the text occurs in the other.
inline int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A directory of exactly `length` characters below the base (which must be shorter by at
// least two), made with its parents; its names are at most 200 characters each.
inline std::string dir_of_length(const std::string& base, size_t length) {
  std::string dir = base;
  while (dir.size() < length) {
    size_t room = length - dir.size() - 1;
    // A last name of one character would leave nothing for the separator before it.
    size_t take = room > 200 ? (room - 200 < 2 ? 150 : 200) : room;
    dir += "/" + std::string(take, 'd');
  }
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace setup_test
