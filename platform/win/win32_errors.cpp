// Last error, error descriptions as data, and the computer name.
#include "win32_errors.h"

#include <strings.h>
#include <unistd.h>

#include "jut.h"
#include "services.h"

namespace {

thread_local DWORD last_error = 0;

struct ErrorText {
  DWORD code;
  const char* text;
};

// The numbers the stand-ins give, with the descriptions the system has for them.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {30, "The system cannot read from the specified device."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_BAD_NETPATH, "The network path was not found."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {299, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {win::ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned a service-specific error code."},
    {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
};

}  // namespace

DWORD GetLastError() { return last_error; }
void SetLastError(DWORD code) { last_error = code; }

namespace win {

const char* error_text(DWORD code) {
  for (const auto& e : kErrorTexts)
    if (e.code == code) return e.text;
  return "";
}

std::string computer_name() {
  if (auto name = jut::get_env("COMPUTERNAME"); name && !name->empty()) return *name;
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string host = buf;
  return host.substr(0, host.find('.'));
}

bool is_local_machine(std::string_view name) {
  while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
  if (name.empty()) return true;
  std::string host = computer_name();
  return host.size() == name.size() && strncasecmp(host.data(), name.data(), name.size()) == 0;
}

}  // namespace win
