// The error log read as the application event log: records newest first, in either text
// form, the read sizes and ends of ReadEventLogA, and the ready event.
#include "event_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "scratch.h"
#include "server_zones.h"

namespace {

constexpr DWORD kBackwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;

std::string stamp(time_t when) {
  struct tm tm {};
  localtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.12", &tm);
  return text;
}

std::string utf16(const std::string& utf8_ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : utf8_ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  return out;
}

struct Record {
  DWORD time;
  DWORD event_id;
  std::string text;
};

// Every record of the log, read with the given buffer size (grown as the log asks).
std::vector<Record> read_all(const std::string& path, DWORD size = 4096) {
  win::bind_event_log("Application", path);
  EVENTLOG_HANDLE log = nullptr;
  EXPECT_EQ(OpenEventLogA(nullptr, "application", &log), ERROR_SUCCESS);
  std::vector<Record> records;
  std::vector<char> buffer(size);
  for (;;) {
    DWORD read = 0;
    DWORD needed = 0;
    LONG rc = ReadEventLogA(log, kBackwards, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                            &read, &needed);
    if (rc == ERROR_INSUFFICIENT_BUFFER) {
      EXPECT_GT(needed, buffer.size());
      buffer.resize(needed);
      continue;
    }
    if (rc == ERROR_HANDLE_EOF) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS) break;
    for (DWORD at = 0; at < read;) {
      const auto* r = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
      DWORD closing = 0;
      std::memcpy(&closing, buffer.data() + at + r->Length - sizeof(DWORD), sizeof closing);
      EXPECT_EQ(closing, r->Length);
      records.push_back({r->TimeGenerated, r->EventID, win::event_record_text(r)});
      at += r->Length;
    }
  }
  EXPECT_EQ(CloseEventLog(log), ERROR_SUCCESS);
  win::bind_event_log("Application", "");
  return records;
}

const time_t kBase = 1700000000;
const std::string kReady =
    "SQL Server is now ready for client connections. This is an "
    "informational message; no user action is required.";

std::string sample_log() {
  return "    banner line before any stamp\r\n" + stamp(kBase) + " Server      Starting\r\n" +
         stamp(kBase + 5) + " spid9s      " + kReady + "\r\n" + stamp(kBase + 6) +
         " Logon       Error: 18456\r\n\tcontinued detail\r\n\r\n";
}

TEST(EventLog, RecordsComeNewestFirstInEveryTextForm) {
  const struct {
    const char* name;
    std::string bytes;
  } forms[] = {
      {"UTF-8", sample_log()},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + sample_log()},
      {"UTF-16LE", utf16(sample_log(), false)},
      {"UTF-16BE", utf16(sample_log(), true)},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    std::string path = jmb_test::scratch_dir() + "/ERRORLOG";
    jmb_test::write_file(path, form.bytes);
    std::vector<Record> records = read_all(path);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].time, kBase + 6);
    EXPECT_EQ(records[0].text, stamp(kBase + 6) + " Logon       Error: 18456\n\tcontinued detail")
        << "a line without a stamp belongs to the record above it";
    EXPECT_EQ(records[0].event_id, 0u);
    EXPECT_EQ(records[1].event_id & 0xFFFF, win::kServerReadyEvent);
    EXPECT_EQ(records[1].time, kBase + 5);
    EXPECT_EQ(records[2].text, stamp(kBase) + " Server      Starting");
    EXPECT_EQ(records[3].time, 0u) << "lines before the first stamp have no time";
    EXPECT_EQ(records[3].text, "    banner line before any stamp");
  }
}

// A stamp as a server writes it in a zone offset seconds east of UTC.
std::string stamp_in(time_t when, long offset) {
  return zone_test::digits_in(when, offset, "%Y-%m-%d %H:%M:%S.12");
}

// A server's log begins with its header, whose second stamped line names the zone of its
// stamps (the header's lines as SQL Server 2019 on Linux writes them; a server in a container
// keeps UTC, "UTC adjustment: 0:00", whatever its host's zone; one on Windows its own zone,
// "-4:00", "8:00" and the like). Read here nine hours east of UTC, every stamp is taken in the
// zone its log names, and in the reader's own only when there is no header.
TEST(EventLog, StampsAreReadInTheZoneTheHeaderNames) {
  zone_test::ZoneGuard zone("JST-9");
  struct Case {
    const char* what;
    const char* adjustment;  // the header's; null: a log without a header
    long offset;             // of the stamps, seconds east of UTC
    bool utf16;
  } cases[] = {
      {"a container's log in UTC", "0:00", 0, true},
      {"a log west of UTC", "-4:00", -4 * 3600, true},
      {"a log half an hour off the hour", "5:30", 5 * 3600 + 1800, false},
      {"a log without a header, in the reader's zone", nullptr, 9 * 3600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto line = [&c](time_t when, const std::string& text) {
      return stamp_in(when, c.offset) + " " + text + "\r\n";
    };
    std::string text;
    if (c.adjustment != nullptr) {
      text = line(kBase, "Server      Microsoft SQL Server 2019 (RTM-CU15) (KB5008996) - "
                         "15.0.4198.2 (X64) ") +
             "\tJan 12 2022 22:30:08 \r\n\tCopyright (C) 2019 Microsoft Corporation\r\n"
             "\tDeveloper Edition (64-bit) on Linux (Ubuntu 20.04.3 LTS) <X64>\r\n" +
             line(kBase, std::string("Server      UTC adjustment: ") + c.adjustment) +
             line(kBase, "Server      (c) Microsoft Corporation.") +
             line(kBase, "Server      Server process ID is 380.");
    }
    text += line(kBase + 5, "spid9s      " + kReady);
    std::string path = jmb_test::scratch_dir() + "/ERRORLOG";
    jmb_test::write_file(path, c.utf16 ? utf16(text, false) : text);
    std::vector<Record> records = read_all(path);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().event_id & 0xFFFF, win::kServerReadyEvent);
    EXPECT_EQ(records.front().time, kBase + 5);
    EXPECT_EQ(records.back().time, c.adjustment != nullptr ? kBase : kBase + 5);
  }
}

