// jmbkey: the operator's tool for the key file behind encrypted passwords.
//   jmbkey create [--dir D]    makes the key file once (mode 0600); never replaces one
//   jmbkey encrypt [--dir D]   reads a password on standard input, prints its encrypted value
// Without --dir the directory is KEYFILE_DIR.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "jcore.h"
#include "jmbencry.h"
#include "jut.h"

namespace {

constexpr char KEY_LABEL[] = "default";

// The usage on standard error with 2 for a usage error, on standard output with 0 when asked.
int usage(bool asked = false) {
  fprintf(asked ? stdout : stderr,
          "usage: jmbkey create [--dir DIR]\n"
          "       jmbkey encrypt [--dir DIR]   (the password is read from standard input)\n"
          "DIR defaults to KEYFILE_DIR.\n");
  return asked ? 0 : 2;
}

// The directory from --dir or KEYFILE_DIR; empty when neither is given.
std::string key_directory(const std::string& option) {
  if (!option.empty()) return option;
  return jut::get_env("KEYFILE_DIR").value_or("");
}

int create_key(const std::string& dir) {
  char path[4096];
  int result = CPH_CreateKeyFile(dir.c_str(), KEY_LABEL, KEY_LABEL, path, sizeof path);
  if (result != CPH_OK) {
    fprintf(stderr, "jmbkey: cannot create the key file %s/%s.key: %s\n", dir.c_str(), KEY_LABEL,
            CPH_ErrorText(result));
    return 1;
  }
  printf("%s\n", path);
  return 0;
}

// One line of standard input without its line end; echo is off while a terminal is read.
bool read_password(char* buffer, size_t size) {
  // Unbuffered, so that no copy of the password stays behind in the stream's buffer.
  setvbuf(stdin, nullptr, _IONBF, 0);
  bool terminal = isatty(STDIN_FILENO);
  termios saved{};
  if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    fputs("Password: ", stderr);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  } else {
    terminal = false;
  }
  bool ok = fgets(buffer, static_cast<int>(size), stdin) != nullptr;
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fputs("\n", stderr);
  }
  if (!ok) return false;
  size_t length = strlen(buffer);
  if (length == size - 1 && buffer[length - 1] != '\n') return false;  // longer than the buffer
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
    buffer[--length] = '\0';
  return true;
}

int encrypt(const std::string& dir) {
  jut::set_env("KEYFILE_DIR", dir);
  char password[1024];
  if (!read_password(password, sizeof password)) {
    CPH_Wipe(password, sizeof password);
    fprintf(stderr, "jmbkey: no password read, or longer than %zu characters\n",
            sizeof password - 2);
    return 1;
  }
  size_t password_length = strlen(password);
  if (password_length == 0 || password_length > MAX_DECRYPTED_PASSWORD) {
    CPH_Wipe(password, sizeof password);
    fprintf(stderr, "jmbkey: a password needs 1 to %zu characters\n", MAX_DECRYPTED_PASSWORD);
    return 1;
  }
  char* value = nullptr;
  int length = 0;
  int result = CPH_Encrypt(password, static_cast<int>(password_length), &value, &length, KEY_LABEL,
                           KEY_LABEL);
  CPH_Wipe(password, sizeof password);
  if (result != CPH_OK) {
    fprintf(stderr, "jmbkey: cannot encrypt with the key in %s: %s\n", dir.c_str(),
            CPH_ErrorText(result));
    return 1;
  }
  printf("%s\n", value);
  CPH_Free(value);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "--help" || command == "-h") return usage(true);
  std::string dir_option;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
      dir_option = argv[++i];
    else
      return usage();
  }
  std::string dir = key_directory(dir_option);
  if (command != "create" && command != "encrypt") return usage();
  if (dir.empty()) {
    fprintf(stderr, "jmbkey: give --dir or set KEYFILE_DIR\n");
    return 2;
  }
  return command == "create" ? create_key(dir) : encrypt(dir);
}
