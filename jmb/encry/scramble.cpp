// The family's scrambled password form: password, context text and filler laid out in 50
// characters, packed 7 bits per character into 44 bytes, put through a stream step keyed by
// the context text and written as 88 upper-case hex digits.
//
// The alphabet, the filler table and the constants below are part of the stored format:
// every program that reads or writes a scrambled value must use exactly these.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>

#include "forms.h"
#include "jcore.h"
#include "jmbencry.h"

namespace encry {

namespace {

// Index 1 to 101 is the position in this text plus one; 0 stands for NUL and for every
// character outside it.
constexpr char ALPHABET[] =
    "c`X&D=uap:C<!^A1QJNE\?\\l\aM|g %\"4{OR"
    "]V[6_\n0B}d@r,P\rSk\fL\vj8W3Zh2IUqeYHt"
    "9;yovm-~(7Tb\tixn./#zs'fF*w5>$)KG+";
constexpr int ALPHABET_SIZE = 101;
static_assert(sizeof ALPHABET - 1 == ALPHABET_SIZE);

// Entries 1 to 254 (entry n is FILLER[n - 1]).
constexpr char FILLER[] =
    "8O72eFlmxUUj6z4imguw3Prsh2UVfYDXff@b9dYZU29qj.gY6E+C1NOB+IRst@tTI!5oo+wGX3yVcNeRv2Ln"
    "BtJLSIQjWh0sFW5gIaM0u9r9aBGInaumR26jKj65QucNrIa1PajMjI+shuglbHPfpsIBy9gcR7euAWHIBHjZ"
    "CkCZkCet6.lAOQ6t9LOJ8wSfY7Hw-XYrUO+xU4yDv5h9JGNGVe@EWC2!7zLD52ZokKPnmyVjl-dAceIFZ-Jvx5";
constexpr int FILLER_SIZE = 254;
static_assert(sizeof FILLER - 1 == FILLER_SIZE);

constexpr int LAYOUT_SIZE = 50;  // characters laid out
constexpr int INDEX_COUNT = 56;  // 7 groups of 8 indexes
constexpr int PACKED_SIZE = 49;  // 7 groups of 7 bytes
constexpr int STORED_SIZE = 44;  // bytes kept: 350 bits of indexes and 2 zero bits
constexpr int SCRAMBLED_DIGITS = 2 * STORED_SIZE;
constexpr size_t MAX_PASSWORD = LAYOUT_SIZE - 1;  // leaves room for the TAB behind it

// Stream step: running = (scrambled * MULTIPLIER / DIVISOR + running) % MODULUS + 1.
constexpr unsigned STREAM_MULTIPLIER = 37;
constexpr unsigned STREAM_DIVISOR = 5;
constexpr unsigned STREAM_MODULUS = 251;
// Start byte of a context text, in 32-bit unsigned arithmetic.
constexpr uint32_t START_LIMIT = 0x009E3779;  // times the largest factor (355) stays in 32 bits
constexpr uint32_t START_MIN_FACTOR = 3;
constexpr uint32_t START_FILL_FACTOR = 7;
constexpr uint32_t START_MULTIPLE = 13;
constexpr uint32_t START_MASK = 0x21;

constexpr std::array<uint8_t, 256> make_index_table() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < ALPHABET_SIZE; ++i)
    table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<uint8_t>(i + 1);
  return table;
}
constexpr std::array<uint8_t, 256> INDEX_OF = make_index_table();
static_assert(INDEX_OF['\t'] != 0 && INDEX_OF['~'] != 0 && INDEX_OF[' '] != 0 && INDEX_OF[0] == 0);

char character_of(unsigned index) {
  return index >= 1 && index <= ALPHABET_SIZE ? ALPHABET[index - 1] : '\0';
}

// The filler comes from a generator of its own: reseeding the C library's generator would
// disturb every other user of it in the program.
struct FillerSource {
  std::mutex lock;
  std::mt19937 generator{std::random_device{}()};
};
FillerSource& filler_source() {
  static FillerSource source;
  return source;
}

