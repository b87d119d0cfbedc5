// The process file's processes: the record of one process, the process list with the
// collector process, the sleep setting and the evaluation flag, and the fixed 1232-byte
// image of a record that the agent's "D-STATUS" request receives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ctl_window.h"
#include "jsvutil.h"

constexpr int DISTRIB_NAME_MAX = 24;
constexpr int HOLIDAY_SLOTS = 100;
constexpr int CLASS_COUNT = 51;  // classes 0 to 50
// The longest logon id and server id: their fields hold 256 bytes with the terminator.
constexpr int LOGON_ID_MAX = 255;
constexpr int SERVER_ID_MAX = 255;
constexpr int PROCESS_PASSWORD_MAX = 100;
constexpr int MACHINE_ID_MAX = 64;
constexpr size_t DISTRIB_IMAGE_SIZE = 1232;

// Process types.
enum process_type : int16_t { PROCESS_LOCAL = 1, PROCESS_SQLNET = 2, PROCESS_DIAL = 3, PROCESS_CTLIB = 4 };

// One process, zeroed at creation.
struct distrib {
  distrib* next;  // in file order
  int16_t type;   // process_type, 0 when not given
  char distrib_name[DISTRIB_NAME_MAX + 1];
  // Logon id (user), password and server id (server) of the process, and its connection. The
  // server id is kept as given; its image field shows it blank-padded to 8.
  dbx_login login;
  time_window* saturday_windows;
  time_window* sunday_windows;
  time_window* mon_fri_windows;
  int32_t time_offset;  // signed seconds
  int32_t holidays[HOLIDAY_SLOTS];  // day numbers in the order given; 0 a free slot
  int32_t interval;     // seconds between runs
  char hold;            // 'Y', 'N' or 0
  char continuous;      // 'Y', 'N' or 0 (the collector process only)
  int16_t classes[CLASS_COUNT];  // 1: the cursors of that class belong to the process
  int32_t window_start; // day-number seconds of the current or next window
  int32_t window_end;
  int32_t next_time;    // day-number seconds when the process is due next
  char last_status[5];  // "GOOD", "FAIL" or "CNCT"
  char last_run[15];    // 14-character time stamp
  int16_t state;        // bit 0: the process may run
  int16_t send_false;   // 1 yes, 0 no (the evaluator only)
};

// The process list in file order, and the process named exactly "collector".
extern distrib* distrib_anchor;
extern distrib* collector_process;
// The process file's "sleep" value in seconds (default 10).
extern int sleep_setting;
// Set when a process's name begins with "evaluator".
extern int evaluation_flag;

// Reads the process file: 0, or 1 on any error.
int parse_process_ctl();
// The code of a keyword of the process file (exactly one of its two spellings), 0 otherwise.
int process_keyword(const char* word, int length);
// The process's current or next window from the moment (day-number seconds): 0.
int next_process_window(distrib* process, int64_t at);
// Frees every process and its window lists; the list and the collector process become null.
int free_processes();
// Frees one record and its window lists.
void free_distrib(distrib* process);
// 1 when a process whose name begins with "evaluator" exists.
int evaluator_exists();

// The image of one record: DISTRIB_IMAGE_SIZE bytes, little-endian, the password all zero
// and the references to other records 0.
void distrib_image(const distrib& process, unsigned char* out);
// The images of every process in file order, as "D-STATUS" sends them; the bytes written
// (a whole number of images that fit into room).
size_t distrib_images(unsigned char* out, size_t room);

// Start-up step 13: logon id, password and server id of the settings joined with the
// collector process. 0, or 1 (logged, naming the setting) when a setting is longer than its
// field.
int join_collector_process();
