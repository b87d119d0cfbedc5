// Stored passwords: the family's scrambled forms (current and legacy) and values encrypted by
// the base library's cipher functions, marked "{AES256:keyfile:a}".
//
// Every routine returns a buffer of its own that stays valid until its next call; none is
// reentrant. Call clear_password_buffers() once a password is no longer needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jcore.h"

// Marker of an encrypted value; a value that holds it and is longer is decrypted.
constexpr const char ENCRYPTED_PASSWORD_MARKER[] = "{AES256:keyfile:a}";
// Longest password that decrypt_password hands out.
constexpr size_t MAX_DECRYPTED_PASSWORD = 149;
// Key store and key label of encrypted passwords; installation creates its key file.
constexpr const char PASSWORD_KEY_LABEL[] = "default";
// Longest encrypted value of such a password (262 characters): a field that stores passwords
// in any form needs this many characters and its terminator.
constexpr size_t MAX_ENCRYPTED_PASSWORD =
    CPH_EncryptedLength(sizeof PASSWORD_KEY_LABEL - 1, MAX_DECRYPTED_PASSWORD);

// The current scrambled form (88 upper-case hex digits) of password, bound to the context
// parts that follow it (up to ten texts, ended by a null; empty texts are passed over; none:
// the settings block's login id and server id). A password that begins with one of "*#!-="
// comes back without that character, unscrambled. Null for a null or empty password, and on
// failure (password_error() then tells why: a password of 50 characters or more, or one with
// a TAB or a character other than printable ASCII, BEL, LF, VT, FF and CR).
const char* scramble_password(const char* password, ...);

// The clear password of a stored value: the scrambled form unscrambled with the given context
// parts (as for scramble_password), any other value as it is without a leading "*#!-=".
// Null for a null or empty value and for "NONE" (password_error() is then null), and when a
// scrambled value does not unscramble: password_error() then gives "Error incorrect password
// length", "Error invalid password 2" or "Error invalid password 3".
const char* unscramble_password(const char* stored, ...);

// The clear password of a value in the legacy 64-digit form; other values as above.
const char* unscramble_password64(const char* stored);

// A value of exactly 64 characters by unscramble_password64, any other by unscramble_password
// with the settings block's login id and server id.
const char* unscramble_any_password(const char* stored);

// The error text of the last failed scramble or unscramble in this program, null when the last
// call succeeded or gave no password by design. Callers print it; it is never a password.
const char* password_error();

// A clear password encrypted under the key "default": an allocated text that begins with the
// marker (the caller owns it; release it with CPH_Free). Null for a null or empty text, for a
// password of 150 characters or more ("Encrypt0101" at level e), and when the cipher fails
// ("Encrypt0100" at level t).
char* encrypt_password(const char* clear);

// The clear password of any stored value: a value that holds the marker anywhere and is
// longer than it is decrypted (a failure logs "Decrypt0100" at level t and gives null, never
// the encrypted text); any other value comes back unchanged. Null for a null or empty value
// and for a password of 150 characters or more (logged as "Decrypt0101"). The result is one
// buffer per program, overwritten by the next call.
const char* decrypt_password(const char* stored);

// Wipes every result buffer of these routines.
void clear_password_buffers();

// Seams for tests.
namespace encry::detail {
// Makes the filler of following scrambles repeatable.
void seed_filler(uint64_t seed);
// The context text that the given parts (an empty list: the settings block's) give.
std::string context_text(const std::vector<const char*>& parts);
// The legacy 64-digit form of a password of at most 31 characters, padded with the
// given filler; used to make fixtures of that read-only form.
std::string scramble_password64(const std::string& password, const std::string& filler);
}  // namespace encry::detail
