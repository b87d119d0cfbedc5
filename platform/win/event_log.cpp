// The error log read as an event log: the file is read in blocks from its end towards its
// start, cut into lines, the lines gathered into records and the records laid out as Win32
// lays them out for ReadEventLogA.
#include "event_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "jutfile.h"
#include "name_table.h"
#include "server_clock.h"
#include "shared_memory.h"
#include "win32_errors.h"

namespace {

constexpr size_t kBlockSize = 8192;
constexpr DWORD kRecordSignature = 0x654c664c;  // "LfLe"
constexpr DWORD kInformational = 0x40000000;    // severity bits of an informational event

// Log names and the files bound to them.
win::NameTable& bindings() {
  static auto* table = new win::NameTable;
  return *table;
}

void append_utf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The time of a line that begins "YYYY-MM-DD HH:MM:SS" on the log's clock, or -1.
time_t line_time(const std::string& line, const win::LogClock& clock) {
  struct tm digits {};
  if (!win::stamp_digits(line, &digits)) return -1;
  return clock.clock.Instant(digits, clock.last_change + win::kClockSkew);
}

struct EventRecord {
  time_t time;
  std::string text;
};

}  // namespace

struct jmb_event_log {
  int fd = -1;
  bool utf16 = false;
  bool big_endian = false;
  int64_t data_start = 0;             // first byte of text, after a byte-order mark
  int64_t position = 0;               // the bytes before it are not read yet
  bool exhausted = false;             // the file's first line has been given
  std::string tail;                   // raw bytes from position on: the line being gathered
  std::deque<std::string> unstamped;  // lines after a stamped one, nearest to it first
  size_t unstamped_size = 0;
  std::optional<EventRecord> held;  // read, but not yet handed out
  DWORD record_number = 0;
  std::string source_name;
  // The clock of the log's stamps: the zone its header names, else the host's.
  win::LogClock clock;

  size_t unit() const { return utf16 ? 2 : 1; }

  bool is_break(size_t at) const {
    if (!utf16) return tail[at] == '\n';
    char low = tail[at + (big_endian ? 1 : 0)];
    char high = tail[at + (big_endian ? 0 : 1)];
    return low == '\n' && high == '\0';
  }

  // Whether the first n bytes of the tail hold a line break.
  bool HasBreak(size_t n) const {
    for (size_t at = 0; at + unit() <= n; at += unit())
      if (is_break(at)) return true;
    return false;
  }

  // The line before the ones given so far, raw; false once the file's start was passed.
  bool PreviousRawLine(std::string* raw) {
    for (;;) {
      size_t u = unit();
      for (size_t at = tail.size() >= u ? tail.size() - u : 0; tail.size() >= u; at -= u) {
        if (is_break(at)) {
          raw->assign(tail, at + u, std::string::npos);
          tail.resize(at);
          return true;
        }
        if (at < u) break;
      }
      if (position <= data_start) {
        if (exhausted) return false;
        exhausted = true;
        raw->swap(tail);
        tail.clear();
        return true;
      }
      size_t n = static_cast<size_t>(std::min<int64_t>(kBlockSize, position - data_start));
      std::string block(n, '\0');
      if (jut::read_at(fd, block.data(), n, position - static_cast<int64_t>(n)) !=
          static_cast<ssize_t>(n)) {
        exhausted = true;
        position = data_start;
        return false;
      }
      position -= static_cast<int64_t>(n);
      tail.insert(0, block);
      // A line longer than the longest kept: its start is kept, its end cut, so the time
      // stamp that begins it is still read.
      if (tail.size() > win::kEventTextMax + kBlockSize && !HasBreak(n)) {
        tail.resize(win::kEventTextMax + kBlockSize);
      }
    }
  }

