// The exchange's dispatcher and both sides of the round trip.
#include "jmbcomm2.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "jmbchan.h"
#include "jmbcomob.h"
#include "jmbhand.h"
#include "jmbutil.h"
#include "jmbwait.h"

namespace {

// The exchange time-out of the process: read once, by the first "init" or "initc".
std::atomic<int> exchange_wait{0};
// Tests: the agent's budget of a trip in milliseconds, in place of the exchange time-out.
std::atomic<int> agent_wait_ms{0};
// Time of the last successful request (agent); 0 until the first "init".
std::atomic<int32_t> last_succeed{0};
std::atomic<bool> last_succeed_set{false};
// Collector: asked by its waits for a request whether to give them up.
std::atomic<bool (*)()> request_give_up{nullptr};

constexpr int kRequestHeader = 4;  // total length and name length, 16 bits each

int16_t get16(const char* p) {
  int16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void put16(char* p, int16_t v) { memcpy(p, &v, sizeof v); }

const char* bytes_of(const data_request* r) { return reinterpret_cast<const char*>(r); }

void set_error(ipc_anchor* anchor, int32_t code, const char* text) {
  anchor->error = code;
  snprintf(anchor->error_text, sizeof anchor->error_text, "%s", text);
}

void copy_text(char* field, size_t width, const char* text) {
  memset(field, 0, width);
  if (text) memcpy(field, text, strnlen(text, width - 1));
}

bool exchange_on() {
  const char* useshm = env_vars.useshm;
  return !(useshm && *useshm && useshm[0] != '1');
}

// The length of a request buffer. Its total length is a 16-bit field while the texts have no
// limit of their own, so the length is computed wide: a request above INT16_MAX is refused
// instead of being written with a wrapped length.
uint64_t request_length(size_t name_len, const char* pipe, const std::vector<const char*>& parms) {
  uint64_t total = kRequestHeader + name_len + strlen(pipe) + 1 + 2;
  for (const char* p : parms) total += strlen(p) + 1;
  return total;
}

// Builds a request buffer; an oversized request is refused (*oversized set).
data_request* build_request(const char* name, size_t name_len, const char* pipe,
                            const std::vector<const char*>& parms, bool* oversized) {
  size_t pipe_len = strlen(pipe);
  uint64_t total = request_length(name_len, pipe, parms);
  *oversized = total > INT16_MAX;
  if (*oversized) return nullptr;
  char* buf = static_cast<char*>(mem_alloc(total, __FILE__, __LINE__, "len"));
  if (!buf) return nullptr;
  put16(buf, static_cast<int16_t>(total));
  put16(buf + 2, static_cast<int16_t>(name_len));
  char* p = buf + kRequestHeader;
  memcpy(p, name, name_len);
  p += name_len;
  memcpy(p, pipe, pipe_len + 1);
  p += pipe_len + 1;
  for (const char* parm : parms) {
    size_t n = strlen(parm) + 1;
    memcpy(p, parm, n);
    p += n;
  }
  p[0] = p[1] = '\0';
  return reinterpret_cast<data_request*>(buf);
}

// Offset of the first byte after the pipe text.
int request_parms_offset(const data_request* r) {
  const char* b = bytes_of(r);
  int total = get16(b);
  int pos = kRequestHeader + get16(b + 2);
  while (pos < total && b[pos] != '\0') ++pos;
  return std::min(pos + 1, total);
}

ipc_anchor* new_anchor(char type) {
  auto* anchor = static_cast<ipc_anchor*>(
      mem_alloc(sizeof(ipc_anchor), __FILE__, __LINE__, "sizeof(*ptr)"));
  if (!anchor) return nullptr;
  memset(anchor, 0, sizeof *anchor);
  anchor->type = type;
  anchor->last_names[0] = '\0';
  copy_text(anchor->agent_pipe, sizeof anchor->agent_pipe, "AGT");
  copy_text(anchor->coll_pipe, sizeof anchor->coll_pipe, "COL");
  return anchor;
}

// The collector's "put": the rows of every entry to every caller that asked.
curs_list* put_coll_rows(ipc_anchor* anchor) {
  ChannelHold hold;
  if (!hold) {
    set_comm_error(anchor, COMM_FAILED);
    free_cursor(anchor);
    return nullptr;
  }
  for (curs_list* c = anchor->list; c; c = c->next) {
    for (pipe_list* p = c->pipe; p; p = p->next) {
      memset(anchor->agent_pipe, 0, sizeof anchor->agent_pipe);
      memcpy(anchor->agent_pipe, p->text,
             std::min<size_t>(std::max<int16_t>(p->len, 0), sizeof anchor->agent_pipe - 1));
      int r = hold.data()->SendData(anchor->unique, anchor->sequence, c->numrow, c->lenrow,
                                    c->data, SEND_WAIT);
      if (r != COMM_OK) {
        set_comm_error(anchor, r);
        free_cursor(anchor);
        return nullptr;
      }
    }
  }
  free_cursor(anchor);
  if (debug_on(5))
    write_log('t', "com2010", "put_request() %8s pipe=%s\n", anchor->last_names,
              anchor->agent_pipe);
  return anchor->list;
}

std::atomic<bool> collector_watched{false};

// A collector that ends after it took the request (killed while it works out the rows) never
// answers, nor takes the next request from the slot: the agent stops waiting once no process
// of the instance is left that could. Nor does one that waits for its SQL Server (the
// collector restarted after its server went) until it runs.
bool collector_gone() {
  const ExchangePeer::Sign sign = exchange_peer_state().sign;
  return sign == ExchangePeer::Sign::gone || sign == ExchangePeer::Sign::waiting;
}

PeerGone collector_watch() { return collector_watched.load() ? collector_gone : nullptr; }

// A request is written, in its thread's turn: its answer is awaited from now on, and the
// success counts before the next thread's turn looks at the time of the last one.
void request_written(const std::string& unique, uint32_t sequence) {
  expect_answer(unique, sequence);
  last_succeed = shm_now();
}

}  // namespace

void watch_collector(bool on) { collector_watched.store(on); }

void set_comm_error(ipc_anchor* anchor, int result) {
  if (result == COMM_TIMEOUT) set_error(anchor, COMM_ERR_TIMEOUT, "Share memory time out");
  if (result == COMM_FAILED) set_error(anchor, COMM_ERR_GENERIC, "Share memory generic error");
}

int data_request_length(const data_request* request) { return get16(bytes_of(request)); }

int request_parameters(const curs_list* entry, const char** parms, int max) {
  if (entry == nullptr || entry->pipe_buf == nullptr) return 0;
  const char* buf = bytes_of(entry->pipe_buf);
  // The two closing zero bytes end the parameters.
  int end = data_request_length(entry->pipe_buf) - 2;
  int count = 0;
  for (int pos = request_parms_offset(entry->pipe_buf); pos < end && count < max;
       pos += static_cast<int>(strnlen(buf + pos, end - pos)) + 1)
    parms[count++] = buf + pos;
  return count;
}

const char* data_request_name(const data_request* request, int* length) {
  *length = get16(bytes_of(request) + 2);
  return bytes_of(request) + kRequestHeader;
}

void* JMBCOMM2(const char* code, ipc_anchor* anchor, const char* names) {
  int number = comm_code_number(code);
  if (number == 0) {
    write_log('e', "com2100", "Invalid function code to JMBCOMM2: %s\n", code ? code : "");
    return nullptr;
  }
  if ((number == JMB_GET || number == JMB_PUT) && anchor) anchor->error = 0;
  switch (number) {
    case JMB_INIT: return init_probe_anchor();
    case JMB_INITC: return init_coll_anchor();
    case JMB_GET: return get_request(anchor, names);
    case JMB_PUT: return put_request(anchor);
    case JMB_TERM: free_anchor(anchor); return nullptr;
    case JMB_SHUT:
      if (exchange_on()) shut_shared_memory();
      return nullptr;
    case JMB_INITSM: init_sm(); return nullptr;
  }
  return nullptr;
}

ipc_anchor* init_probe_anchor() {
  // An anchor that asks the collector: this process is an agent, no collector for the others.
  mark_exchange_agent();
  bool expected = false;
  if (last_succeed_set.compare_exchange_strong(expected, true)) {
    last_succeed = shm_now();
    free_slot_of_dead_agent();
  }
  if (exchange_wait.load() == 0) exchange_wait = agent_wait_seconds();
  return new_anchor('P');
}

ipc_anchor* init_coll_anchor() {
  if (exchange_wait.load() == 0) exchange_wait = collector_wait_seconds();
  // A sample's run may take as long as its agent waits: its request and rows are kept so long.
  set_agent_wait_seconds(agent_wait_seconds());
  return new_anchor('C');
}

curs_list* get_request(ipc_anchor* anchor, const char* names) {
  if (!anchor) return nullptr;
  // A program of the earlier build may start at any time beside this one: each wait for the
  // other program looks first.
  look_for_earlier_build();
  curs_list* result = nullptr;
  const char* pipe = "";
  if (anchor->type == 'P') {
    result = get_probe_data(anchor, names);
    pipe = anchor->agent_pipe;
  } else if (anchor->type == 'C') {
    result = get_probe_reqs(anchor);
    pipe = anchor->coll_pipe;
  } else {
    set_error(anchor, COMM_ERR_MEMORY, "Invalid IPC anchor for get request.");
  }
  if (debug_on(5)) write_log('t', "com2010", "get_request() %8s %s\n", anchor->last_names, pipe);
  return result;
}

curs_list* put_request(ipc_anchor* anchor) {
  if (!anchor) return nullptr;
  if (anchor->type == 'P') {
    set_error(anchor, COMM_ERR_REQUEST_TYPE, "Invalid request type for probe.");
    return anchor->list;
  }
  if (anchor->type != 'C') {
    set_error(anchor, COMM_ERR_REQUEST_TYPE, "Invalid IPC anchor for put request.");
    return anchor->list;
  }
  return put_coll_rows(anchor);
}

void free_anchor(ipc_anchor* anchor) {
  if (!anchor || (anchor->type != 'P' && anchor->type != 'C')) return;
  free_cursor(anchor);
  mem_free(anchor, __FILE__, __LINE__, "(char *)comm_ptr");
}

void init_sm() {
  if (!exchange_on()) return;
  int rc = init_shared_memory(env_vars.serverid);
  // Objects of another instance, or refused: their one line has said all.
  if (rc == -2) exit(8);
  if (rc != 0) {
    write_log('s', "com31400", "could not establish shared memory, quitting\n");
    exit(8);
  }
}

int next_cursor_name(const char** names, char name[CURSOR_NAME_LENGTH + 1]) {
  memset(name, 0, CURSOR_NAME_LENGTH + 1);
  const char* p = *names;
  if (!p) return 0;
  while (*p == ' ' || *p == ',') ++p;
  int n = 0;
  while (*p && *p != ' ' && *p != ',' && n < CURSOR_NAME_LENGTH) name[n++] = *p++;
  *names = p;
  return n;
}

curs_list* add_cursor(ipc_anchor* anchor) {
  auto* c = static_cast<curs_list*>(
      mem_alloc(sizeof(curs_list), __FILE__, __LINE__, "sizeof(*c_ptr)"));
  if (!c) {
    set_error(anchor, COMM_ERR_MEMORY, "No memory available");
    return nullptr;
  }
  memset(c, 0, sizeof *c);
  curs_list** tail = &anchor->list;
  while (*tail) tail = &(*tail)->next;
  *tail = c;
  return c;
}

curs_list* find_cursor(ipc_anchor* anchor, const data_request* request) {
  int name_len = 0;
  const char* name = data_request_name(request, &name_len);
  int total = data_request_length(request);
  int from = request_parms_offset(request);
  for (curs_list* c = anchor->list; c; c = c->next) {
    if (!c->pipe_buf || name_len > CURSOR_NAME_LENGTH) continue;
    if (memcmp(c->name, name, name_len) != 0 || c->name[name_len] != '\0') continue;
    if (data_request_length(c->pipe_buf) != total) continue;
    int c_from = request_parms_offset(c->pipe_buf);
    if (total - c_from != total - from) continue;
    if (memcmp(bytes_of(c->pipe_buf) + c_from, bytes_of(request) + from, total - from) == 0)
      return c;
  }
  return nullptr;
}

void free_cursor(ipc_anchor* anchor) {
  // A collector anchor's parameters point into the buffers freed here.
  if (anchor->type == 'C')
    for (auto& p : anchor->parms) p = nullptr;
  curs_list* c = anchor->list;
  while (c) {
    curs_list* next = c->next;
    pipe_list* p = c->pipe;
    while (p) {
      pipe_list* pn = p->next;
      mem_free(p, __FILE__, __LINE__, "(struct pipe_list *)p_ptr");
      p = pn;
    }
    mem_free(c->pipe_buf, __FILE__, __LINE__, "(struct data_request *)c_ptr->pipe_buf");
    mem_free(c->data, __FILE__, __LINE__, "(char *)c_ptr->data");
    mem_free(c, __FILE__, __LINE__, "(struct curs_list *)c_ptr");
    c = next;
  }
  anchor->list = nullptr;
}

int send_probe_reqs(ipc_anchor* anchor, curs_list* entry, const std::vector<std::string>& parms,
                    std::string* unique, uint32_t* sequence, int timeout_ms) {
  ChannelHold hold;
  if (!hold) {
    set_comm_error(anchor, COMM_FAILED);
    return anchor->error;
  }
  // Looked at in this thread's turn to write: no other thread of the process then holds the
  // slot, and a request another one just sent counts as a success.
  auto reset_when_stuck = [&hold] {
    int32_t now = shm_now();
    if (debug_on(5))
      write_log('t', "ush0420", "Time now:%d, last succeed:%d\n", now, last_succeed.load());
    // A collector busy with a long run keeps a request in the slot as long as the agents wait
    // for it (WAIT_TIMEOUT, which may pass RESET_AFTER): only a slot held past both is stuck.
    // Unsigned on purpose: a clock set back also counts as a long time without success.
    const int stuck_after = std::max(RESET_AFTER, exchange_wait.load());
    if (static_cast<uint32_t>(now) - static_cast<uint32_t>(last_succeed.load()) >
        static_cast<uint32_t>(stuck_after)) {
      if (debug_on(4)) write_log('i', "ush0430", "Reseting semaphores...\n");
      hold.request()->ResetSemaphore();
      reset_data_channel_unless_read(hold.data());
    }
  };
  // A collector held up in the middle of an answer that nobody here reads any more takes no
  // request: while this thread waits for the slot, such an answer is taken out.
  auto drop_unread_answer = [&hold] { drop_answer_nobody_awaits(hold.data()); };
  *sequence = 0;
  int r = hold.request()->SendRequestWatched(entry->name, parms, unique, sequence, nullptr,
                                             timeout_ms, collector_watch(), reset_when_stuck,
                                             request_written, drop_unread_answer);
  if (r != COMM_OK) {
    if (*sequence != 0) forget_answer(*unique, *sequence);
    set_comm_error(anchor, r);
    return anchor->error;
  }
  last_succeed = shm_now();
  copy_text(anchor->unique, sizeof anchor->unique, unique->c_str());
  anchor->sequence = *sequence;
  return 0;
}

curs_list* get_probe_data(ipc_anchor* anchor, const char* names) {
  if (!names) names = "";
  std::vector<const char*> parm_ptrs;
  for (char* p : anchor->parms)
    if (p) parm_ptrs.push_back(p);

  if (strcmp(names, anchor->last_names) != 0) {
    copy_text(anchor->last_names, sizeof anchor->last_names, names);
    free_cursor(anchor);
    const char* p = names;
    while (*p == ' ') ++p;
    char name[CURSOR_NAME_LENGTH + 1];
    while (next_cursor_name(&p, name) > 0) {
      curs_list* c = add_cursor(anchor);
      if (!c) {
        anchor->last_names[0] = '\0';
        return nullptr;
      }
      memcpy(c->name, name, sizeof c->name);
      bool oversized = false;
      c->pipe_buf = build_request(name, strlen(name), anchor->agent_pipe, parm_ptrs, &oversized);
      if (!c->pipe_buf) break;
    }
  }
  // The entries of an unchanged name list are sent again with the parameters of this call, so
  // every call checks its requests, not only the one that built them; a refused list is
  // built anew by the next call.
  for (curs_list* c = anchor->list; c; c = c->next) {
    if (c->pipe_buf && request_length(strlen(c->name), anchor->agent_pipe, parm_ptrs) <= INT16_MAX)
      continue;
    anchor->last_names[0] = '\0';
    set_error(anchor, COMM_ERR_MEMORY, "No memory available");
    return nullptr;
  }
  std::vector<std::string> parms(parm_ptrs.begin(), parm_ptrs.end());

  // The time-out is the budget of the whole trip: sending, and every answer and chunk read.
  // A time-out of weeks must not wrap into a negative, and so immediate, wait.
  const int budget_ms = agent_wait_ms.load() > 0
                            ? agent_wait_ms.load()
                            : static_cast<int>(std::min<int64_t>(
                                  int64_t{exchange_wait.load()} * 1000, INT_MAX));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
  // Every entry is matched with the id and sequence number of its own request.
  std::vector<std::pair<std::string, uint32_t>> ids;
  // Whatever ends the trip, no answer of it is awaited any more.
  struct Forget {
    const std::vector<std::pair<std::string, uint32_t>>& ids;
    ~Forget() {
      for (const auto& [id, sequence] : ids) forget_answer(id, sequence);
    }
  } forget{ids};
  for (curs_list* c = anchor->list; c; c = c->next) {
    std::string id;
    uint32_t sequence = 0;
    if (send_probe_reqs(anchor, c, parms, &id, &sequence, ms_until(deadline)) != 0)
      return nullptr;
    ids.emplace_back(id, sequence);
  }

  ChannelHold hold;
  if (!hold) {
    set_comm_error(anchor, COMM_FAILED);
    return nullptr;
  }
  size_t k = 0;
  for (curs_list* c = anchor->list; c; c = c->next, ++k) {
    const auto& [expected, expected_sequence] = ids[k];
    int32_t numrow = -1, lenrow = -1;
    char* rows = nullptr;
    int r = receive_answer(hold.data(), expected, expected_sequence, deadline,
                           collector_watch(), &numrow, &lenrow, &rows);
    if (r == COMM_NO_MEMORY) {
      set_error(anchor, COMM_ERR_MEMORY, "No memory available");
      return nullptr;
    }
    const bool matched = r == COMM_OK;
    if (r != COMM_OK && r != COMM_TIMEOUT) {
      set_comm_error(anchor, r);
      return nullptr;
    }
    mem_free(c->data, __FILE__, __LINE__, "(char *)c_ptr->data");
    c->data = nullptr;
    if (!matched) {
      // Another request's rows are never handed over as this one's.
      c->numrow = 0;
      c->lenrow = 0;
      set_comm_error(anchor, COMM_TIMEOUT);
      return nullptr;
    }
    c->numrow = rows ? numrow : 0;
    c->lenrow = lenrow;
    c->data = rows;
  }
  return anchor->list;
}

curs_list* get_probe_reqs(ipc_anchor* anchor) {
  if (debug_on(5)) write_log('t', "ush0400", "Entering: get_probe_reqs\n");
  anchor->error = 0;
  free_cursor(anchor);
  ChannelHold hold;
  std::string name, unique, text;
  uint32_t sequence = 0;
  std::vector<std::string> parms;
  int r = hold ? hold.request()->GetRequestWatched(&name, &unique, &sequence, &parms, &text,
                                                   exchange_wait, request_give_up.load())
               : COMM_FAILED;
  if (r != COMM_OK) {
    set_comm_error(anchor, r);
    if (debug_on(5)) write_log('t', "ush0410", "Call get_probe_reqs: No request\n");
    return nullptr;
  }
  copy_text(anchor->unique, sizeof anchor->unique, unique.c_str());
  anchor->sequence = sequence;

  std::vector<const char*> parm_ptrs;
  for (const auto& p : parms) parm_ptrs.push_back(p.c_str());
  bool oversized = false;
  data_request* req =
      build_request(name.c_str(), name.size(), anchor->agent_pipe, parm_ptrs, &oversized);
  size_t pipe_len = strlen(anchor->agent_pipe);
  auto* node = req ? static_cast<pipe_list*>(mem_alloc(sizeof(pipe_list) + pipe_len, __FILE__,
                                                       __LINE__, "sizeof(*pipe_ptr) + len"))
                   : nullptr;
  if (!node) {
    mem_free(req, __FILE__, __LINE__, "req");
    set_error(anchor, COMM_ERR_MEMORY, "No memory available");
    return nullptr;
  }
  node->next = nullptr;
  node->len = static_cast<int16_t>(pipe_len);
  memcpy(node->text, anchor->agent_pipe, pipe_len);

  curs_list* entry = find_cursor(anchor, req);
  if (!entry) {
    entry = add_cursor(anchor);
    if (!entry) {
      mem_free(req, __FILE__, __LINE__, "req");
      mem_free(node, __FILE__, __LINE__, "pipe_ptr");
      return nullptr;
    }
    copy_text(entry->name, sizeof entry->name, name.c_str());
    entry->numrow = 0;
    entry->lenrow = 0;
    entry->pipe_buf = req;
  } else {
    mem_free(req, __FILE__, __LINE__, "req");
  }

  // The parameters as texts of the kept buffer: those received, then the two empty texts
  // of its closing bytes.
  for (auto& p : anchor->parms) p = nullptr;
  char* buf = reinterpret_cast<char*>(entry->pipe_buf);
  int total = data_request_length(entry->pipe_buf);
  int count = 0;
  for (int pos = request_parms_offset(entry->pipe_buf); pos < total && count < ANCHOR_PARM_COUNT;
       pos += static_cast<int>(strnlen(buf + pos, total - pos)) + 1)
    anchor->parms[count++] = buf + pos;

  pipe_list** tail = &entry->pipe;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return anchor->list;
}

void set_request_give_up(bool (*give_up)()) { request_give_up = give_up; }

int wait_for_request(int timeout_ms) {
  ChannelHold hold;
  if (!hold) return -1;
  int r = hold.request()->WaitForRequest(timeout_ms, request_give_up.load());
  return r == COMM_OK ? 1 : r == COMM_TIMEOUT ? 0 : -1;
}

namespace detail {
int exchange_timeout() { return exchange_wait.load(); }
void reset_exchange_timeout() { exchange_wait = 0; }
void set_last_succeed(int32_t when) { last_succeed = when; }
void set_agent_wait_ms(int ms) { agent_wait_ms = ms; }
}  // namespace detail
