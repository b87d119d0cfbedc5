// A service's entry in the test's settings store, as installation makes it: SQL Server's
// names the pid file to read, ours need none (their pid lock says whether they run).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "registry.h"
#include "services.h"
#include "winreg.h"

namespace jsv_test {

inline void add_service_entry(const std::string& name, const std::string& pid_file = "") {
  std::string path = std::string(win::kServicesKey) + "\\" + name;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto set = [key](const char* value, const std::string& text) {
    ASSERT_EQ(RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
  };
  set("ImagePath", "/opt/jmb/bin/" + name);
  if (!pid_file.empty()) set("PidFile", pid_file);
  RegCloseKey(key);
}

}  // namespace jsv_test