uint32_t start_byte(const std::string& context) {
  uint32_t product = 1;
  for (size_t p = 0; p < context.size() && product < START_LIMIT; ++p) {
    uint32_t factor = static_cast<uint32_t>(p) + INDEX_OF[static_cast<unsigned char>(context[p])];
    product *= factor < START_MIN_FACTOR ? START_MIN_FACTOR : factor;
  }
  if (product < START_LIMIT) {
    do product *= START_FILL_FACTOR;
    while (product < START_LIMIT);
  }
  uint32_t multiple = START_MULTIPLE * product;  // wraps modulo 2^32 by design
  return ((multiple - 1) % STREAM_MODULUS + 1) | START_MASK;
}

void stream_step(uint8_t* bytes, int count, const std::string& context, bool encrypting) {
  unsigned running = start_byte(context);
  size_t key = 0;
  for (int i = 0; i < count; ++i) {
    uint8_t in = bytes[i];
    uint8_t key_char = context.empty() ? 0 : static_cast<uint8_t>(context[key]);
    uint8_t out = static_cast<uint8_t>(in ^ key_char ^ running);
    unsigned scrambled = encrypting ? out : in;
    running = (scrambled * STREAM_MULTIPLIER / STREAM_DIVISOR + running) % STREAM_MODULUS + 1;
    bytes[i] = out;
    if (!context.empty()) key = (key + 1) % context.size();
  }
}

// 8 indexes of 7 bits, most significant bit first, fill 7 bytes.
void pack(const uint8_t* indexes, uint8_t* bytes) {
  memset(bytes, 0, PACKED_SIZE);
  for (int k = 0; k < INDEX_COUNT; ++k)
    for (int b = 6; b >= 0; --b)
      if (indexes[k] >> b & 1) {
        int bit = k * 7 + (6 - b);
        bytes[bit / 8] |= static_cast<uint8_t>(0x80 >> bit % 8);
      }
}

void unpack(const uint8_t* bytes, uint8_t* indexes) {
  memset(indexes, 0, INDEX_COUNT);
  for (int k = 0; k < INDEX_COUNT; ++k)
    for (int b = 6; b >= 0; --b) {
      int bit = k * 7 + (6 - b);
      if (bytes[bit / 8] & (0x80 >> bit % 8)) indexes[k] |= static_cast<uint8_t>(1 << b);
    }
}

char scrambled_buffer[102];
char unscrambled_buffer[102];
char clear_buffer[MAX_CLEAR + 1];

// Fills buffer with the 88 hex digits of password under context.
void scramble_core(const char* password, size_t length, const std::string& context, char* buffer) {
  char layout[LAYOUT_SIZE];
  int pos = LAYOUT_SIZE - 1;
  for (size_t i = 0; i < length; ++i) layout[pos--] = password[i];
  layout[pos--] = '\t';
  for (size_t j = 0; j < context.size() && pos >= 0; ++j) layout[pos--] = context[j];
  if (pos >= 0) {
    layout[pos--] = '\t';
    FillerSource& source = filler_source();
    std::lock_guard<std::mutex> hold(source.lock);
    while (pos >= 0) layout[pos--] = FILLER[source.generator() % FILLER_SIZE];
  }
  uint8_t indexes[INDEX_COUNT] = {};
  for (int k = 0; k < LAYOUT_SIZE; ++k)
    indexes[k] = INDEX_OF[static_cast<unsigned char>(layout[k])];
  uint8_t bytes[PACKED_SIZE];
  pack(indexes, bytes);
  stream_step(bytes, STORED_SIZE, context, true);
  write_upper_hex(bytes, STORED_SIZE, buffer);
  CPH_Wipe(layout, sizeof layout);
  CPH_Wipe(indexes, sizeof indexes);
  CPH_Wipe(bytes, sizeof bytes);
}

