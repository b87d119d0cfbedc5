// Encrypted password values: clear passwords encrypted under the key "default" by the base
// library's cipher functions, and stored values turned back into clear passwords.
#include <cstring>

#include "forms.h"
#include "jcore.h"
#include "jmbencry.h"
#include "jmbutil.h"

namespace encry {

namespace {

constexpr size_t MARKER_LENGTH = sizeof ENCRYPTED_PASSWORD_MARKER - 1;
static_assert(MARKER_LENGTH == CPH_MARKER_LENGTH);

char decrypted_buffer[MAX_DECRYPTED_PASSWORD + 1];

const char* refuse_long(size_t length) {
  write_log('e', "Decrypt0101", "Password value of %zu characters refused, at most %zu fit\n",
            length, sizeof decrypted_buffer - 1);
  return nullptr;
}

}  // namespace

void wipe_decrypt_buffer() { CPH_Wipe(decrypted_buffer, sizeof decrypted_buffer); }

}  // namespace encry

char* encrypt_password(const char* clear) {
  if (clear == nullptr || clear[0] == '\0') return nullptr;
  // A value whose password could never be read back would fail every log-on later, far from
  // here: refuse it now.
  size_t length = strlen(clear);
  if (length > MAX_DECRYPTED_PASSWORD) {
    write_log('e', "Encrypt0101", "Password of %zu characters refused, at most %zu can be read back\n",
              length, MAX_DECRYPTED_PASSWORD);
    return nullptr;
  }
  char* out = nullptr;
  int out_length = 0;
  int result = CPH_Encrypt(clear, static_cast<int>(length), &out, &out_length,
                           PASSWORD_KEY_LABEL, PASSWORD_KEY_LABEL);
  if (result != 0) {
    write_log('t', "Encrypt0100", "CPH_Encrypt failed with error [%d]\n", result);
    return nullptr;
  }
  return out;
}

const char* decrypt_password(const char* stored) {
  using encry::decrypted_buffer;
  if (stored == nullptr || stored[0] == '\0') return nullptr;
  encry::wipe_decrypt_buffer();
  size_t length = strlen(stored);
  if (length <= encry::MARKER_LENGTH || strstr(stored, ENCRYPTED_PASSWORD_MARKER) == nullptr) {
    // A plain value, or the marker alone, is the password as it stands.
    if (length >= sizeof decrypted_buffer) return encry::refuse_long(length);
    memcpy(decrypted_buffer, stored, length + 1);
    return decrypted_buffer;
  }
  char* clear = nullptr;
  int clear_length = 0;
  int result = CPH_Decrypt(stored, static_cast<int>(length), &clear, &clear_length);
  if (result != 0) {
    write_log('t', "Decrypt0100", "CPH_Decrypt failed with error [%d]\n", result);
    return nullptr;
  }
  // A cut password would fail to log on with no hint why; refuse it instead.
  if (static_cast<size_t>(clear_length) >= sizeof decrypted_buffer) {
    CPH_Free(clear);
    return encry::refuse_long(static_cast<size_t>(clear_length));
  }
  memcpy(decrypted_buffer, clear, static_cast<size_t>(clear_length));
  decrypted_buffer[clear_length] = '\0';
  CPH_Free(clear);
  return decrypted_buffer;
}
