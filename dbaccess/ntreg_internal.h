// What the units of the counter reader share among themselves: trace lines by debug level,
// UTF-16 text helpers, and the pieces of state one unit keeps for another.
#pragma once

#include <string>
#include <string_view>

#include "jmbntreg.h"
#include "jmbutil.h"

// A line at the caller's source position when the debug level is on.
#define NTREG_TRACE(debug, level, id, ...)                                          \
  do {                                                                              \
    if (debug_on(debug)) write_log_at(nullptr, __FILE__, __LINE__, (level), (id), __VA_ARGS__); \
  } while (0)

// A message at the caller's source position.
#define NTREG_LOG(level, id, ...) write_log_at(nullptr, __FILE__, __LINE__, (level), (id), __VA_ARGS__)

namespace ntreg {

// Units before the terminator; 0 for none.
size_t wide_length(const char16_t* text);
std::u16string_view view(const char16_t* text);
// The UTF-8 form of a text for a message ("" for none).
std::string u8(std::u16string_view text);
inline std::string u8(const char16_t* text) { return u8(view(text)); }
std::u16string u16(std::string_view text);
// Equal without regard to case.
bool same_text(std::u16string_view a, std::u16string_view b);
// A UTF-16 copy from mem_alloc (free with mem_free), none when memory runs out.
char16_t* wide_copy(std::u16string_view text);

// A setting's value ("" when unset), read without a trace line.
std::string env_text(const char* name);
// True when JSV_NAMED_INSTANCE holds a number other than 0 (unset or empty: 0).
bool named_instance();
// The abbreviation of the server id COLL_SERVERID ("" when unset).
std::u16string server_abbreviation();
// A built-in key rewritten for the named instance whose abbreviated server id is given: the
// first seven characters ("SQLSRVR" or "SQLAGNT", any case) become "MSQL$" or "SQLAGNT$" and
// the server id; any other key stays as it is.
std::u16string instance_key(std::u16string_view key, std::u16string_view server);
// The object key of a default object part ("SQLSRVR_LCKS") for the monitored instance: the
// part itself, or its named-instance form, and a backslash.
std::u16string object_key(std::u16string_view part);

// The title file's default place: make_log_path of "regtitls.txt", from mem_alloc.
char16_t* default_title_file();
// Frees the entries, their keys and the three text stores; the map is empty afterwards.
void free_title_map();

// A value below HKEY_LOCAL_MACHINE as the performance data answer it: 0, or the Win32
// status with *opened telling whether the key itself was there.
LONG read_perf_value(const char* key, const char* name, std::string* data, bool* opened);
// The status of a chosen remote machine that could not be reached (0 when none): until the
// next choice or cleanup, nothing is read in its place.
LONG machine_failure();
// Counts a reading refused before the performance data were asked (the machine not reached),
// as ntreg_read_failures gives them.
void note_read_failure();

// Finding the object of a counter key, shared by the getters and the commands, which report
// its failures with results of their own.
struct LocateResults {
  int unknown;    // the key is not in the map, or its object has no index
  int no_data;    // the block has no objects
  int not_found;  // the object is not in the block
  // A getter's object that the map lacks is a server without it: named once per process
  // (report_missing_counter), while a command names it at each call.
  bool once = false;
};
struct Located {
  tdsTitle2NameEntry* entry = nullptr;
  PerfBlockRef block;
  PerfObjectRef object;
};
// Loads and refreshes the title map when it must be; false, after "Unable to set counter
// indexes" at the level given, when it cannot be.
bool indexes_ready(const char* level);
// The key's entry and its object in a fresh block (pPerfData): 0, or the failure's result,
// logged.
int locate_object(const char16_t* key, const LocateResults& results, Located* out);
// 0 for an object with instances; else, logged, `not_instances` for an object that has none
// by its kind and `none` for one whose count is 0.
int require_instances(const char16_t* key, const PerfObjectRef& object, int not_instances,
                      int none);
// Calls fn(instance) for each instance of the object, at most NumInstances, in block order.
template <class Fn>
void each_instance(const PerfObjectRef& object, Fn fn) {
  PerfInstanceRef instance = FirstInstance(object);
  for (int32_t n = 0; instance && n < object.head.NumInstances;
       ++n, instance = NextInstance(instance)) {
    fn(instance);
  }
}
// The current command result of the command interface, and the limit it is held against.
void set_command_result(int result);
int command_limit();
// A copy from mem_alloc ("" stays a text), none when memory runs out; the UTF-16 form is
// converted to UTF-8.
char* text_copy(std::string_view text);
char* utf8_copy(std::u16string_view text);

// The handlers of the commands that are more than one call of the reader.
namespace cmd {
int dbspaceusage(const ntreg_call& call);
int get(const ntreg_call& call);
int geti(const ntreg_call& call);
int describe(const ntreg_call& call);
int config(const ntreg_call& call);
int debug(const ntreg_call& call);
}  // namespace cmd

// A counter of a getter's list that the server does not have: the line naming it is written
// once per process, since every later request would only repeat it.
void report_missing_counter(const char* text, const std::string& key);

// The reader's message ids.
inline constexpr char kReaderId[] = "xxx0000";
inline constexpr char kValueId[] = "aaa0000";

}  // namespace ntreg
