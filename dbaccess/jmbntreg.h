// The performance-counter reader: data blocks read from this machine's performance data one
// title index at a time and walked with every offset checked against its parent; the title
// map that binds short counter keys ("SQLSRVR_BFR_MNGR\BFR_CH_HT_RT") to the machine's title
// indexes; the title cache file "regtitls.txt" that keeps the map between processes; the
// getters of SQL Server's counters; and the command words that drive the reader.
// Texts inside the reader are UTF-16 (char16_t); callers convert at the border.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "perf_blocks.h"
#include "perf_data.h"
#include "winreg.h"

struct dbx;

// ---------------------------------------------------------------------------------------------
// Text conversions (each result from mem_alloc; the caller frees it with mem_free)

// UTF-8 to UTF-16 through the national-language services; none for an empty text.
char16_t* ntreg_mb_to_wide(const char* text);
// UTF-16 to UTF-8; none for an empty text.
char* ntreg_wide_to_mb(const char16_t* text);
// A copy of a UTF-16 text with its terminator; none for none.
char16_t* ntreg_wide_dup(const char16_t* text);

// ---------------------------------------------------------------------------------------------
// Reader state and data blocks

// "No value" wherever the reader returns a number.
constexpr int64_t NTREG_NO_VALUE = -999;
// The data buffer's first size; it only grows, by what the performance data report, and a
// size beyond the limit is refused (8).
constexpr DWORD NTREG_DATA_SIZE = 204800;
constexpr DWORD NTREG_DATA_SIZE_LIMIT = 64u * 1024 * 1024;
// The current machine name holds at most this many characters.
constexpr int NTREG_MACHINE_NAME_MAX = 17;

// The readings of the performance data that failed since the process began: a block or a
// title value whose source could not be read (SQL Server's counter view refused or cut short,
// the chosen machine not reached, a block past the size limit), as against one that the data
// do not hold. A caller notes the count before a getter: a getter's text without data is
// "not read" when the count moved, and "nothing there" when it did not.
unsigned long ntreg_read_failures();

// The block of the last query (none after a failed one, after GetCounterValue and after
// ntreg_cleanup of level 2), the buffer's size and the bytes the block fills.
extern BYTE* pPerfData;
extern DWORD dwPerfDataSize;
extern DWORD dwPerfDataLength;

// A structure inside a data block: where it starts, the bytes its parent leaves it from there,
// and a copy of its fixed part. A reference is made only for a structure that lies wholly
// inside its parent; "none" is the empty reference.
template <class Head>
struct PerfRef {
  const BYTE* at = nullptr;
  DWORD room = 0;
  Head head{};
  explicit operator bool() const { return at != nullptr; }
};
using PerfBlockRef = PerfRef<PERF_DATA_BLOCK>;
using PerfObjectRef = PerfRef<PERF_OBJECT_TYPE>;
using PerfCounterRef = PerfRef<PERF_COUNTER_DEFINITION>;
using PerfInstanceRef = PerfRef<PERF_INSTANCE_DEFINITION>;

// Reads the block of the objects one title index names into *buffer (allocated with *size
// bytes when none), growing it by the size the performance data report until it fits. The
// Win32 status: 0 with the block's length in *length; 8 when memory or the size limit runs out,
// 234 when more data are asked for without a size (*buffer none after any failure).
LONG QueryPerfData(BYTE** buffer, DWORD* size, DWORD index, DWORD* length = nullptr);
// QueryPerfData into pPerfData with the reader's own size; the block, or none on failure
// (*status the Win32 status).
PerfBlockRef ntreg_query_block(DWORD index, LONG* status = nullptr);
// The block held in a buffer of length bytes; none when its header does not fit.
PerfBlockRef perf_block(const BYTE* data, DWORD length);

