// Service status over the service stand-in, and the small system services.
#include "jmbsvc.h"

#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "jmbutil.h"
#include "jut.h"
#include "process.h"
#include "services.h"
#include "winreg.h"

namespace {

// An entry made for an earlier build may find the server's process by its name alone; the
// operator hears it once per entry and process, not at every check of the start-up's wait.
void say_name_alone(const char* service_name, const std::string& process) {
  static std::mutex said_lock;
  static std::set<std::string> said;
  if (process.empty()) return;
  {
    std::lock_guard<std::mutex> guard(said_lock);
    if (!said.insert(std::string(service_name)).second) return;
  }
  write_log('w', "cml1531",
            "Service <%s> is found by its process name %s alone: any local user's process of "
            "that name passes for it; name its program (ImagePath) and account (ObjectName) in "
            "its entry\n",
            service_name, process.c_str());
}

}  // namespace

std::string other_instance_of(int pid, const char* own_key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  args.push_back('\0');  // every word ends with a NUL, the last one too
  std::vector<char*> words;
  for (size_t at = 0; at + 1 < args.size(); at = args.find('\0', at) + 1)
    words.push_back(&args[at]);
  const char* key = hkey_argument(static_cast<int>(words.size()), words.data());
  if (pid <= 0 || key == nullptr || own_key == nullptr || strcasecmp(key, own_key) == 0) return "";
  std::string holder = key;
  return holder.substr(holder.rfind('\\') + 1);
}

int check_service_status(const char* service_name) {
  SC_HANDLE manager = nullptr;
  LONG rc = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT, &manager);
  if (rc != ERROR_SUCCESS) {
    write_log('a', "cml1525", "Error in check_service_status:OpenSCManager() Error Code: %d\n",
              static_cast<int>(rc));
    return 0;
  }
  SC_HANDLE service = nullptr;
  rc = OpenServiceA(manager, service_name, SERVICE_QUERY_STATUS, &service);
  if (rc != ERROR_SUCCESS) {
    write_log('a', "cml1525", "Error in check_service_status:OpenServiceA() Error Code: %d\n",
              static_cast<int>(rc));
    CloseServiceHandle(manager);
    return 0;
  }
  say_name_alone(service_name, win::process_name_alone(service));
  SERVICE_STATUS_PROCESS status{};
  rc = QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, &status);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (rc != ERROR_SUCCESS) {
    if (verbose_switch) {
      write_log('a', "cml1525",
                "Error in check_service_status:QueryServiceStatusEx() Error Code: %d\n",
                static_cast<int>(rc));
    }
    return 0;
  }
  if (status.dwCurrentState != SERVICE_RUNNING) {
    if (verbose_switch) {
      write_log('a', "cml1525", "QueryServiceStatusEx() returned service_status: %d\n",
                static_cast<int>(status.dwCurrentState));
    }
    return 0;
  }
  return static_cast<int>(status.dwProcessId);
}

std::string server_service_name(const char* own, long named, const char* server_id) {
  if (own != nullptr && *own != '\0') return own;
  if (named != 0) return std::string("MSSQL$") + (server_id != nullptr ? server_id : "");
  return "MSSQLSERVER";
}

// ---------------------------------------------------------------------------------------------
// Sleeps

