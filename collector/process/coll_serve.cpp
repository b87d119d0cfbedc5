// The agent's requests: one batch taken from the exchange, each request answered with the
// send rows of the cursor it names, or with the status images, or acted on ("RETRACE",
// "SHUTDOWN"), and the answers sent back.
#include "coll_serve.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>

#include "coll_percent.h"
#include "coll_schedule.h"
#include "coll_table_layout.h"
#include "coll_time.h"
#include "jmbcoll.h"
#include "distrib.h"
#include "jmbcomm.h"
#include "jmbstr.h"
#include "jmbutil.h"
#include "row_block.h"

namespace {

constexpr int kAnchorTries = 3;
constexpr int kAnchorRetrySeconds = 3;

coll_detail::RequestWaitSeam g_request_wait = nullptr;

// The collector's waits for a request end at its quit, as its sleeps do.
bool quit_seen() { return quit_requested != 0; }

// The status answers: every record's image, in list order.
struct StatusAnswer {
  const char* name;
  size_t row_length;
  const char* label;
  int (*count)();
  size_t (*images)(unsigned char* out, size_t room);
};
int count_cursors() {
  int n = 0;
  for (const curs* c = cursor_list; c != nullptr; c = c->next) ++n;
  return n;
}
int count_processes() {
  int n = 0;
  for (const distrib* p = distrib_anchor; p != nullptr; p = p->next) ++n;
  return n;
}
constexpr StatusAnswer kStatusAnswers[] = {
    {"C-STATUS", CURS_IMAGE_SIZE, "sizeof(*curs) * count", count_cursors, curs_images},
    {"D-STATUS", DISTRIB_IMAGE_SIZE, "sizeof(*distrib) * count", count_processes, distrib_images},
};

void free_answer(curs_list* entry) {
  mem_free(entry->data, __FILE__, __LINE__, "(char *)c_ptr->data");
  entry->data = nullptr;
  entry->numrow = 0;
  entry->lenrow = 0;
}

// false when the images cannot be allocated.
bool answer_status(curs_list* entry, const StatusAnswer& s) {
  free_answer(entry);
  int count = s.count();
  size_t bytes = static_cast<size_t>(count) * s.row_length;
  auto* data = static_cast<char*>(mem_alloc(bytes, __FILE__, __LINE__, s.label));
  if (data == nullptr) return false;
  size_t written = s.images(reinterpret_cast<unsigned char*>(data), bytes);
  entry->data = data;
  entry->lenrow = static_cast<int32_t>(s.row_length);
  entry->numrow = static_cast<int32_t>(written / s.row_length);
  return true;
}

bool traced_cursor(const char* name) {
  const curs* c = find_cursor(name);
  return c != nullptr && c->trace != 0;
}

// The collector's anchor, made once; the collector stops when the exchange cannot be had.
void make_anchor() {
  set_request_give_up(quit_seen);
  JMBCOMM("initsm");
  for (int attempt = 1; attempt <= kAnchorTries; ++attempt) {
    coll_anchor = static_cast<ipc_anchor*>(JMBCOMM("initc"));
    if (coll_anchor != nullptr) return;
    write_log('e', "iir1510", "Error building EVX IPC environment. Try %d failed\n", attempt);
    if (attempt < kAnchorTries) coll_sleep(kAnchorRetrySeconds);
  }
  write_log('e', "iir1510", "Error building EVX IPC environment\n");
  coll_stop(-1004);
}

// The request's parameters, taken from its own buffer, bound for its run.
void bind_entry_parameters(const curs_list* entry) {
  const char* parms[ANCHOR_PARM_COUNT];
  int count = request_parameters(entry, parms, ANCHOR_PARM_COUNT);
  bind_request_parameters(parms, count);
}

// One entry: false when it failed (it then goes back without rows), or when the status
// images cannot be allocated (*abandon set: nothing is sent).
bool answer_entry(curs_list* entry, bool* abandon) {
  const char* name = entry->name;
  if (std::strcmp(name, "RETRACE") == 0) {
    retrace_requested = 1;
    write_log('i', "cir1850", "Reseting trace.\n");
    return true;
  }
  if (std::strcmp(name, "SHUTDOWN") == 0) {
    request_quit();
    write_log('a', "cir1855", "SHUTDOWN request recieved.\n");
    return true;
  }
  if (debug_on(0) || (verbose_env != 0 && traced_cursor(name)))
    write_log('t', "cir1860", "Demand request. Cursor=%s\n", name);
  for (const StatusAnswer& s : kStatusAnswers) {
    if (std::strcmp(name, s.name) != 0) continue;
    if (!answer_status(entry, s)) *abandon = true;
    return !*abandon;
  }
  bind_entry_parameters(entry);
  bool ok = build_return_data(entry) == 0;
  if (!ok && debug_on(1)) write_log('e', "cir1870", "Get EVX data failed. Cursor=%s\n", name);
  if (verbose_env != 0 && traced_cursor(name))
    write_log('t', "cir1875", "Returning Cur %s, %d Rows, %d bytes in length.\n", name,
              static_cast<int>(entry->numrow), static_cast<int>(entry->lenrow));
  return ok;
}

}  // namespace

