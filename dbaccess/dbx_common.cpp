// Shared helpers of the ODBC access layer: settings, UTF-16 at the driver border, wiping.
#include <cstring>

#include "dbx_internal.h"
#include "jmbutf8.h"
#include "jsvutil.h"
#include "jut.h"

static_assert(sizeof(SQLWCHAR) == 2, "the driver border expects two-byte SQLWCHAR");

void dbx_login_set(char* field, size_t size, const char* text) {
  if (field == nullptr || size == 0) return;
  size_t n = text == nullptr ? 0 : strnlen(text, size - 1);
  if (n > 0) memcpy(field, text, n);
  field[n] = '\0';
}

namespace dbaccess {

std::string setting(const char* name) { return jut::get_env(name).value_or(""); }

bool setting_is_set(const char* name) { return jut::get_env(name).has_value(); }

std::vector<SQLWCHAR> to_wide(std::string_view text) {
  // One UTF-16 unit at most for each UTF-8 byte, and the terminator.
  std::vector<SQLWCHAR> out(text.size() + 1, 0);
  if (text.empty()) return out;
  int n = utf8_to_utf16(reinterpret_cast<char*>(out.data()), static_cast<int>(text.size() * 2),
                        text.data(), static_cast<int>(text.size()), LCL2_OPT_SUBSTITUTE);
  out.resize(static_cast<size_t>(n / 2) + 1);
  out.back() = 0;
  return out;
}

std::string from_wide(const SQLWCHAR* text, size_t units) {
  if (text == nullptr || units == 0) return "";
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), units));
}

size_t wide_length(const SQLWCHAR* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n] != 0) ++n;
  return n;
}

void wipe(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size-- > 0) *p++ = 0;
}

void wipe(std::string& text) {
  wipe(text.data(), text.size());
  text.clear();
}

void wipe(std::vector<SQLWCHAR>& text) {
  wipe(text.data(), text.size() * sizeof(SQLWCHAR));
  text.clear();
}

bool any_diag(SQLSMALLINT handle_type, SQLHANDLE handle,
              const std::function<bool(const std::string& state, long native)>& match) {
  if (handle == nullptr) return false;
  for (SQLSMALLINT rec = 1;; ++rec) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[8];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, rec, state, &native, message,
                                  static_cast<SQLSMALLINT>(sizeof message / sizeof message[0]),
                                  &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return false;
    if (match(from_wide(state, wide_length(state, 5)), native)) return true;
  }
}

bool link_failure(SQLSMALLINT handle_type, SQLHANDLE handle) {
  return any_diag(handle_type, handle,
                  [](const std::string& state, long) { return state == "08S01"; });
}

std::vector<int> message_classes(SQLSMALLINT handle_type, SQLHANDLE handle) {
  // The class of a server's message decides, not its SQLSTATE: a driver maps some messages of
  // class 10 to other states by their number (DBCC's "No active open transactions." comes as
  // 25000).
  constexpr SQLSMALLINT kServerClass = -1151;  // the drivers' field for SQL Server's class
  std::vector<int> classes;
  if (handle == nullptr) return classes;
  for (SQLSMALLINT rec = 1;; ++rec) {
    SQLINTEGER severity = 0;
    SQLRETURN rc =
        SQLGetDiagField(handle_type, handle, rec, kServerClass, &severity, SQL_IS_INTEGER, nullptr);
    // A driver without the field (FreeTDS) gives no class.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    classes.push_back(static_cast<int>(severity));
  }
  return classes;
}

}  // namespace dbaccess
