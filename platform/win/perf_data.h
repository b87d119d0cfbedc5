// The performance data of this machine behind one provider interface: data blocks asked for
// by title index, and the values of Perflib and of the services' Performance keys that name
// and number the titles. A provider comes from SQL Server's own counter view (in the database
// layer) or from a fixture file in tests; both build their blocks and values here.
#pragma once

#include <time.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "perf_blocks.h"
#include "wintypes.h"

namespace perfdata {

// Keys below HKEY_LOCAL_MACHINE that the performance data answer. The empty key is the
// performance-data key itself, whose values "Counter 009" and "Explain 009" repeat the lists
// of Perflib\009.
inline constexpr char kPerflibKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
inline constexpr char kPerflibEnglishKey[] =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009";
inline constexpr char kPerformanceDataKey[] = "";
// A service's key is this, the service name and "\Performance".
inline constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";

// What a provider answers when its source could not be read at all (SQL Server's counter view
// refused or cut short): no answer that the data hold nothing, which 2 is.
constexpr LONG ERROR_READ_FAULT = 30;

class Provider {
 public:
  virtual ~Provider() = default;
  // The data block of the objects that a list of decimal title indexes names ("230" or
  // "230 232", as a value name of the performance-data key), in list order: 0 with the block
  // in data and *size its length; 234 with *size the size needed when *size bytes are too
  // few; 2 when no index of the list names an object; 30 when the source could not be read.
  virtual LONG QueryBlock(const std::string& indexes, BYTE* data, DWORD* size) = 0;
  // 0 when the key is there, else 2; 30 when the source could not be read.
  virtual LONG OpenKey(const std::string& key) = 0;
  // 0 with the value's type and bytes, or 2 when the key or the value is not there; 30 when
  // the source could not be read.
  virtual LONG QueryValue(const std::string& key, const std::string& name, DWORD* type,
                          std::string* data) = 0;
};

// What a block holds of one object.
struct CounterData {
  DWORD index = 0;
  DWORD type = 0;
  DWORD size = 4;               // 2, 4 or 8 bytes
  std::vector<int64_t> values;  // one per instance, or one for an object without instances
};

struct ObjectData {
  DWORD index = 0;
  bool has_instances = false;
  std::vector<std::u16string> instances;
  std::vector<CounterData> counters;
};

// Where the structures of a built block lie, so that a fixture can damage them on purpose.
struct BlockLayout {
  struct Place {
    DWORD key;  // the title index of an object or counter, the position of an instance
    size_t offset;
  };
  std::vector<Place> objects, counters, instances;
};

// The title indexes of a list as QueryBlock takes it: its decimal words in order, each once;
// other words name nothing.
std::vector<DWORD> index_list(std::string_view indexes);

// UTF-8 text (a name of /proc, a fixture's text) as a block's UTF-16: each byte that is not
// part of a UTF-8 character, a cut one at the end too, becomes U+FFFD.
std::u16string utf16_of(std::string_view utf8);

// A data block of the objects, in order; help indexes are the title indexes + 1. The layout
// is filled when given.
std::string build_block(const std::vector<const ObjectData*>& objects,
                        std::u16string_view system_name, BlockLayout* layout = nullptr);

// Titles, help texts and service ranges, from which the values of Perflib, Perflib\009, the
// performance-data key and the services' Performance keys are made. Keys and value names
// compare without regard to case.
class Catalog {
 public:
  struct Service {
    std::string name;  // "MSSQLSERVER", "MSSQL$INST1", "SQLSERVERAGENT", ...
    DWORD first = 0;
    DWORD last = 0;
  };
  std::map<DWORD, std::u16string> titles;
  std::map<DWORD, std::u16string> helps;
  std::vector<Service> services;

  // A DWORD value given by hand, in place of the one made from the lists.
  void SetValue(const std::string& key, const std::string& name, DWORD value);
  // A key (empty name) or one value that is not there.
  void Drop(const std::string& key, const std::string& name = "");

  LONG OpenKey(const std::string& key) const;
  LONG QueryValue(const std::string& key, const std::string& name, DWORD* type,
                  std::string* data) const;

 private:
  std::map<std::string, DWORD> set_values_;  // "key\x01name", lower case
  std::vector<std::string> dropped_;         // "key\x01" or "key\x01name", lower case
};

// The fixture provider of a fixture file (format in perf_fixture.cpp). Null with *error
// naming file, line and word when the file cannot be read or holds a line it does not know.
std::unique_ptr<Provider> make_fixture_provider(const std::string& path, std::string* error);

// This machine's own figures from /proc: objects "Process" (an instance per process in pid
// order, named by its comm, and "Idle") and "Thread" (an instance per task but the leader,
// "<comm>/<index>"), their titles under "Counter 009". Times are in 100 ns, the frequency
// 10^7; start times count from 1601, and the performance time is the boot plus the time since
// (so that a step of the wall clock moves neither). With processes false no process is walked
// and "Process" holds "Idle" alone: for a reader of the processors' busy share, to which the
// walk would add its own load; its time since the boot leaves out a suspend, as the idle
// count does.
std::unique_ptr<Provider> make_os_provider(bool processes = true);

namespace detail {
// Seam for tests: the clock reader of this machine's provider in place of clock_gettime, so
// that a test can step a clock; null gives the system's back.
void set_clock_hook(int (*hook)(clockid_t, timespec*));
}  // namespace detail

// A provider without performance data: every key and index gives 2.
std::unique_ptr<Provider> make_empty_provider();

// Connects the performance data of a machine: 0 for this machine, 53 for any other.
LONG ConnectPerformanceData(std::string_view machine);

}  // namespace perfdata