void bind_request_parameters(const char* const* parms, int count) {
  curs* percent = find_cursor("%CURSOR");
  if (percent == nullptr) return;
  int n = 0;
  for (columns* col = percent->column_list; col != nullptr; col = col->next) {
    if (str_ncasecmp(col->col_name, "%parm", 5) != 0) continue;
    auto* field = static_cast<char*>(col->value_ref);
    // A column past the request's parameters is empty: a value of an earlier request never
    // answers for this one. The field stays blank-filled for readers of its full width.
    size_t length = n < count && parms[n] != nullptr ? std::strlen(parms[n]) : 0;
    length = std::min<size_t>(length, PERCENT_PARM_MAX);
    std::memset(field, ' ', PERCENT_NUMBER_LENGTH);
    if (length > 0) std::memcpy(field, parms[n], length);
    field[std::max<size_t>(length, PERCENT_NUMBER_LENGTH)] = '\0';
    col->col_length = static_cast<int16_t>(length);
    ++n;
  }
}

namespace {

// Rows as long as those of the agent's table of the cursor's name whose fields lie at other
// places: the agent could not tell them from right ones, so they are not given; said once for
// each table. (Rows of another length the agent refuses itself, AIC0008E.)
bool holds_back_rows(const curs* cursor, uint32_t row_size) {
  if (row_size != table_row_bytes(cursor->cur_name)) return false;
  const std::string difference = table_layout_difference(cursor, false);
  if (difference.empty()) return false;
  static std::set<std::string> said;
  if (said.insert(cursor->cur_name).second)
    write_log('e', "cpr1886",
              "The rows of cursor %s are not given to the agent: its INSERT does not give the "
              "layout of table %s: %s\n",
              cursor->cur_name, cursor->cur_name, difference.c_str());
  return true;
}

}  // namespace

int build_return_data(curs_list* entry) {
  char stamp[15];
  int64_t now = schedule_now(stamp);
  curs* cursor = find_cursor(entry->name);
  if (cursor == nullptr) {
    // A table whose cursor an instance's own collection file lacks answers no rows: said once
    // for each name.
    static std::set<std::string> said;
    if (said.insert(entry->name).second)
      write_log('e', "cpr1884",
                "A request asks for cursor %s, which %scoll.ctl does not define: the table of "
                "that name answers no rows\n",
                entry->name, product_code(0));
    return 1;
  }
  if (now >= cursor->window_end) next_cursor_window(cursor, now);
  // Outside its window a cursor answers without rows, and that is no failure.
  if (now < cursor->window_start) return 0;
  std::memcpy(cursor->last_time, stamp, sizeof cursor->last_time);
  row_block* block = get_cursor_rows(cursor);
  if (block == nullptr || block->count == 0 || block->row_size == 0 ||
      holds_back_rows(cursor, block->row_size)) {
    release_row_block(block);
    return 1;
  }
  if (verbose_env != 0)
    write_log('t', "cpr1885", "Build return data block, cur= %s, rows= %d, len= %d\n",
              cursor->cur_name, static_cast<int>(block->count), static_cast<int>(block->row_size));
  free_answer(entry);
  size_t bytes = static_cast<size_t>(block->count) * static_cast<size_t>(block->row_size);
  auto* data = static_cast<char*>(mem_alloc(bytes, __FILE__, __LINE__, "cl_ptr->count * cl_ptr->len"));
  if (data == nullptr) {
    release_row_block(block);
    return 1;
  }
  std::memcpy(data, block_rows(block), bytes);
  entry->data = data;
  entry->lenrow = block->row_size;
  entry->numrow = block->count;
  release_row_block(block);
  return 0;
}

int do_evx() {
  if (coll_anchor == nullptr) make_anchor();
  if (debug_on(0)) write_log('t', "cir1830", "Check EVX request queue...\n");
  auto* entries = static_cast<curs_list*>(JMBCOMM("get", coll_anchor));
  if (entries == nullptr) {
    int32_t error = coll_anchor->error;
    if (error != 0 && error != COMM_ERR_TIMEOUT) {
      write_log('e', "cir1835", "%s\n", coll_anchor->error_text);
      return -1;
    }
    if (debug_on(0) && error == 0) write_log('t', "cir1840", " No requests!\n");
    return 100;
  }
  if (debug_on(0)) {
    int n = 0;
    for (const curs_list* e = entries; e != nullptr; e = e->next) ++n;
    write_log('t', "cir1845", " Requests=%d\n", n);
  }
  int result = 0;
  for (curs_list* e = entries; e != nullptr; e = e->next) {
    pause_gate();
    bool abandon = false;
    if (!answer_entry(e, &abandon)) result = -1;
    // The agent's wait runs out; the entries go with the next batch.
    if (abandon) return -1;
  }
  JMBCOMM("put", coll_anchor);
  if (coll_anchor->error != 0) write_log('e', "cir1880", "%s\n", coll_anchor->error_text);
  return result;
}

bool await_request(int seconds) {
  if (g_request_wait != nullptr) return g_request_wait(seconds);
  if (coll_anchor == nullptr) {
    coll_wait(seconds);
    return false;
  }
  flush_message_stream();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  if (wait_for_request(seconds * 1000) == 1) {
    pause_gate();
    return true;
  }
  // A wait given up at a quit, or one that failed: the rest of the time is the plain sleep,
  // which a quit ends at once, so a failing wait never turns the loop into a spin.
  auto left = std::chrono::ceil<std::chrono::seconds>(end - std::chrono::steady_clock::now());
  if (left.count() > 0)
    coll_wait(static_cast<int>(left.count()));
  else
    pause_gate();
  return false;
}

void coll_detail::set_request_wait_seam(RequestWaitSeam seam) { g_request_wait = seam; }
