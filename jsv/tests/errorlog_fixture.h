// Error logs for the error-log tests: lines in the log's form (date, time, source, text),
// written as UTF-16LE with or without byte-order mark, or as UTF-8, appended as the server
// appends them; and the events of the table's queue read back field by field.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "jmbutil.h"
#include "jsverror_event.h"
#include "jsverror_mark.h"
#include "jsverror_text.h"
#include "jut.h"
#include "scratch.h"
#include "trace_file.h"

namespace errorlog_test {

enum class Form { utf16_mark, utf16, utf8 };
inline const char* form_name(Form f) {
  return f == Form::utf16_mark ? "UTF-16LE with mark" : f == Form::utf16 ? "UTF-16LE" : "UTF-8";
}

// The bytes of UTF-8 text in the form; the mark only when asked (the file's start).
inline std::string encode(const std::string& utf8, Form form, bool at_start) {
  if (form == Form::utf8) return utf8;
  std::u16string units = jsv::errorlog::widen(utf8);
  std::string out;
  if (form == Form::utf16_mark && at_start) out = "\xFF\xFE";
  for (char16_t c : units) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// One line: "date time source" padded as the server pads the source, the text, the line end.
inline std::string line(const std::string& when, const std::string& source,
                        const std::string& text, const char* end = "\r\n") {
  std::string s = source;
  if (s.size() < 12) s += std::string(12 - s.size(), ' ');
  else s += ' ';
  return when + " " + s + text + end;
}

// The host a server writes its log on: its header differs.
enum class Host { windows, linux };
inline const char* host_name(Host h) { return h == Host::windows ? "Windows" : "Linux"; }

// The five entries a log begins with, as a server writes them: the version entry, whose build
// date, copyright and edition follow on lines of their own that open with a tab (on Windows an
// empty line after them), then four entries of one line; the second names the zone of the
// log's stamps.
inline std::string header(const std::string& when = "2011-05-26 14:29:55.31",
                          Host host = Host::windows, const std::string& adjustment = "0:00") {
  std::string h;
  if (host == Host::windows) {
    h = line(when, "Server", "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) ") +
        "\tSep 24 2019 13:48:23 \r\n"
        "\tCopyright (C) 2019 Microsoft Corporation\r\n"
        "\tDeveloper Edition (64-bit) on Windows Server 2019 Standard 10.0 <X64> (Build 17763: ) "
        "(Hypervisor)\r\n"
        "\r\n";
  } else {
    h = line(when, "Server",
             "Microsoft SQL Server 2019 (RTM-CU15) (KB5008996) - 15.0.4198.2 (X64) ") +
        "\tJan 12 2022 22:30:08 \r\n"
        "\tCopyright (C) 2019 Microsoft Corporation\r\n"
        "\tDeveloper Edition (64-bit) on Linux (Ubuntu 20.04.3 LTS) <X64>\r\n";
  }
  return h + line(when, "Server", "UTC adjustment: " + adjustment) +
         line(when, "Server", "(c) Microsoft Corporation.") +
         line(when, "Server", "All rights reserved.") +
         line(when, "Server", "Server process ID is 4152.");
}

// What the server writes after the header at its start, up to the line that names its log.
inline std::string started(const std::string& when = "2011-05-26 14:29:55.31",
                           Host host = Host::windows) {
  if (host == Host::linux)
    return line(when, "Server",
                "Logging SQL Server messages in file '/var/opt/mssql/log/errorlog'.");
  return line(when, "Server", "System Manufacturer: 'VMware, Inc.', System Model: 'VMware7,1'.") +
         line(when, "Server", "Authentication mode is MIXED.") +
         line(when, "Server",
              "Logging SQL Server messages in file 'C:\\Program Files\\Microsoft SQL "
              "Server\\MSSQL15.MSSQLSERVER\\MSSQL\\Log\\ERRORLOG'.");
}

// An error line and the text line after it.
inline std::string error_pair(const std::string& when, long error, int severity, int state,
                              const std::string& source, const std::string& text) {
  return line(when, source,
              "Error: " + std::to_string(error) + ", Severity: " + std::to_string(severity) +
                  ", State: " + std::to_string(state) + ".") +
         line(when, source, text);
}

// A log file in one form, written and appended as the server does.
class LogFile {
 public:
  LogFile(const std::string& path, Form form) : path_(path), form_(form) {}
  const std::string& path() const { return path_; }
  Form form() const { return form_; }
  // Replaces the file with the text.
  void Write(const std::string& utf8) const {
    jmb_test::write_file(path_, encode(utf8, form_, true));
  }
  void Append(const std::string& utf8) const {
    FILE* f = fopen(path_.c_str(), "ab");
    ASSERT_NE(f, nullptr) << path_;
    long size = (fseek(f, 0, SEEK_END), ftell(f));
    std::string bytes = encode(utf8, form_, size == 0);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // Bytes the text takes in the file's form (not at its start).
  size_t Bytes(const std::string& utf8) const { return encode(utf8, form_, false).size(); }
  long Size() const { return static_cast<long>(jmb_test::read_file(path_).size()); }

 private:
  std::string path_;
  Form form_;
};

inline const Form kForms[] = {Form::utf16_mark, Form::utf16, Form::utf8};

// Fields of an event as text, trailing blanks cut.
inline std::string trimmed(const char* field, size_t width) {
  std::string s(field, width);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
inline std::string id_of(const jsv::errorlog::ErrorLogEvent& e) {
  return trimmed(e.errorid, sizeof e.errorid);
}
inline std::string text_of(const jsv::errorlog::ErrorLogEvent& e) {
  return trimmed(e.umsgtext, sizeof e.umsgtext);
}
// The error numbers of the events, in order, joined with blanks.
inline std::string ids(const std::vector<jsv::errorlog::ErrorLogEvent>& events) {
  std::string out;
  for (const auto& e : events) out += (out.empty() ? "" : " ") + id_of(e);
  return out;
}

// The state file's UTF-16LE bytes for the UTF-8 text.
inline std::string state_bytes(const std::string& utf8) { return encode(utf8, Form::utf16, false); }

// The mark the state file keeps after an offset in the log, with the blank in front of it.
inline std::string mark_of(const std::string& log, long offset) {
  jsv::errorlog::LogReader file;
  if (!file.Open(log)) return " <no log>";
  return " " + jsv::errorlog::narrow(jsv::errorlog::LogMarker(file).Word(offset));
}

// The trace of this process into a fresh file of its own, every unit and level.
inline std::string fresh_trace_file() {
  std::string path = jmb_test::make_dir("trace") + "/trace";
  jmb_test::write_file(path, "");
  return path;
}
class Trace : public jsv_test::TraceFile {
 public:
  Trace() : TraceFile(fresh_trace_file(), "ALL") {}
};

inline int count_of(const std::string& whole, const std::string& part) {
  int n = 0;
  for (size_t at = whole.find(part); at != std::string::npos; at = whole.find(part, at + 1)) ++n;
  return n;
}

// Polls the condition every 20 ms for at most 30 seconds.
template <class Condition>
bool eventually(Condition ready) {
  for (int waited = 0; waited < 30000 && !ready(); waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ready();
}

// Lets the settings block take COLL_ERRORLOG again (it keeps what it took once).
inline void forget_errorlog_setting() {
  MEM_FREE(const_cast<char*>(env_vars.errorlog));
  env_vars.errorlog = nullptr;
}

// The settings of one test: the log in a directory of its own (COLL_ERRORLOG) and the state
// file under COLL_HOME, whose directory the agent does not create (made here when asked).
struct Settings {
  std::string dir, log, state;
  explicit Settings(const std::string& name, bool state_dir = true) {
    dir = jmb_test::make_dir(name + "/log");
    log = dir + "/errorlog";
    std::string home = jmb_test::make_dir(name + "/home");
    jut::set_env("COLL_ERRORLOG", log);
    jut::set_env("COLL_HOME", home);
    jut::set_env("COLL_VERSION", "jsv");
    jut::set_env("COLL_SERVERID", "SRV1");
    forget_errorlog_setting();
    load_env_vars(&env_vars);
    state = home + "/tmp/jsv/SRV1/SRV1_JSVERROR_EVENT";
    if (state_dir) std::filesystem::create_directories(home + "/tmp/jsv/SRV1");
  }
  // A state file that points at the offset.
  void WriteState(const std::string& line) const { jmb_test::write_file(state, state_bytes(line)); }
};

}  // namespace errorlog_test
