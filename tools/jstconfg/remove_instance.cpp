// Removing an instance: its registry key with everything below it, then its collector and
// agent services, whose number the key's environment holds.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "instance_types.h"
#include "jmbdisc.h"
#include "jstconfg.h"
#include "regscan.h"
#include "win32_errors.h"

namespace jstconfg {

namespace {

constexpr int kMaxServiceNumber = 49;

// The instance's service number from its environment; none when the key holds no usable one.
std::optional<int> service_number(HKEY environment) {
  char text[room_for(255)] = {};
  DWORD size = sizeof text - 1;
  if (RegQueryValueExA(environment, "COLL_SERVICENUMBER", nullptr, nullptr,
                       reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS)
    return std::nullopt;
  int number = decimal_value(std::string(text, strnlen(text, size)).c_str());
  if (number < 0 || number > kMaxServiceNumber) return std::nullopt;
  return number;
}

}  // namespace

Exit remove_instance(const std::string& product, const std::string& instance) {
  const DbTypeFiles* files = type_files(type_of_service_prefix(product));
  const std::string key = files->key_root + instance;
  RegKey probe;
  LONG rc = probe.Open(HKEY_LOCAL_MACHINE, key, KEY_READ);
  if (rc == ERROR_FILE_NOT_FOUND) {
    printf("Instance %s of %s is not configured: nothing to remove\n", instance.c_str(),
           product.c_str());
    return kDone;
  }
  if (rc != ERROR_SUCCESS) {
    complain("reading %s failed: MS err(%ld):%s", key.c_str(), static_cast<long>(rc),
             win::error_text(static_cast<DWORD>(rc)));
    return kStoreFailed;
  }
  probe.Close();
  std::optional<int> number;
  RegKey environment;
  if (environment.Open(HKEY_LOCAL_MACHINE, key + "\\Environment", KEY_QUERY_VALUE) == ERROR_SUCCESS)
    number = service_number(environment.get());
  environment.Close();

  Exit result = kDone;
  if (!remove_instance_key(key.c_str())) result = kStoreFailed;
  if (!number) {
    complain("%s holds no COLL_SERVICENUMBER of 0 to %d: its services are left", key.c_str(),
             kMaxServiceNumber);
  } else if (!delete_agent_services(files->service_prefix, *number)) {
    result = kStoreFailed;
  }
  return result;
}

}  // namespace jstconfg