namespace {

void sleep_for(time_t seconds, long nanoseconds) {
  timespec left{seconds, nanoseconds};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

int sleep_seconds(int seconds) {
  if (seconds > 0) sleep_for(seconds, 0);
  return 0;
}

int sleep_ms(int milliseconds) {
  if (milliseconds > 0) sleep_for(milliseconds / 1000, (milliseconds % 1000) * 1000000L);
  return 0;
}

void abort_program() { std::abort(); }

// ---------------------------------------------------------------------------------------------
// Shell command output

char* run_shell_capture(const char* command) {
  char name[] = "fiXXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) {
    // The message text is the system's own; its conversion takes a floating value.
    write_log('e', "uti2051", "can't create tmp file (%e)\n", static_cast<double>(errno));
    return nullptr;
  }
  std::fflush(nullptr);
  // The output goes to the file by descriptor: only the caller's command text passes
  // through the interpreter, never the file's name. The child starts with default signals
  // and none blocked, whatever the caller's threads have blocked.
  win::ChildSpec spec;
  spec.program = "/bin/sh";
  spec.argv = {"sh", "-c", command != nullptr ? command : ""};
  spec.out = win::ChildStream::fd;
  spec.out_fd = fd;
  spec.own_group = false;
  win::ChildProcess child;
  if (win::spawn_child(spec, &child) == 0) {
    int error = 0;
    win::wait_child(&child, -1, nullptr, nullptr, nullptr, nullptr, &error);
  }

  constexpr size_t kSpace = 4094;
  constexpr int kMaxLines = 500;
  std::string joined;
  FILE* in = fdopen(fd, "r");
  if (in != nullptr) {
    std::rewind(in);
    char* line = nullptr;
    size_t cap = 0;
    int lines = 0;
    while (lines < kMaxLines && joined.size() < kSpace && getline(&line, &cap, in) >= 0) {
      ++lines;
      std::string piece = line;
      size_t end = piece.find_last_not_of(" \t\r\n\v\f");
      if (end == std::string::npos) continue;
      piece.resize(end + 1);
      piece += ' ';
      joined += piece.substr(0, kSpace - joined.size());
    }
    std::free(line);
    std::fclose(in);
  } else {
    close(fd);
  }
  unlink(name);
  if (!joined.empty() && joined.back() == ' ') joined.pop_back();
  char* copy = static_cast<char*>(mem_alloc(joined.size() + 1, __FILE__, __LINE__, "length+1"));
  if (copy != nullptr) std::memcpy(copy, joined.c_str(), joined.size() + 1);
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Text dump

int dump_text(const char* data, int length) {
  constexpr size_t kWidth = 78;
  std::string line;
  int written = 0;
  auto flush = [&]() {
    written += static_cast<int>(line.size());
    line += '|';
    std::puts(line.c_str());
    line.clear();
  };
  enum { kNone, kBlank, kDot } run = kNone;
  for (int i = 0; data != nullptr && i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    char out = 0;
    if (c == '\n') {
      out = '\\';
      run = kNone;
    } else if (std::isprint(c)) {
      out = static_cast<char>(c);
      run = kNone;
    } else if (c == 0) {
      if (run == kDot) continue;
      out = '~';
      run = kNone;
    } else if (std::isspace(c)) {
      if (run == kBlank) continue;
      out = ' ';
      run = kBlank;
    } else {
      if (run == kDot) continue;
      out = '.';
      run = kDot;
    }
    line += out;
    if (line.size() == kWidth) flush();
  }
  if (!line.empty()) flush();
  return written;
}

// ---------------------------------------------------------------------------------------------
// Registry look-ups

namespace {

std::string full_path(const char* key_path, const char* subkey = nullptr) {
  std::string path = key_path != nullptr ? key_path : "";
  if (subkey != nullptr && *subkey != '\0') path += std::string(path.empty() ? "" : "\\") + subkey;
  return path;
}

// A value's data as text: strings to their terminator, a number in decimal.
std::string value_text(DWORD type, const std::vector<BYTE>& data, DWORD size) {
  size = std::min<DWORD>(size, static_cast<DWORD>(data.size()));
  if (type == REG_DWORD && size >= 4) {
    DWORD number = 0;
    std::memcpy(&number, data.data(), 4);
    return std::to_string(number);
  }
  std::string text(reinterpret_cast<const char*>(data.data()), size);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

LONG query_text(HKEY key, const char* name, std::string* out) {
  DWORD type = 0;
  DWORD size = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<BYTE> data(size + 1, 0);
  rc = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
  if (rc == ERROR_SUCCESS) *out = value_text(type, data, size);
  return rc;
}

}  // namespace

int reg_find_value(const char* key_path, const char* value_name, std::string* out) {
  if (out != nullptr) out->clear();
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, full_path(key_path).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return -1;
  }
  std::string text;
  if (query_text(key, value_name, &text) == ERROR_SUCCESS && out != nullptr) *out = text;
  RegCloseKey(key);
  return 0;
}

int reg_find_value(const char* key_path, const char* value_name, char* out, int out_size) {
  if (out != nullptr && out_size > 0) *out = '\0';
  std::string text;
  if (reg_find_value(key_path, value_name, &text) != 0) {
    write_log('e', "RUL0010", "Error open key: %s\n", full_path(key_path).c_str());
    return -1;
  }
  if (out != nullptr && out_size > 0) {
    size_t n = std::min(text.size(), static_cast<size_t>(out_size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return 0;
}

int reg_find_values(const char* key_path, RegValueEntry* entries, int count) {
  HKEY key = nullptr;
  std::string path = full_path(key_path);
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    write_log('e', "RUL0020", "Error open key: %s\n", path.c_str());
    return 0;
  }
  int found = 0;
  for (DWORD index = 0; entries != nullptr && found < count; ++index) {
    char name[REG_VALUE_TEXT_MAX + 1] = {};
    DWORD name_size = sizeof name;
    DWORD type = 0;
    std::vector<BYTE> data(REG_VALUE_TEXT_MAX + 1, 0);
    DWORD data_size = static_cast<DWORD>(data.size());
    LONG rc = RegEnumValueA(key, index, name, &name_size, nullptr, &type, data.data(), &data_size);
    if (rc == ERROR_MORE_DATA) {
      // Longer data: read it whole, then keep what fits the look-up's width.
      name_size = sizeof name;
      data.assign(static_cast<size_t>(data_size) + 1, 0);
      rc = RegEnumValueA(key, index, name, &name_size, nullptr, &type, data.data(), &data_size);
    }
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    std::string text = value_text(type, data, data_size).substr(0, REG_VALUE_TEXT_MAX);
    // The caller's names are compared, never rewritten: they may be literals.
    for (int i = 0; i < count && found < count; ++i) {
      RegValueEntry& entry = entries[i];
      if (entry.name == nullptr || strcasecmp(entry.name, name) != 0) continue;
      entry.found = 1;
      ++found;
      if (entry.text != nullptr && entry.text_size > 0) {
        size_t n = std::min(text.size(), static_cast<size_t>(entry.text_size - 1));
        std::memcpy(entry.text, text.data(), n);
        entry.text[n] = '\0';
      } else if (entry.text == nullptr) {
        entry.text = static_cast<char*>(mem_alloc(text.size() + 1, __FILE__, __LINE__, "len+1"));
        if (entry.text != nullptr) std::memcpy(entry.text, text.c_str(), text.size() + 1);
      }
    }
  }
  RegCloseKey(key);
  return found;
}

int reg_max_subkey_number(const char* key_path, const char* subkey_name) {
  HKEY key = nullptr;
  std::string path = full_path(key_path, subkey_name);
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    write_log('e', "RUL0030", "Error open key: %s\n", path.c_str());
    return -1;
  }
  int highest = 100;
  for (DWORD index = 0;; ++index) {
    char name[81] = {};
    DWORD size = sizeof name;
    LONG rc = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;  // a name longer than 80 characters counts as 0
    highest = std::max(highest, std::atoi(name));
  }
  RegCloseKey(key);
  return highest;
}

// ---------------------------------------------------------------------------------------------
// Checks against built-in values

namespace {

struct Builtins {
  unsigned char table[256];
  char token[97];
  Builtins() {
    // A fixed permutation of the byte values; the token is the hexadecimal text of its
    // first 48 bytes. Every program of the family computes the same.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>((i * 167 + 13) & 0xFF);
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 48; ++i) {
      token[2 * i] = digits[table[i] >> 4];
      token[2 * i + 1] = digits[table[i] & 0xF];
    }
    token[96] = '\0';
  }
};

const Builtins& builtins() {
  static const Builtins values;
  return values;
}

}  // namespace

const unsigned char* builtin_table() { return builtins().table; }

const char* builtin_cv_token() { return builtins().token; }

int block_matches_table(const unsigned char* block) {
  if (block == nullptr) return 1;
  return std::memcmp(block, builtins().table, 256) == 0 ? 0 : 2;
}

int check_cv_token(int mode) {
  if (mode != 1) {
    jut::set_env("cv", builtins().token);
    return 0;
  }
  std::string value = jut::get_env("cv").value_or("");
  if (value.empty()) return 1;
  if (value != builtins().token) return 2;
  jut::set_env("cv", "");
  return 0;
}