PerfObjectRef FirstObject(const PerfBlockRef& block);
PerfObjectRef NextObject(const PerfObjectRef& object);
// The object of that title index among the block's first NumObjectTypes objects.
PerfObjectRef FindObject(DWORD index, const PerfBlockRef& block);
PerfCounterRef FirstCounter(const PerfObjectRef& object);
PerfCounterRef NextCounter(const PerfCounterRef& counter);
// The definition of that title index among the object's NumCounters definitions.
PerfCounterRef FindCounter(const PerfObjectRef& object, DWORD index);
// Instances: none for an object without them. Callers walk at most NumInstances.
PerfInstanceRef FirstInstance(const PerfObjectRef& object);
PerfInstanceRef NextInstance(const PerfInstanceRef& instance);
// The instance's name (empty for none).
std::u16string instance_name(const PerfInstanceRef& instance);

// The raw value of a counter of an object without instances; 0 when either is none, -999
// when the value lies outside its counter block.
int64_t counter_value(const PerfCounterRef& counter, const PerfObjectRef& object);
// The raw value from the instance's counter block, or the object's without an instance; its
// decimal text into out (at most out_size units with the terminator). No definition, or
// neither instance nor object: "0" and 0. A value outside its counter block: "-999", -999.
int64_t format_counter_value(const PerfCounterRef& counter, const PerfInstanceRef& instance,
                             const PerfObjectRef& object, char16_t* out, size_t out_size);
// The raw value of a counter of an object without instances, by short key; -999 when there is
// none. Every call queries the performance data afresh.
int64_t GetCounterValue(const char16_t* key);

// Chooses the machine whose performance data are read; none, "" or "local" is this one. 0, or
// the Win32 status of a remote machine that could not be reached: its performance data are
// then refused with that status until the next choice or cleanup.
LONG ntreg_connect_machine(const char16_t* name);
// The current machine name: "" before a choice, else two backslashes and the name.
const char16_t* ntreg_machine_name();
// The machine key for reads that are not performance data (the settings store).
HKEY ntreg_machine_key();
// Releases reader state: keys always; 1 and above the title map; 2 and above the title-file
// name and the data block.
void ntreg_cleanup(int level);
// A pass over many instances of one object, such as a request's pass over every database:
// while one is open, the block of a title index is read by its first query only, and every
// later query of the pass is answered with it (a failed reading too, so that a pass never
// repeats one). Passes nest; the end of the outermost drops the kept blocks, and so do a
// cleanup of level 1 and above, a choice of machine and a cleanup after a remote machine's.
void ntreg_begin_pass();
void ntreg_end_pass();
// A pass for the lifetime of the object.
class NtregPass {
 public:
  NtregPass() { ntreg_begin_pass(); }
  ~NtregPass() { ntreg_end_pass(); }
  NtregPass(const NtregPass&) = delete;
  NtregPass& operator=(const NtregPass&) = delete;
};
// Logs the message with the text, then the last Win32 error as "MS err(%ld):%s".
void ntreg_error_text(const char* format, const char16_t* text);

// The performance data of this process, chosen once by JSV_PERF_SOURCE: unset or "sql" SQL
// Server's counter view, "file:PATH" a fixture file.
perfdata::Provider& ntreg_provider();
// The connection the counter view's statements run on: the host's (the SQL request library
// hands its own; none takes it back), else one the reader opens as the collector does.
void ntreg_use_dbx(dbx* d);

// ---------------------------------------------------------------------------------------------
// Title map

struct tdsTitle2NameEntry {
  DWORD dwObjectIndex;
  DWORD dwCounterIndex;
  const char16_t* szTitle;  // in szMyTitleBuff
  char16_t* szTitleName;    // the short key, owned; none matches nothing
  const char16_t* szHelp;   // in szHelpBuff, or none
};

struct tdsTitle2Name {
  DWORD dwTitleLastIdx;     // during a refresh "Last Counter", after it the entries matched;
                            // 0: the map must be loaded and refreshed
  DWORD dwMyLastIdx;        // entries in e
  char16_t* szTitleBuff;    // the machine's title list (index text, title, ...)
  char16_t* szMyTitleBuff;  // the entries' titles
  char16_t* szHelpBuff;     // the machine's help list, read for describe
  char16_t* szTitleMap;     // the title-file name; none: the built-in table
  tdsTitle2NameEntry* e;
};
extern tdsTitle2Name gsT2N;

