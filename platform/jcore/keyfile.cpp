// Key files: one line "JMBKEY1 <label> <64 lower-case hex digits>", mode 0600, created once
// by the operator and never replaced by the library.
#include "keyfile.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "jcore.h"
#include "jut.h"
#include "jutfile.h"

namespace jcore {

namespace {

constexpr char FILE_TAG[] = "JMBKEY1";
constexpr size_t MAX_LABEL = 64;
// Largest well-formed file: tag, blank, label, blank, 64 digits, line end.
constexpr size_t MAX_FILE = sizeof(FILE_TAG) + MAX_LABEL + 2 * KEY_BYTES + 8;

std::string key_file_path(const std::string& dir, const char* key_store) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + key_store + ".key";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a key file's text into key; the label must equal expected_label when given.
int parse_key_file(const char* text, size_t length, const char* expected_label, Key& key) {
  size_t tag_length = sizeof(FILE_TAG) - 1;
  if (length < tag_length + 1 || memcmp(text, FILE_TAG, tag_length) != 0 || text[tag_length] != ' ')
    return CPH_E_KEYFILE;
  const char* label = text + tag_length + 1;
  const char* blank = static_cast<const char*>(memchr(label, ' ', text + length - label));
  if (blank == nullptr) return CPH_E_KEYFILE;
  size_t label_length = blank - label;
  if (expected_label != nullptr &&
      (label_length != strlen(expected_label) || memcmp(label, expected_label, label_length) != 0))
    return CPH_E_KEYFILE;
  const char* digits = blank + 1;
  size_t rest = text + length - digits;
  if (rest < 2 * KEY_BYTES) return CPH_E_KEYFILE;
  // Only a line end may follow the digits.
  for (size_t i = 2 * KEY_BYTES; i < rest; ++i)
    if (digits[i] != '\n' && digits[i] != '\r') return CPH_E_KEYFILE;
  for (size_t i = 0; i < KEY_BYTES; ++i) {
    int high = hex_value(digits[2 * i]);
    int low = hex_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return CPH_E_KEYFILE;
    key.bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return CPH_OK;
}

}  // namespace

Key::~Key() { CPH_Wipe(bytes, sizeof bytes); }

bool valid_label(const char* label) {
  if (label == nullptr || label[0] == '\0' || label[0] == '.') return false;
  size_t n = 0;
  for (const char* p = label; *p != '\0'; ++p, ++n) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok || n >= MAX_LABEL) return false;
  }
  return true;
}

int read_key(const char* key_store, const char* expected_label, Key& key) {
  if (!valid_label(key_store)) return CPH_E_ARGUMENT;
  std::optional<std::string> dir = jut::get_env("KEYFILE_DIR");
  if (!dir || dir->empty()) return CPH_E_NO_KEYDIR;
  std::string path = key_file_path(*dir, key_store);
  // A FIFO at the name is no key: every decryption would wait on it.
  int fd = jut::open_regular_file(path.c_str());
  if (fd < 0) return fd == -1 && errno == ENOENT ? CPH_E_NO_KEYFILE : CPH_E_KEYFILE;
  char text[MAX_FILE + 1];
  size_t length = 0;
  int result = CPH_OK;
  for (;;) {
    ssize_t n = read(fd, text + length, sizeof text - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = CPH_E_KEYFILE;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
    if (length == sizeof text) {  // larger than any well-formed key file
      result = CPH_E_KEYFILE;
      break;
    }
  }
  close(fd);
  if (result == CPH_OK) result = parse_key_file(text, length, expected_label, key);
  CPH_Wipe(text, sizeof text);
  return result;
}

}  // namespace jcore

int CPH_CreateKeyFile(const char* dir, const char* key_store, const char* key_label, char* path_out,
                      size_t path_size) {
  using namespace jcore;
  if (dir == nullptr || dir[0] == '\0' || !valid_label(key_store) || !valid_label(key_label))
    return CPH_E_ARGUMENT;
  std::string path = key_file_path(dir, key_store);
  if (path_out != nullptr && path.size() >= path_size) return CPH_E_ARGUMENT;
  if (mkdir(dir, 0700) != 0 && errno != EEXIST) return CPH_E_IO;

  Key key;
  if (RAND_bytes(key.bytes, KEY_BYTES) != 1) return CPH_E_CRYPTO;
  char line[MAX_FILE + 1];
  int length = snprintf(line, sizeof line, "%s %s ", FILE_TAG, key_label);
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < KEY_BYTES; ++i) {
    line[length++] = digits[key.bytes[i] >> 4];
    line[length++] = digits[key.bytes[i] & 15];
  }
  line[length++] = '\n';

  // O_EXCL: an existing key may still protect stored values, so it is never replaced.
  int fd = jut::create_new_file(path.c_str(), 0600);
  if (fd < 0) {
    CPH_Wipe(line, sizeof line);
    return errno == EEXIST ? CPH_E_EXISTS : CPH_E_IO;
  }
  int result = fchmod(fd, 0600) == 0 ? CPH_OK : CPH_E_IO;
  for (int done = 0; result == CPH_OK && done < length;) {
    ssize_t n = write(fd, line + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      result = CPH_E_IO;
    else
      done += static_cast<int>(n);
  }
  if (result == CPH_OK && fsync(fd) != 0) result = CPH_E_IO;
  if (close(fd) != 0 && result == CPH_OK) result = CPH_E_IO;
  CPH_Wipe(line, sizeof line);
  if (result != CPH_OK) {
    unlink(path.c_str());
    return result;
  }
  if (path_out != nullptr) snprintf(path_out, path_size, "%s", path.c_str());
  return CPH_OK;
}