TEST(EventLog, RecordTooLargeForTheBufferAsksForItsSize) {
  std::string path = jmb_test::scratch_dir() + "/ERRORLOG";
  std::string long_text = stamp(kBase) + " " + std::string(9000, 'x');
  jmb_test::write_file(path, long_text + "\n" + stamp(kBase + 1) + " short\n");
  win::bind_event_log("Application", path);
  EVENTLOG_HANDLE log = nullptr;
  ASSERT_EQ(OpenEventLogA(nullptr, "Application", &log), ERROR_SUCCESS);
  std::vector<char> buffer(4096);
  DWORD read = 0;
  DWORD needed = 0;
  // The short record fits; the long one does not and stays for the next read.
  ASSERT_EQ(ReadEventLogA(log, kBackwards, 0, buffer.data(), 4096, &read, &needed), ERROR_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EVENTLOGRECORD*>(buffer.data())->Length, read);
  ASSERT_EQ(ReadEventLogA(log, kBackwards, 0, buffer.data(), 4096, &read, &needed),
            ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(read, 0u);
  EXPECT_GT(needed, 9000u);
  EXPECT_LT(needed, 16384u);
  buffer.resize(needed);
  ASSERT_EQ(ReadEventLogA(log, kBackwards, 0, buffer.data(), needed, &read, &needed),
            ERROR_SUCCESS);
  const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data());
  EXPECT_EQ(std::string(win::event_record_text(record)), long_text);
  EXPECT_EQ(ReadEventLogA(log, kBackwards, 0, buffer.data(), needed, &read, &needed),
            ERROR_HANDLE_EOF);
  EXPECT_EQ(ReadEventLogA(log, kBackwards, 0, buffer.data(), needed, &read, &needed),
            ERROR_HANDLE_EOF);
  CloseEventLog(log);
  win::bind_event_log("Application", "");
}

TEST(EventLog, LineLongerThanKeptIsCutBehindItsStamp) {
  std::string path = jmb_test::scratch_dir() + "/ERRORLOG";
  std::string huge = stamp(kBase) + " " + kReady + std::string(3 * win::kEventTextMax, 'y');
  jmb_test::write_file(path, huge + "\n");
  std::vector<Record> records = read_all(path);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].time, kBase);
  EXPECT_EQ(records[0].event_id & 0xFFFF, win::kServerReadyEvent);
  EXPECT_EQ(records[0].text.size(), win::kEventTextMax);
}

TEST(EventLog, OpenAndReadRefusals) {
  EVENTLOG_HANDLE log = nullptr;
  win::bind_event_log("Application", "");
  EXPECT_EQ(OpenEventLogA(nullptr, "Application", &log), ERROR_FILE_NOT_FOUND) << "unbound";
  win::bind_event_log("Application", jmb_test::scratch_dir() + "/missing");
  EXPECT_EQ(OpenEventLogA(nullptr, "Application", &log), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenEventLogA("elsewhere", "Application", &log), ERROR_BAD_NETPATH);
  // An error log that is a FIFO nobody writes to or a device is no log, said at once.
  {
    jmb_test::IdleFifo fifo(jmb_test::scratch_dir() + "/log.fifo");
    for (const std::string& other : {fifo.path(), std::string("/dev/null")}) {
      win::bind_event_log("Application", other);
      errno = 0;
      EXPECT_EQ(OpenEventLogA(nullptr, "Application", &log), ERROR_FILE_NOT_FOUND) << other;
      EXPECT_EQ(log, nullptr) << other;
    }
    EXPECT_FALSE(fifo.Released()) << "the log's FIFO was opened and waited on";
  }
  std::string path = jmb_test::scratch_dir() + "/EMPTY";
  jmb_test::write_file(path, "");
  win::bind_event_log("Application", path);
  ASSERT_EQ(OpenEventLogA(nullptr, "Application", &log), ERROR_SUCCESS);
  char buffer[64];
  DWORD read = 0;
  DWORD needed = 0;
  EXPECT_EQ(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer,
                          sizeof buffer, &read, &needed),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ReadEventLogA(log, kBackwards, 0, buffer, sizeof buffer, &read, &needed),
            ERROR_HANDLE_EOF);
  CloseEventLog(log);
  win::bind_event_log("Application", "");
}

}  // namespace