// The password of an 88-digit value under context into buffer, or an error text.
const char* unscramble_core(const char* stored, const std::string& context, char* buffer) {
  uint8_t bytes[PACKED_SIZE] = {};
  for (int i = 0; i < STORED_SIZE; ++i) bytes[i] = hex_byte(stored + 2 * i);
  stream_step(bytes, STORED_SIZE, context, false);
  uint8_t indexes[INDEX_COUNT];
  unpack(bytes, indexes);
  char text[LAYOUT_SIZE + 1];
  for (int k = 0; k < LAYOUT_SIZE; ++k) {
    char c = character_of(indexes[LAYOUT_SIZE - 1 - k]);
    text[k] = c == '\t' ? '\0' : c;
  }
  text[LAYOUT_SIZE] = '\0';
  CPH_Wipe(bytes, sizeof bytes);
  CPH_Wipe(indexes, sizeof indexes);

  // The stored context parts follow the password; the filler behind them is never looked at.
  std::vector<std::string> expected;
  for (size_t start = 0;;) {
    size_t tab = context.find('\t', start);
    expected.push_back(context.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  const char* error = nullptr;
  size_t pos = strlen(text) + 1;
  for (size_t e = 0; pos < LAYOUT_SIZE && text[pos] != '\0';) {
    size_t stored_length = strlen(text + pos);
    if (e >= expected.size() || expected[e].empty()) {
      error = ERROR_PART_MISSING;
      break;
    }
    size_t shorter = std::min(stored_length, expected[e].size());
    if (memcmp(text + pos, expected[e].data(), shorter) != 0) {
      error = ERROR_PART_DIFFERS;
      break;
    }
    pos += stored_length + 1;
    if (++e == expected.size()) break;
  }
  if (error == nullptr) memcpy(buffer, text, strlen(text) + 1);
  CPH_Wipe(text, sizeof text);
  return error;
}

}  // namespace

void wipe_scramble_buffers() {
  CPH_Wipe(scrambled_buffer, sizeof scrambled_buffer);
  CPH_Wipe(unscrambled_buffer, sizeof unscrambled_buffer);
  CPH_Wipe(clear_buffer, sizeof clear_buffer);
}

// Reads a value that is not in the legacy form; shared by the public entry points.
const char* unscramble_with(const char* stored, const std::vector<const char*>& parts) {
  set_error(nullptr);
  if (stored == nullptr || stored[0] == '\0') return nullptr;
  if (!is_upper_hex(stored))
    return clear_text_result(stored, clear_buffer, sizeof clear_buffer, true);
  if (strlen(stored) != SCRAMBLED_DIGITS) {
    set_error(ERROR_LENGTH);
    return nullptr;
  }
  CPH_Wipe(unscrambled_buffer, sizeof unscrambled_buffer);
  const char* error = unscramble_core(stored, context_text(parts), unscrambled_buffer);
  if (error != nullptr) {
    set_error(error);
    return nullptr;
  }
  if (strcmp(unscrambled_buffer, "NONE") == 0) return nullptr;
  return unscrambled_buffer;
}

}  // namespace encry

const char* scramble_password(const char* password, ...) {
  using namespace encry;
  set_error(nullptr);
  if (password == nullptr || password[0] == '\0') return nullptr;
  if (is_clear_marker(password[0]))
    return clear_text_result(password, scrambled_buffer, MAX_CLEAR + 1, false);
  size_t length = strlen(password);
  // A longer password would push its separator, or itself, out of the 50-character layout.
  if (length > MAX_PASSWORD) {
    set_error(ERROR_TOO_LONG);
    return nullptr;
  }
  // A TAB or a character outside the alphabet would unscramble as a cut password.
  for (size_t i = 0; i < length; ++i)
    if (password[i] == '\t' || INDEX_OF[static_cast<unsigned char>(password[i])] == 0) {
      set_error(ERROR_CHARACTER);
      return nullptr;
    }
  va_list args;
  va_start(args, password);
  std::vector<const char*> parts = collect_parts(args);
  va_end(args);
  CPH_Wipe(scrambled_buffer, sizeof scrambled_buffer);
  scramble_core(password, length, context_text(parts), scrambled_buffer);
  return scrambled_buffer;
}

const char* unscramble_password(const char* stored, ...) {
  va_list args;
  va_start(args, stored);
  std::vector<const char*> parts = encry::collect_parts(args);
  va_end(args);
  return encry::unscramble_with(stored, parts);
}

void encry::detail::seed_filler(uint64_t seed) {
  FillerSource& source = filler_source();
  std::lock_guard<std::mutex> hold(source.lock);
  source.generator.seed(static_cast<std::mt19937::result_type>(seed));
}