// The built-in table: 158 rows of key and title; row 30 is SQL Server's buffer manager.
struct ntreg_builtin_row {
  const char16_t* key;
  const char16_t* title;
};
constexpr int NTREG_BUILTIN_ROWS = 158;
constexpr int NTREG_BUFFER_MANAGER_ROW = 30;
extern const ntreg_builtin_row ntreg_builtin_titles[NTREG_BUILTIN_ROWS];

// Capacities of the map.
constexpr int NTREG_KEY_MAX = 998;
constexpr int NTREG_NAME_ABBREV_MAX = 499;
constexpr int NTREG_FILE_LINE_MAX = 1021;
constexpr int NTREG_FILE_LINES_MAX = 1000;
constexpr int NTREG_FILE_ENTRIES_MAX = 480;
constexpr int NTREG_TITLE_STORE = 15000;

// The key of an object title and, when given, a counter title, in a process-wide buffer
// valid until the next call.
const char16_t* make_counter_key(const char16_t* object, const char16_t* counter);
// The abbreviation of one text, in a second process-wide buffer.
const char16_t* abbreviate_name(const char16_t* text);
// Replaces the map by the title file's entries (name given, not empty, not "default") or by
// the built-in table; the number of entries.
DWORD load_title_map(const char16_t* file);
// Matches the map against the machine's titles and the SQL Server service ranges; the Win32
// status (0: the SQL Server range was read).
LONG RefreshPerfData();
// Loads and refreshes the map when dwTitleLastIdx is 0; 0, or -1 after a failed refresh.
int ntreg_init_indexes();
// The first entry with that key, or none.
tdsTitle2NameEntry* find_title_key(const char16_t* key);
// The title and the key of the first entry whose counter index is index, or none.
const char16_t* ntreg_title_of_index(DWORD index);
const char16_t* ntreg_key_of_index(DWORD index);
// The first entry whose counter index is the help index or one less, or none.
tdsTitle2NameEntry* ntreg_entry_of_help_index(DWORD help_index);
// Reads the machine's help texts into the map's entries once; the Win32 status.
LONG load_help_texts();

// ---------------------------------------------------------------------------------------------
// Title file

// Writes the map's keyed entries as title lines: 0; 4 a line failed; 5 SQL Server's objects
// are missing (file removed again, map freed); 8 the file cannot be opened.
int write_title_list(const char16_t* file);
// Refreshes the map and writes it to the file: write_title_list's result, 12 after a failed
// refresh.
int ntreg_cmd_createtitles(const char16_t* file);
// Makes the title file at szTitleMap (the default place when none) from a source ("default"
// or a title file): 0 (and "->" with the name on standard output), 8 refresh failed, 4 the
// file was not written.
int init_temp_title_file(const char16_t* source);
// The same only when the file does not exist yet, without the "->" line.
int cond_init_temp_title_file(const char16_t* source);
// Removes the title file and frees the map; 0.
int ntreg_cmd_cleanupall();
// Names the title file; 4 when it cannot be read.
int ntreg_cmd_titles(const char16_t* file);

// ---------------------------------------------------------------------------------------------
// SQL Server counter getters. Each finds its object for the monitored instance (the default
// one, or with JSV_NAMED_INSTANCE the one COLL_SERVERID names) and reads its counters in a
// fixed order. Texts grow to what they hold: a value or a name is never cut.

// Objects without instances: the values joined by TAB ("no value" left out; the batch getter
// writes it as -1), UTF-8 from mem_alloc, none when empty or the title map fails (result 20).
char* ntreg_get_buffer_cache_counters();
char* ntreg_get_logouts_counter();
char* ntreg_get_lock_escalations_counter();
char* ntreg_get_memory_counters();
char* ntreg_get_batch_counters();

// One instance (name compared without regard to case, "*" the first) of the lock or database
// object: TAB, then its values joined by TAB ("0" for a counter the map or the object lacks).
// In a process-wide buffer valid until the next call of the same getter; empty when the name
// is none, no instance has it, or the object cannot be read (then the command result is set).
const char16_t* ntreg_get_lock_instance_counters(const char16_t* name);
const char16_t* ntreg_get_database_counters(const char16_t* name);
// The same for UTF-8 names (none or empty gives none): a new UTF-8 text or none; both end
// with ntreg_cleanup(0).
char* ntreg_lock_counters_text(const char* name);
char* ntreg_database_counters_text(const char* name);

