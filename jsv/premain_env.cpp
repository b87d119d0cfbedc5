// The step ahead of main. Its errors cannot go to the message file, which is not open yet,
// nor to the trace, whose settings may be among what the registry has still to give: they go
// to a file of their own in the current directory.
#include "premain_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "computer_name.h"
#include "jut.h"
#include "jutfile.h"

namespace {

void put(const char* name, const std::string& value) {
  std::string assignment = std::string(name) + "=" + value;
  UTL1_PutEnv(assignment.c_str());
}

template <class... Args>
std::string format(const char* fmt, Args... args) {
  int n = snprintf(nullptr, 0, fmt, args...);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  snprintf(text.data(), text.size() + 1, fmt, args...);
  return text;
}

// Whether the command line gives the key right after the program: argv[1] exactly "-Hkey".
// A command line of another form (the foreground's "-console" first) leaves the step nothing
// to do, and nothing to report.
bool hkey_given(int argc, char** argv) {
  return argc >= 2 && argv[1] && strcmp(argv[1], "-Hkey") == 0;
}

// The key given with -Hkey ("" when the option is the last word).
std::string hkey_argument(int argc, char** argv) {
  if (argc < 3 || !argv[2]) return "";
  std::string key = argv[2];
  if (key.size() >= 2 && key.front() == '"' && key.back() == '"') key = key.substr(1, key.size() - 2);
  return key;
}

// Puts the three settings in order; the error text of the first that fails, else "".
std::string put_command_line_settings(int argc, char** argv) {
  if (!hkey_given(argc, argv)) return "";
  std::string key = hkey_argument(argc, argv);
  size_t slash = key.rfind('\\');
  if (slash == std::string::npos)
    return format("\n Error in finding Server ID from s_hkeypart :%s", key.c_str());
  put("COLL_SERVERID", key.substr(slash + 1));

  std::string program = argc > 0 && argv[0] ? argv[0] : "";
  slash = program.rfind('/');
  if (slash == std::string::npos)
    return format("\n Error in finding AVIX_LOG_PATH from s_exepath :%s", program.c_str());
  put("AVIX_LOG_PATH", program.substr(0, slash + 1) + "LOGS");

  char host[32767];
  DWORD size = sizeof host;
  LONG rc = GetComputerNameA(host, &size);
  if (rc != ERROR_SUCCESS)
    return format("\n Error in finding Hostname. GetComputerName failed with errorcode: %ld",
                  static_cast<long>(rc));
  put("COLL_HOSTNAME", host);
  return "";
}

// The agent often runs as root in a directory others may write to: the text goes to a new file
// of this process (never through a link, readable by the owner alone) that then takes the
// name, so that no link or file planted under the name is ever written through.
void write_error_file(const std::string& text) {
  std::string temp;
  int fd = jut::create_file_beside(kPreMainErrorFile, 0600, &temp);
  if (fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool written = done == text.size();
  written = close(fd) == 0 && written;
  if (!written || rename(temp.c_str(), kPreMainErrorFile) != 0) unlink(temp.c_str());
}

}  // namespace

void InitEnvFromCommandLine(int argc, char** argv) {
  std::string error;
  try {
    error = put_command_line_settings(argc, argv);
  } catch (...) {
    error = "Some unknown error ocured. Catched in global catch";
  }
  if (!error.empty()) write_error_file(error);
}
