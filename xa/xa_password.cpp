// Conversion of stored passwords into the encrypted form.
#include "xa_password.h"

#include <cstring>

#include "jcore.h"
#include "jmbencry.h"
#include "jut.h"
#include "xa.h"
#include "xa_report.h"

namespace xa {

namespace {

// The clear text of a stored value that is not encrypted; false with the reason when a
// scrambled value does not unscramble. No password ("NONE", empty) gives an empty text.
bool clear_text_of(const std::string& stored, const std::string& login,
                   const std::string& instance, std::string* clear, std::string* why) {
  const char* text = stored.size() == 64
                         ? unscramble_any_password(stored.c_str())
                         : unscramble_password(stored.c_str(), login.c_str(), instance.c_str(),
                                               static_cast<const char*>(nullptr));
  if (!text) {
    const char* error = password_error();
    if (error) {
      *why = error;
      return false;
    }
    clear->clear();
    return true;
  }
  clear->assign(text);
  return true;
}

}  // namespace

bool convertFromJMBPassword(JCF::String& password, const std::string& login,
                            const std::string& instance, std::string* why) {
  XA_FUNCTION("convertFromJMBPassword");
  std::string stored = text_of(password);
  if (stored.find(ENCRYPTED_PASSWORD_MARKER) != std::string::npos) return true;
  std::string clear;
  bool ok = clear_text_of(stored, login, instance, &clear, why);
  clear_password_buffers();
  if (!ok) return false;
  if (clear.empty()) return true;  // no password to protect
  char* encrypted = nullptr;
  int length = 0;
  int rc = CPH_Encrypt(clear.data(), static_cast<int>(clear.size()), &encrypted, &length,
                       PASSWORD_KEY_LABEL, PASSWORD_KEY_LABEL);
  CPH_Wipe(clear.data(), clear.size());
  if (rc != 0 || !encrypted) {
    *why = CPH_ErrorText(rc);
    CPH_Free(encrypted);
    return false;
  }
  password.assign(encrypted, static_cast<size_t>(length));
  CPH_Free(encrypted);
  return true;
}

std::string default_password() {
  return jut::get_env("JSV_DEFAULT_PASSWORD").value_or("vexilmur");
}

}  // namespace xa
