// The application event log, read for one purpose: whether SQL Server has said that it is
// ready for client connections. SQL Server on this system writes its start-up messages only
// to its error log, so a log name is bound to that file (UTF-16 by its byte-order mark, else
// UTF-8) and the file is read as a log of records, newest first: a line that begins with a
// time stamp "YYYY-MM-DD HH:MM:SS" is a record of that time, together with the lines after it
// that have none; a record holding "SQL Server is now ready for client connections" has the
// event id 17126, any other 0. Stamps are read on the log's clock (server_clock.h): the zone
// the log's header names ("UTC adjustment: H:MM"), else the host's.
#pragma once

#include <cstdint>
#include <string>

#include "wintypes.h"

struct EVENTLOGRECORD {
  DWORD Length;  // the whole record, its strings and the closing copy of this length
  DWORD Reserved;
  DWORD RecordNumber;
  DWORD TimeGenerated;  // seconds since 1970
  DWORD TimeWritten;
  DWORD EventID;
  WORD EventType;
  WORD NumStrings;
  WORD EventCategory;
  WORD ReservedFlags;
  DWORD ClosingRecordNumber;
  DWORD StringOffset;  // from the record's start: the message text, terminated
  DWORD UserSidLength;
  DWORD UserSidOffset;
  DWORD DataLength;
  DWORD DataOffset;
  // Then the source name and the computer name, terminated.
};
static_assert(sizeof(EVENTLOGRECORD) == 56);

constexpr DWORD EVENTLOG_SEQUENTIAL_READ = 0x0001;
constexpr DWORD EVENTLOG_SEEK_READ = 0x0002;
constexpr DWORD EVENTLOG_FORWARDS_READ = 0x0004;
constexpr DWORD EVENTLOG_BACKWARDS_READ = 0x0008;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

struct jmb_event_log;
using EVENTLOG_HANDLE = jmb_event_log*;

// Opens the named log of this machine (null or this host's name). ERROR_FILE_NOT_FOUND when
// no file is bound to the name or the file is not there (a FIFO or a device is no log file,
// and is not waited on), ERROR_ACCESS_DENIED when it cannot be read (a directory too),
// ERROR_BAD_NETPATH for another machine.
LONG OpenEventLogA(const char* server, const char* source, EVENTLOG_HANDLE* result);
// Reads the next records, newest first (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;
// other reads give ERROR_INVALID_PARAMETER), as many whole records as the buffer holds.
// ERROR_INSUFFICIENT_BUFFER with the size of the next record in *min_needed when not even
// that one fits (it is read again by the next call); ERROR_HANDLE_EOF once none is left.
LONG ReadEventLogA(EVENTLOG_HANDLE log, DWORD flags, DWORD offset, void* buffer, DWORD size,
                   DWORD* bytes_read, DWORD* min_needed);
LONG CloseEventLog(EVENTLOG_HANDLE log);

namespace win {

// The event id of SQL Server's readiness message, and the words that mark it.
constexpr DWORD kServerReadyEvent = 17126;
constexpr const char* kServerReadyText = "SQL Server is now ready for client connections";

// Binds a log name ("Application") to a file; an empty path unbinds it.
void bind_event_log(const std::string& source, const std::string& path);

// The message text of a record (its first string).
const char* event_record_text(const EVENTLOGRECORD* record);

// Longest line and longest record text kept; the rest of a longer one is cut.
constexpr size_t kEventTextMax = 65536;

}  // namespace win
