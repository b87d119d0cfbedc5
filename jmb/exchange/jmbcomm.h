// The exchange's entry point JMBCOMM, through which the agent and the collector pass
// requests and rows: the anchor of a caller, its list of named requests with their answers,
// and the process's busy word.
#pragma once

#include <cstdint>

constexpr int ANCHOR_PARM_COUNT = 40;
constexpr int CURSOR_NAME_LENGTH = 8;

// A request buffer: total length (16 bits), name length (16 bits), the name, the pipe text
// and every parameter zero-terminated, two closing zero bytes. Handled as bytes.
struct data_request;

// Pipe text of one caller that asked for a request (collector side).
struct pipe_list {
  pipe_list* next;
  int16_t len;
  char text[2];  // len bytes, not terminated; allocated to fit
};

// One named request with its answer.
struct curs_list {
  curs_list* next;
  data_request* pipe_buf;
  pipe_list* pipe;
  char name[CURSOR_NAME_LENGTH + 1];
  int32_t numrow;
  int32_t lenrow;
  char* data;  // numrow x lenrow bytes (agent side, numrow above 0); from mem_alloc
};

// The state of one caller of the exchange.
struct ipc_anchor {
  char type;  // 'P' agent, 'C' collector
  char last_names[100];
  int32_t agent_pipe_status;
  int32_t coll_pipe_status;
  char agent_pipe[1024];
  char coll_pipe[1024];
  char unique[50];
  curs_list* list;
  int32_t error;
  char error_text[200];
  char* parms[ANCHOR_PARM_COUNT];
  // The sequence number of the request that the unique id names: the agent's last request
  // sent, or the request the collector received. Its answer's chunks carry it.
  uint32_t sequence;
};

// Error codes of an anchor.
constexpr int32_t COMM_ERR_REQUEST_TYPE = 4;
constexpr int32_t COMM_ERR_MEMORY = 8;
constexpr int32_t COMM_ERR_TIMEOUT = 20;
constexpr int32_t COMM_ERR_GENERIC = 21;

// The entry: a function code ("init", "initc", "get", "put", "term", "shut", "initsm", any
// case) and its arguments: "get" (ipc_anchor*, const char* names), "put", "term" and "shut"
// (ipc_anchor*). Result: the new anchor ("init", "initc"), the first request entry ("get"),
// or null.
void* JMBCOMM(const char* code, ...);

// Collector: its waits for a request (in "get", and wait_for_request) ask give_up at their start
// and every tenth of a second, and end as a wait in which no request came once it answers
// true (the collector's quit). Null: they wait their time.
void set_request_give_up(bool (*give_up)());
// Collector: waits at most timeout_ms until a request is in the request slot, and takes
// nothing: the next "get" takes it. 1 a request is there; 0 none came in the time, or the wait
// was given up; -1 the exchange is not open or its wait failed.
int wait_for_request(int timeout_ms);

// Code numbers of the busy word.
enum JmbCommCode { JMB_INIT = 1, JMB_INITC, JMB_GET, JMB_PUT, JMB_TERM, JMB_SHUT, JMB_INITSM };
// The number of a function code (0 when it matches none).
int comm_code_number(const char* code);

// The parameters of a request entry, read from its request buffer (which also holds the
// request's name and the asking caller's pipe text): at most max texts, in order, each a
// pointer into the buffer. Their number; 0 for an entry without a buffer.
int request_parameters(const curs_list* entry, const char** parms, int max);

// Reading the rows of an answer entry.
inline const char* row_at(const curs_list* entry, int32_t i) {
  return entry->data + static_cast<int64_t>(i) * entry->lenrow;
}

namespace detail {
// Seam for tests: the busy word's value (the code number of the call inside, 0 when none)
// and the exchange time-out of the process (0 when not yet read).
int busy_word();
void set_busy_word(int value);
int exchange_timeout();
void reset_exchange_timeout();
// The agent's time of its last successful request (seconds since 1970, low 32 bits).
void set_last_succeed(int32_t when);
// The agent's budget of a trip in milliseconds in place of the exchange time-out; 0: none.
void set_agent_wait_ms(int ms);
}  // namespace detail