  std::string Decode(const std::string& raw) const {
    std::string text;
    if (!utf16) {
      text = raw;
    } else {
      text.reserve(raw.size());
      for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        auto unit_at = [&](size_t at) -> uint32_t {
          unsigned char a = static_cast<unsigned char>(raw[at]);
          unsigned char b = static_cast<unsigned char>(raw[at + 1]);
          return big_endian ? (a << 8 | b) : (b << 8 | a);
        };
        uint32_t c = unit_at(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < raw.size()) {
          uint32_t low = unit_at(i + 2);
          if (low >= 0xDC00 && low < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
          } else {
            c = 0xFFFD;
          }
        } else if (c >= 0xD800 && c < 0xE000) {
          c = 0xFFFD;
        }
        append_utf8(&text, c);
      }
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() > win::kEventTextMax) text.resize(win::kEventTextMax);
    return text;
  }

  // The record before the ones given so far; false when none is left.
  bool PreviousRecord(EventRecord* record) {
    std::string raw;
    while (PreviousRawLine(&raw)) {
      std::string line = Decode(raw);
      if (line.empty()) continue;
      time_t time = line_time(line, clock);
      if (time < 0) {
        // A line without a time stamp belongs to the record above it, which is read next.
        unstamped.push_front(std::move(line));
        unstamped_size += unstamped.front().size() + 1;
        while (unstamped_size > win::kEventTextMax && unstamped.size() > 1) {
          unstamped_size -= unstamped.back().size() + 1;
          unstamped.pop_back();
        }
        continue;
      }
      record->time = time;
      record->text = std::move(line);
      TakeUnstamped(&record->text);
      return true;
    }
    if (unstamped.empty()) return false;
    // Lines before the file's first time stamp: a record of no time.
    record->time = 0;
    record->text.clear();
    TakeUnstamped(&record->text);
    return true;
  }

  void TakeUnstamped(std::string* text) {
    for (auto& line : unstamped) {
      if (!text->empty()) *text += '\n';
      *text += line;
    }
    unstamped.clear();
    unstamped_size = 0;
    if (text->size() > win::kEventTextMax) text->resize(win::kEventTextMax);
  }

  // The record as ReadEventLogA lays it out.
  std::string Layout(const EventRecord& record) {
    auto align = [](size_t n) { return (n + 3) & ~size_t{3}; };
    size_t names = sizeof(EVENTLOGRECORD) + source_name.size() + 1 + 1;  // and the computer
    size_t strings = align(names);
    size_t end = align(strings + record.text.size() + 1);
    size_t length = end + sizeof(DWORD);
    std::string bytes(length, '\0');
    EVENTLOGRECORD head{};
    head.Length = static_cast<DWORD>(length);
    head.Reserved = kRecordSignature;
    head.RecordNumber = ++record_number;
    head.TimeGenerated = static_cast<DWORD>(record.time);
    head.TimeWritten = head.TimeGenerated;
    head.EventID = record.text.find(win::kServerReadyText) != std::string::npos
                       ? kInformational | win::kServerReadyEvent
                       : 0;
    head.EventType = EVENTLOG_INFORMATION_TYPE;
    head.NumStrings = 1;
    head.StringOffset = static_cast<DWORD>(strings);
    head.UserSidOffset = static_cast<DWORD>(strings);
    head.DataOffset = static_cast<DWORD>(end);
    std::memcpy(bytes.data(), &head, sizeof head);
    std::memcpy(bytes.data() + sizeof head, source_name.c_str(), source_name.size());
    std::memcpy(bytes.data() + strings, record.text.data(), record.text.size());
    std::memcpy(bytes.data() + end, &head.Length, sizeof(DWORD));
    return bytes;
  }
};

namespace win {

void bind_event_log(const std::string& source, const std::string& path) {
  bindings().Set(source, path);
}

const char* event_record_text(const EVENTLOGRECORD* record) {
  if (record == nullptr || record->NumStrings == 0) return "";
  return reinterpret_cast<const char*>(record) + record->StringOffset;
}

}  // namespace win

LONG OpenEventLogA(const char* server, const char* source, EVENTLOG_HANDLE* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!win::is_local_machine(server != nullptr ? server : "")) return ERROR_BAD_NETPATH;
  std::string path = source != nullptr ? bindings().Get(source) : "";
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  // Only a regular file is a log: a FIFO named as the log would hold a blocking open until a
  // writer came.
  int fd = jut::open_regular_file(path.c_str());
  if (fd == -2) return errno == EISDIR ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  if (fd < 0) return static_cast<LONG>(win::error_from_errno(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    return static_cast<LONG>(win::error_from_errno(err));
  }
  auto* log = new (std::nothrow) jmb_event_log;
  if (log == nullptr) {
    close(fd);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  log->fd = fd;
  unsigned char mark[3] = {};
  ssize_t got = jut::read_at(fd, reinterpret_cast<char*>(mark), sizeof mark, 0);
  if (got >= 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
    log->utf16 = true;
    log->data_start = 2;
  } else if (got >= 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
    log->utf16 = log->big_endian = true;
    log->data_start = 2;
  } else if (got == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
    log->data_start = 3;
  }
  int64_t text_bytes = std::max<int64_t>(0, st.st_size - log->data_start);
  if (log->utf16) text_bytes &= ~int64_t{1};
  log->position = log->data_start + text_bytes;
  log->clock = win::error_log_clock(fd);
  size_t slash = path.find_last_of('/');
  log->source_name = slash == std::string::npos ? path : path.substr(slash + 1);
  *result = log;
  return ERROR_SUCCESS;
}

LONG ReadEventLogA(EVENTLOG_HANDLE log, DWORD flags, DWORD /*offset*/, void* buffer, DWORD size,
                   DWORD* bytes_read, DWORD* min_needed) {
  if (log == nullptr) return ERROR_INVALID_HANDLE;
  if (bytes_read == nullptr || min_needed == nullptr || (buffer == nullptr && size > 0))
    return ERROR_INVALID_PARAMETER;
  *bytes_read = 0;
  *min_needed = 0;
  if ((flags & EVENTLOG_SEQUENTIAL_READ) == 0 || (flags & EVENTLOG_BACKWARDS_READ) == 0)
    return ERROR_INVALID_PARAMETER;
  size_t used = 0;
  for (;;) {
    if (!log->held) {
      EventRecord record;
      if (!log->PreviousRecord(&record)) break;
      log->held = std::move(record);
    }
    std::string bytes = log->Layout(*log->held);
    if (used + bytes.size() > size) {
      --log->record_number;  // numbered again when it is handed out
      if (used == 0) {
        *min_needed = static_cast<DWORD>(bytes.size());
        return ERROR_INSUFFICIENT_BUFFER;
      }
      break;
    }
    std::memcpy(static_cast<char*>(buffer) + used, bytes.data(), bytes.size());
    used += bytes.size();
    log->held.reset();
  }
  if (used == 0) return ERROR_HANDLE_EOF;
  *bytes_read = static_cast<DWORD>(used);
  return ERROR_SUCCESS;
}

LONG CloseEventLog(EVENTLOG_HANDLE log) {
  if (log == nullptr) return ERROR_INVALID_HANDLE;
  close(log->fd);
  delete log;
  return ERROR_SUCCESS;
}