// Database mirroring: per database but "_Total" (any case) "->", name, TAB and 21 values each
// followed by TAB; rows follow each other. A process-wide UTF-8 text ("" for none), valid until
// the next call.
const char* ntreg_get_mirroring_counters();
// Workload groups (11 values) and resource pools (14): rows as mirroring, "_Total" included,
// the text's final TAB removed. UTF-8 from mem_alloc; none when empty.
char* ntreg_get_workload_group_counters();
char* ntreg_get_resource_pool_counters();
// SQL Server Agent's jobs: "->" and the five values of the instance named exactly "_Total",
// joined by TAB. UTF-8 from mem_alloc; none without that instance.
char* ntreg_get_job_counters();

// The instance names of the lock object ("_Total" included), in data-block order: an array
// ended by none of UTF-8 texts, all from mem_alloc. None on failure.
char** ntreg_get_lock_instances();
// The same for the mirroring object, without the closing none; *count the number of names.
char** ntreg_get_mirroring_instances(int* count);

// ---------------------------------------------------------------------------------------------
// Command interface: command words run in order until one returns more than the limit.

// What a command's handler receives, by the command's mode: 0 the next words as parameters
// 1 to 4; 1 the command table; 2 the count and list of the words after the command word;
// 3 as 2 and also up to four of them as parameters.
struct ntreg_command_entry;
struct ntreg_call {
  const char16_t* parm[4];
  int count;
  char16_t** words;
  const ntreg_command_entry* table;
};
// Modes 0 and 1: the command result. Modes 2 and 3: the number of words used (the command
// result is then the current command result).
using ntreg_handler = int (*)(const ntreg_call& call);

struct ntreg_command_entry {
  const char16_t* name;
  int16_t min_abbrev;  // characters that must be typed; 0: the whole name
  int16_t parms;       // words the command needs after it
  int16_t mode;
  ntreg_handler handler;
  const char16_t* help;
};
// The 17 commands in their fixed order, ended by an entry without a name.
constexpr int NTREG_COMMAND_COUNT = 17;
extern const ntreg_command_entry ntreg_commands[NTREG_COMMAND_COUNT + 1];

// The word's table position: -1 for no match, -2 for a word that begins with neither "-" nor
// "+". A name must be typed to at least its minimum abbreviation.
int ntreg_lookup_command(const char16_t* word);
// Runs the command words: 0 when all ran; the result of a command above the limit; 100 for a
// command asking more than 4 parameter words; 1 after the help text (an invalid command while
// the limit is below 200, a command short of words, or "help").
int do_cmds(int count, char16_t** words);
// UTF-8 words ended by none; at most 199 are taken, the rest left out with a W line.
int ntreg_command(const char* first, ...) __attribute__((sentinel));
// The request library's counter-command request: words[0] is the request's code, the rest are
// command words. Ends with ntreg_cleanup(0).
int ntreg_request(int count, char** words);
// UTF-8 command words through do_cmds.
int ntreg_run_argv(int count, char** words);
// Prints the help text of the command table and returns 1; in program mode it ends the
// process with exit status 1 instead.
int ntreg_cmd_help();
// The command table of that help text alone, on standard output: no log line, nothing opened
// (a program's usage).
void ntreg_list_commands();
// Program mode (ntregcmd only): the help text ends the process, as a command-line program
// does. Library mode, the default, never ends the process that hosts the reader.
void ntreg_set_program_mode(bool on);
// The current command result: set to 0 before each command, by the getters that walk an
// object when they fail, and by each command.
int ntreg_command_result();
// The counter type's name line and its decoded fields, on standard output.
void print_counter_type(DWORD type);

// Seams for tests.
namespace ntreg::detail {
// Forgets the chosen performance data, so the next use reads JSV_PERF_SOURCE again.
void reset_provider();
// Makes a provider of the test's own this process's performance data.
void use_provider(std::unique_ptr<perfdata::Provider> provider);
// do_cmds over another command table.
int do_cmds_with(const ntreg_command_entry* table, int count, char16_t** words);
// Sets the current command result back to 0.
void clear_command_result();
}  // namespace ntreg::detail
