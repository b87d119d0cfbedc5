// Telling stored password forms apart, the context text and the last error.
#include "forms.h"

#include <cstring>

#include "jcore.h"
#include "jmbencry.h"
#include "jmbutil.h"

namespace encry {

namespace {
// Only the pointer is kept, so a text given to set_error must stay valid afterwards, as the ERROR_
// constants do.
const char* last_error = nullptr;

bool set(const char* text) { return text != nullptr && text[0] != '\0'; }
}  // namespace

// strchr also finds the terminator, so without the first test an empty text would count as marked
// and clear_text_result would step past its end.
bool is_clear_marker(char c) { return c != '\0' && strchr(CLEAR_MARKERS, c) != nullptr; }

bool is_upper_hex(const char* text) {
  if (text == nullptr || text[0] == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F'))) return false;
  return true;
}

// out needs 2 * length + 1 bytes; the byte 0xA7 becomes "A7".
void write_upper_hex(const unsigned char* bytes, size_t length, char* out) {
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  out[2 * length] = '\0';
}

// Checks nothing itself: is_upper_hex must have accepted the text first. "A7" gives 10 * 16 + 7 =
// 167.
unsigned char hex_byte(const char* two_digits) {
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  return static_cast<unsigned char>(value(two_digits[0]) * 16 + value(two_digits[1]));
}

void set_error(const char* text) { last_error = text; }

// A list of fewer than MAX_PARTS texts must end with a null, or va_arg reads past the arguments.
std::vector<const char*> collect_parts(va_list parts) {
  std::vector<const char*> list;
  for (int i = 0; i < MAX_PARTS; ++i) {
    const char* part = va_arg(parts, const char*);
    if (part == nullptr) break;
    list.push_back(part);
  }
  return list;
}

std::string context_text(const std::vector<const char*>& parts) {
  std::string text;
  bool any = false;
  for (const char* part : parts) {
    if (!set(part)) continue;
    if (any) text += '\t';
    text += part;
    any = true;
  }
  // Here the TAB stays even when the login is empty: server id "srv" gives "\tsrv", while the same
  // values passed in through settings_parts give "srv".
  if (!any) {
    if (!set(env_vars.logon) || !set(env_vars.serverid)) load_env_vars(&env_vars);
    text = set(env_vars.logon) ? env_vars.logon : "";
    text += '\t';
    if (set(env_vars.serverid)) text += env_vars.serverid;
  }
  if (text.size() > MAX_CONTEXT) text.resize(MAX_CONTEXT);
  return text;
}

std::vector<const char*> settings_parts() {
  if (!set(env_vars.logon) || !set(env_vars.serverid)) load_env_vars(&env_vars);
  return {env_vars.logon != nullptr ? env_vars.logon : "",
          env_vars.serverid != nullptr ? env_vars.serverid : ""};
}

// Takes off one marker at most, so "**a" gives "*a". text must not be null or lie inside buffer,
// which is wiped before the copy.
const char* clear_text_result(const char* text, char* buffer, size_t size, bool none_is_null) {
  if (is_clear_marker(text[0])) ++text;
  size_t length = strlen(text);
  CPH_Wipe(buffer, size);
  // Cutting would hand out a different password than the one stored.
  if (length >= size) {
    set_error(ERROR_TOO_LONG);
    return nullptr;
  }
  memcpy(buffer, text, length + 1);
  set_error(nullptr);
  // Compared after the marker is gone, so "*NONE" gives null too; the error, already cleared,
  // tells this from a refusal.
  if (none_is_null && strcmp(buffer, "NONE") == 0) return nullptr;
  return buffer;
}

}  // namespace encry

const char* password_error() { return encry::last_error; }

// Results handed out earlier point into these buffers, so they must be used or copied before this
// call. The allocated text of encrypt_password is not covered.
void clear_password_buffers() {
  encry::wipe_scramble_buffers();
  encry::wipe_legacy_buffers();
  encry::wipe_decrypt_buffer();
}

std::string encry::detail::context_text(const std::vector<const char*>& parts) {
  return encry::context_text(parts);
}
