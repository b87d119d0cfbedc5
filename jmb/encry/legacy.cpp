// The legacy scrambled form (64 hex digits, read only): 32 bytes put through a transform
// keyed by a working key that is derived from the key word, the password ending at a TAB.
#include <cstdint>
#include <cstring>
#include <string>

#include "forms.h"
#include "jcore.h"
#include "jmbencry.h"
#include "jut.h"

namespace encry {

namespace {

// The key word is a setting; its default is the word that every earlier program used.
constexpr char KEYWORD_SETTING[] = "COLL_LEGACY_KEYWORD";
constexpr char DEFAULT_KEYWORD[] = "qzmvtk";

constexpr int LEGACY_DIGITS = 64;
constexpr long SEED_THRESHOLD = 2718281;
constexpr long SEED_DIVISOR = 317;
constexpr int RUNNING_MODULUS = 241;

char legacy_buffer[65];

// Undoes itself on texts without NUL bytes. Only the key's first character is mixed into the
// bytes; the whole key only sets the starting number. The '%' is C's: negative remainders
// stay negative, which the stored values depend on.
void legacy_transform(uint8_t* bytes, int length, const std::string& key) {
  long seed = -1;
  if (key.size() >= 4) {
    long sum = 0;
    for (size_t i = 1; i <= key.size(); ++i)
      sum += static_cast<unsigned char>(key[i - 1]) + static_cast<long>(i) - 1;
    seed = 1 + sum;
    if (seed <= SEED_THRESHOLD) {
      do seed *= 2;
      while (seed < SEED_THRESHOLD);
    }
  }
  int running = static_cast<int>((seed / SEED_DIVISOR - 1) % RUNNING_MODULUS + 1);
  uint8_t first = key.empty() ? 0 : static_cast<uint8_t>(key[0]);
  for (int i = 0; i < length; ++i) {
    running = (running + i - length - 1) % RUNNING_MODULUS + 1;
    uint8_t combined = static_cast<uint8_t>(bytes[i] ^ first ^ static_cast<uint8_t>(running));
    if (combined != 0) bytes[i] = combined;
  }
}

std::string key_word() {
  std::optional<std::string> word = jut::get_env(KEYWORD_SETTING);
  return word && !word->empty() ? *word : DEFAULT_KEYWORD;
}

// The key word put through the transform with itself, as upper-case hex.
std::string working_key() {
  std::string word = key_word();
  std::string bytes = word;
  legacy_transform(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), word);
  std::string key(2 * bytes.size(), '\0');
  write_upper_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key.data());
  CPH_Wipe(word.data(), word.size());
  CPH_Wipe(bytes.data(), bytes.size());
  return key;
}

}  // namespace

void wipe_legacy_buffers() { CPH_Wipe(legacy_buffer, sizeof legacy_buffer); }

}  // namespace encry

const char* unscramble_password64(const char* stored) {
  using namespace encry;
  set_error(nullptr);
  if (stored == nullptr || stored[0] == '\0') return nullptr;
  CPH_Wipe(legacy_buffer, sizeof legacy_buffer);
  if (!is_upper_hex(stored))
    return clear_text_result(stored, legacy_buffer, sizeof legacy_buffer, true);
  size_t digits = strlen(stored);
  if (digits % 2 != 0 || digits > LEGACY_DIGITS) {
    set_error(ERROR_LENGTH);
    return nullptr;
  }
  int length = static_cast<int>(digits / 2);
  uint8_t bytes[LEGACY_DIGITS / 2 + 1] = {};
  for (int i = 0; i < length; ++i) bytes[i] = hex_byte(stored + 2 * i);
  std::string key = working_key();
  legacy_transform(bytes, length, key);
  CPH_Wipe(key.data(), key.size());
  size_t end = strcspn(reinterpret_cast<char*>(bytes), "\t");
  memcpy(legacy_buffer, bytes, end);
  legacy_buffer[end] = '\0';
  CPH_Wipe(bytes, sizeof bytes);
  if (strcmp(legacy_buffer, "NONE") == 0) return nullptr;
  return legacy_buffer;
}

const char* unscramble_any_password(const char* stored) {
  if (stored != nullptr && strlen(stored) == 64) return unscramble_password64(stored);
  return encry::unscramble_with(stored, encry::settings_parts());
}

std::string encry::detail::scramble_password64(const std::string& password,
                                               const std::string& filler) {
  std::string text = password + '\t' + filler;
  text.resize(LEGACY_DIGITS / 2, 'x');
  std::string key = working_key();
  legacy_transform(reinterpret_cast<uint8_t*>(text.data()), static_cast<int>(text.size()), key);
  std::string out(2 * text.size(), '\0');
  write_upper_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}
