// What the password routines of this library share: telling the stored forms apart, the
// context text, the last error and the wiping of result buffers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

namespace encry {

// The characters that mark a clear password ("*secret" is the password "secret").
constexpr char CLEAR_MARKERS[] = "*#!-=";
// Most characters a marked or clear password may have (its buffer holds 100 bytes).
constexpr size_t MAX_CLEAR = 99;
// Most characters of a joined context text.
constexpr size_t MAX_CONTEXT = 255;
// Most context parts a caller may give.
constexpr int MAX_PARTS = 10;

constexpr char ERROR_LENGTH[] = "Error incorrect password length";
constexpr char ERROR_PART_MISSING[] = "Error invalid password 2";
constexpr char ERROR_PART_DIFFERS[] = "Error invalid password 3";
constexpr char ERROR_TOO_LONG[] = "Error password too long";
constexpr char ERROR_CHARACTER[] = "Error invalid character in password";

bool is_clear_marker(char c);
// True for a non-empty text made only of "0123456789ABCDEF".
bool is_upper_hex(const char* text);
// Writes length bytes as upper-case hex digits ("%.2X" each) and a terminator into out.
void write_upper_hex(const unsigned char* bytes, size_t length, char* out);
// Value of an upper-case hex digit pair.
unsigned char hex_byte(const char* two_digits);

// Records the outcome of the current call: an error text, or null for success.
void set_error(const char* text);

// The context parts of a call: up to ten texts of the argument list, up to its null.
std::vector<const char*> collect_parts(va_list parts);
// The parts joined with TABs, empty ones passed over; without any, the settings block's
// login id, a TAB and its server id. Cut at MAX_CONTEXT characters.
std::string context_text(const std::vector<const char*>& parts);
// The settings block's login id and server id as two context parts, so that an empty one is
// passed over as any given part is (a login left empty for Windows authentication).
std::vector<const char*> settings_parts();

// A marked or clear text as a password in buffer (size bytes): without its marker, refused
// (null, ERROR_TOO_LONG) when it does not fit. With none_is_null, "NONE" gives null.
const char* clear_text_result(const char* text, char* buffer, size_t size, bool none_is_null);

// The clear password of a value that is not in the legacy form (unscramble_password).
const char* unscramble_with(const char* stored, const std::vector<const char*>& parts);

// Wipe the result buffers of each unit.
void wipe_scramble_buffers();
void wipe_legacy_buffers();
void wipe_decrypt_buffer();

}  // namespace encry
