// The computer's name from the environment or the kernel's host name.
#include "computer_name.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "jut.h"

LONG GetComputerNameA(char* buffer, DWORD* size) {
  if (!size || (!buffer && *size > 0)) return ERROR_INVALID_PARAMETER;
  std::string name = jut::get_env("COMPUTERNAME").value_or("");
  if (name.empty()) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return errno;
    name.assign(host, strcspn(host, "."));
  }
  if (name.size() + 1 > *size) {
    *size = static_cast<DWORD>(name.size() + 1);
    return ERROR_BUFFER_OVERFLOW;
  }
  memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}
