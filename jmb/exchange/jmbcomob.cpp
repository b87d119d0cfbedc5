// Exchange channels: segment headers, the four transfers, the channel reset and the clean-up
// of stale data.
#include "jmbcomob.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "jmbutil.h"

namespace {

std::atomic<uint32_t> unique_counter{0};
std::atomic<detail::ChunkHook> chunk_hook{nullptr};
std::atomic<detail::SendChunkHook> send_chunk_hook{nullptr};
std::atomic<detail::RequestReadHook> request_read_hook{nullptr};

// The current local date and time in the locale's default form, for log lines.
std::string clock_text() {
  char buf[128];
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  if (strftime(buf, sizeof buf, "%c", &tm) == 0) buf[0] = '\0';
  return buf;
}

// Copies at most width - 1 characters of text into a field and zero-fills the rest, so the
// field always ends with a terminator.
void put_field(char* field, size_t width, const char* text) {
  memset(field, 0, width);
  if (text) memcpy(field, text, strnlen(text, width - 1));
}

// A text field of a segment, never read past its width: the other process may have left it
// without a terminator.
std::string get_field(const char* field, size_t width) {
  return std::string(field, strnlen(field, width - 1));
}

// A time-out in seconds as milliseconds: a time-out of weeks must not wrap into a negative,
// and so immediate, wait.
int wait_ms(int seconds) {
  return static_cast<int>(std::clamp<int64_t>(int64_t{seconds} * 1000, 0, INT_MAX));
}

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// A 32-bit word of a segment header that a program reads and acts on: the values it may hold
// and the value that puts it right. Another process can write anything there, and a word
// trusted as it is can refuse every request for good (a request life of -1 makes every
// request too late).
enum class WordRange {
  exact,         // only the sound value
  flag,          // 0 or 1
  time,          // a time of the shared clock, not ahead of it
  time_or_none,  // such a time, or -1
};

struct HeaderWord {
  const char* name;
  int32_t* word;
  WordRange range;
  int32_t sound;
};

bool in_range(const HeaderWord& w, int32_t value, int32_t now) {
  switch (w.range) {
    case WordRange::exact: return value == w.sound;
    case WordRange::flag: return value == 0 || value == 1;
    case WordRange::time_or_none:
      if (value == -1) return true;
      [[fallthrough]];
    case WordRange::time: return shm_age(now, value) >= -SEGMENT_CLOCK_SLACK;
  }
  return false;
}

// Puts every word that is out of its range back to its sound value. True when one was.
bool repair_words(std::initializer_list<HeaderWord> words, int32_t now) {
  bool damaged = false;
  for (const auto& w : words) {
    int32_t value = shm_load(*w.word);
    if (in_range(w, value, now)) continue;
    write_log('e', "nsh0017", "Share memory segment damaged: %s is %d, set right\n", w.name,
              value);
    shm_store(*w.word, w.sound);
    damaged = true;
  }
  return damaged;
}

}  // namespace

int32_t shm_now() { return static_cast<int32_t>(static_cast<uint32_t>(time(nullptr))); }

namespace {
// The agents' wait for a sample's rows as the collector read it at its start; 0 until then.
std::atomic<int32_t> agent_wait_seconds{0};
}  // namespace

void set_agent_wait_seconds(int seconds) { agent_wait_seconds = seconds; }

int32_t request_life(int32_t word) { return std::max(word, agent_wait_seconds.load()); }

int ms_until(std::chrono::steady_clock::time_point deadline) {
  // Rounded up: a wait of the whole milliseconds left never ends before the deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

int32_t shm_load(const int32_t& word) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(word)).load(std::memory_order_acquire);
}

void shm_store(int32_t& word, int32_t value) {
  std::atomic_ref<int32_t>(word).store(value, std::memory_order_release);
}

uint32_t shm_load(const uint32_t& word) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire);
}

void shm_store(uint32_t& word, uint32_t value) {
  std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release);
}

std::string make_unique_id(const std::string& name) {
  uint32_t count = ++unique_counter;
  char buf[48];
  snprintf(buf, sizeof buf, "-%.12u-%.4u", static_cast<uint32_t>(shm_now()), count);
  return name + buf;
}

JMBRequest::JMBRequest(const std::string& name_, const std::vector<std::string>& parms_,
                       const std::string& text_)
    : name(name_), unique(make_unique_id(name_)), text(text_), parms(parms_) {}

JMBRequest::JMBRequest(const std::string& name_, const std::string& unique_,
                       const std::vector<std::string>& parms_, const std::string& text_)
    : name(name_), unique(unique_), text(text_), parms(parms_) {}

JMBDataRow::JMBDataRow(const char* rows_, int32_t numrow_, int32_t lenrow_)
    : numrow(numrow_), lenrow(lenrow_) {
  int64_t len = static_cast<int64_t>(numrow_) * lenrow_;
  if (rows_ && numrow_ > 0 && lenrow_ > 0) rows.assign(rows_, rows_ + len);
}

JMBShareMemory::JMBShareMemory(const std::string& name, size_t size,
                               const win::ObjectAccess& access)
    : mapping_(name, size, access) {
  if (!mapping_.IsValid())
    write_log('e', "nsh0001", "Failed to create file map, error# %d%s\n",
              static_cast<int>(mapping_.Error()), win::run_directory_note().c_str());
}

ShareCommObject::ShareCommObject(ChannelType type, const win::ObjectAccess& access,
                                 size_t size, const std::string& segment_name,
                                 const std::string& semaphore_base,
                                 ReqShmSegment* request_view, const std::atomic<bool>* cancel)
    : JMBShareMemory(segment_name, size, access), type_(type), cancel_(cancel) {
  if (!MappingValid()) return;
  // Segment header: only the creator writes the shared times and indexes; an opener must
  // not disturb a channel that the other program is already using.
  if (type_ == ChannelType::request) {
    req_ = static_cast<ReqShmSegment*>(View());
    if (!Existed()) {
      shm_store(req_->life, REQUEST_LIFE);
      shm_store(req_->reader_index, 0);
      shm_store(req_->writer_index, 0);
      shm_store(req_->last_request_time, shm_now());
    }
  } else {
    data_ = static_cast<DataShmSegment*>(View());
    req_ = request_view;
    // This also marks a message still in flight as given up: its reader was a process of
    // the program that now opens the channel afresh.
    shm_store(data_->reader_finished, 1);
    if (!Existed()) {
      shm_store(data_->reader_index, 0);
      shm_store(data_->writer_index, 0);
      if (req_) shm_store(req_->last_data_time, shm_now());
    }
  }
  avail_ = std::make_unique<win::Semaphore>(semaphore_base + "Avail", 1, 1, access);
  fill_ = std::make_unique<win::Semaphore>(semaphore_base + "Fill", 0, 1, access);
  for (const auto* sem : {avail_.get(), fill_.get()}) {
    if (!sem->IsValid())
      write_log('e', "nlk0001", "Create semaphore failed, error# %d%s\n",
                static_cast<int>(sem->Error()), win::run_directory_note().c_str());
  }
}

ShareCommObject::~ShareCommObject() {
  avail_.reset();
  fill_.reset();
}

bool ShareCommObject::isValid() {
  return MappingValid() && avail_ && avail_->IsValid() && fill_ && fill_->IsValid() &&
         (type_ == ChannelType::request || req_ != nullptr);
}

void ShareCommObject::WakeWaiters() {
  if (avail_) avail_->WakeAll();
  if (fill_) fill_->WakeAll();
}

// 0 when taken, -10 when the time ran out, -1 when the wait failed (or the exchange shuts
// down); logs as the channel's waits do.
int ShareCommObject::TakeSemaphore(win::Semaphore* sem, int timeout_ms, bool log_timeout) {
  DWORD r = sem->Wait(static_cast<DWORD>(std::max(timeout_ms, 0)), cancel_);
  if (r == WAIT_OBJECT_0) return 0;
  if (r == WAIT_TIMEOUT) {
    if (log_timeout && debug_on(5))
      write_log('i', "nlk0004", "Timeout when acquiring semaphore\n");
    return COMM_TIMEOUT;
  }
  int error = cancel_ && cancel_->load() ? static_cast<int>(win::ERROR_OPERATION_ABORTED)
                                         : static_cast<int>(win::ERROR_GEN_FAILURE);
  write_log('e', "nlk0003", "Acquire semaphore failed, error# %d\n", error);
  return COMM_FAILED;
}

// TakeSemaphore until the deadline. With peer_gone the wait goes in slices, and between them
// it asks whether anybody is left to release the semaphore: *gone and COMM_FAILED as soon as
// nobody is, instead of the rest of the time-out. With meanwhile the slices are of
// MEANWHILE_LOOK_MS, and meanwhile runs after each.
int ShareCommObject::TakeWatched(win::Semaphore* sem, Clock::time_point deadline,
                                 PeerGone peer_gone, bool* gone, int look_ms,
                                 const std::function<void()>& meanwhile) {
  *gone = false;
  if (!peer_gone && !meanwhile) return TakeSemaphore(sem, ms_until(deadline));
  const int slice = meanwhile ? std::min(look_ms, MEANWHILE_LOOK_MS) : look_ms;
  auto look_at = deadline_after(look_ms);
  for (;;) {
    const int left = ms_until(deadline);
    const bool last = left <= slice;
    int r = TakeSemaphore(sem, last ? left : slice, last);
    if (r != COMM_TIMEOUT || last) return r;
    if (meanwhile) meanwhile();
    if (!peer_gone || (meanwhile && Clock::now() < look_at)) continue;
    look_at = deadline_after(look_ms);
    if (peer_gone()) {
      *gone = true;
      return COMM_FAILED;
    }
  }
}

void ShareCommObject::ReleaseFailed(DWORD result) {
  if (result != static_cast<DWORD>(ERROR_TOO_MANY_POSTS))
    write_log('e', "nlk0002", "Release semaphore failed, error# %d\n", static_cast<int>(result));
}

// Only for a channel that nobody of this process holds: a holder of its token who is still at
// work would find the token doubled once it hands it on.
void ShareCommObject::ResetSemaphore() {
  if (!isValid()) return;
  if (debug_on(5)) write_log('t', "nsh0036", "Resetting Semaphore...\n");
  // A message in the slot is taken out as its reader takes it, and the slot freed as its
  // reader frees it: the token passes on and is never doubled.
  if (TakeSemaphore(fill_.get(), 0, false) == 0) {
    DWORD rel = avail_->Release();
    if (rel != ERROR_SUCCESS) ReleaseFailed(rel);
    return;
  }
  DWORD r = avail_->Release();
  // Avail already at its maximum means no writer holds the slot, so no message can be on
  // its way into it. Otherwise the token was held (by a holder that died, or one still at
  // work): a message still being written is waited for a moment and drained.
  if (r == static_cast<DWORD>(ERROR_TOO_MANY_POSTS)) return;
  if (r != ERROR_SUCCESS) ReleaseFailed(r);
  TakeSemaphore(fill_.get(), RESET_DRAIN_MS);
}

int ShareCommObject::SendRequest(const std::string& name, const std::vector<std::string>& parms,
                                 std::string* unique, uint32_t* sequence, const char* text,
                                 int timeout) {
  return SendRequestWatched(name, parms, unique, sequence, text, wait_ms(timeout), nullptr);
}

int ShareCommObject::SendRequestWatched(const std::string& name,
                                        const std::vector<std::string>& parms,
                                        std::string* unique, uint32_t* sequence,
                                        const char* text, int timeout_ms, PeerGone peer_gone,
                                        const std::function<void()>& first,
                                        Announce announce,
                                        const std::function<void()>& meanwhile) {
  if (!isValid() || !req_) return COMM_FAILED;
  if (debug_on(5))
    write_log('t', "ush0280", "SendRequest(%s): %s, timeout=%d\n", clock_text().c_str(),
              name.c_str(), (timeout_ms + 999) / 1000);
  JMBRequest request(name, parms, text ? text : "");
  if (unique) *unique = request.unique;
  const auto deadline = deadline_after(timeout_ms);
  // One writer of the process at a time: two threads that both held a token of the slot
  // would write its name, id and parameters over each other.
  std::unique_lock<std::timed_mutex> writing(writer_, std::defer_lock);
  if (!writing.try_lock_until(deadline)) {
    if (debug_on(5)) write_log('i', "nlk0004", "Timeout when acquiring semaphore\n");
    return COMM_TIMEOUT;
  }
  if (first) first();
  bool gone = false;
  if (TakeWatched(avail_.get(), deadline, peer_gone, &gone, PEER_LOOK_MS, meanwhile) != 0)
    return gone ? COMM_FAILED : COMM_TIMEOUT;

  // The word counts the requests of every agent process of the instance: the number is this
  // request's alone even where its unique id is not. 0 is skipped, as no request has it.
  std::atomic_ref<uint32_t> counter(req_->sequence);
  uint32_t number = counter.fetch_add(1) + 1;
  if (number == 0) number = counter.fetch_add(1) + 1;
  if (sequence) *sequence = number;
  put_field(req_->name, sizeof req_->name, request.name.c_str());
  put_field(req_->unique, sizeof req_->unique, request.unique.c_str());
  if (text) put_field(req_->text, sizeof req_->text, text);
  memset(req_->parms, 0, sizeof req_->parms);
  for (size_t i = 0; i < request.parms.size() && i < REQ_PARM_COUNT; ++i)
    put_field(req_->parms[i], REQ_PARM_WIDTH, request.parms[i].c_str());
  shm_store(req_->last_request_time, shm_now());
  if (announce) announce(request.unique, number);

  DWORD rel = fill_->Release();
  if (rel != ERROR_SUCCESS) {
    ReleaseFailed(rel);
    ResetSemaphore();
    write_log('e', "nsh0002", "Failed to release Filled semaphore\n");
    return COMM_FAILED;
  }
  if (debug_on(5))
    write_log('t', "ush0290", "It's %s. Finish sending request to share memory, Unique=%s\n",
              clock_text().c_str(), request.unique.c_str());
  return COMM_OK;
}

int ShareCommObject::GetRequest(std::string* name, std::string* unique, uint32_t* sequence,
                                std::vector<std::string>* parms, std::string* text,
                                int timeout) {
  return GetRequestWatched(name, unique, sequence, parms, text, timeout, nullptr);
}

int ShareCommObject::WaitForRequest(int timeout_ms, PeerGone give_up) {
  if (!isValid() || !req_) return COMM_FAILED;
  const auto deadline = deadline_after(timeout_ms);
  for (;;) {
    if (give_up && give_up()) return COMM_TIMEOUT;
    const int left = ms_until(deadline);
    // Asked again between slices: a quit raised just before a slice began is seen at its end.
    DWORD r = fill_->WaitPosted(static_cast<DWORD>(give_up ? std::min(left, GIVE_UP_LOOK_MS) : left),
                                cancel_);
    if (r == WAIT_OBJECT_0) return COMM_OK;
    if (r != WAIT_TIMEOUT) return COMM_FAILED;
    if (left <= GIVE_UP_LOOK_MS || !give_up) return COMM_TIMEOUT;
  }
}

int ShareCommObject::GetRequestWatched(std::string* name, std::string* unique, uint32_t* sequence,
                                       std::vector<std::string>* parms, std::string* text,
                                       int timeout, PeerGone give_up) {
  if (!isValid() || !req_) return COMM_FAILED;
  if (debug_on(5))
    write_log('t', "ush0300", "GetRequest(%s): Entering, timeout=%d\n", clock_text().c_str(),
              timeout);
  bool given_up = give_up && give_up();
  if (given_up ||
      TakeWatched(fill_.get(), deadline_after(wait_ms(timeout)), give_up, &given_up,
                  GIVE_UP_LOOK_MS) != 0) {
    if (debug_on(5))
      write_log('t', "nsh0003", "Failed to acquire Filled semaphore within timeout limit\n");
    return COMM_TIMEOUT;
  }
  std::string got_unique = get_field(req_->unique, sizeof req_->unique);
  if (unique) *unique = got_unique;
  if (sequence) *sequence = shm_load(req_->sequence);
  if (name) *name = get_field(req_->name, sizeof req_->name);
  if (parms) {
    parms->clear();
    for (int i = 0; i < REQ_PARM_COUNT; ++i)
      if (req_->parms[i][0] != '\0') parms->push_back(get_field(req_->parms[i], REQ_PARM_WIDTH));
  }
  if (text) *text = req_->text[0] != '\0' ? get_field(req_->text, sizeof req_->text) : "";

  DWORD rel = avail_->Release();
  if (rel != ERROR_SUCCESS) {
    ReleaseFailed(rel);
    write_log('e', "nsh0004", "Failed to release Available semaphore\n");
  }
  // No reset after this: a writer waiting for the slot may already have taken the token just
  // released, and a reset would hand the slot to a second writer beside it.
  if (auto hook = request_read_hook.load()) hook();

  if (RequestWordsDamaged()) return COMM_FAILED;
  int32_t now = shm_now();
  int32_t written = shm_load(req_->last_request_time);
  int32_t life = request_life(shm_load(req_->life));
  if (shm_age(now, written) > life) {
    write_log('i', "nsh0012",
              "It's %s. Request '%s' received too late to process(now:%d, finish write:%d, "
              "timeout:%d)\n",
              clock_text().c_str(), got_unique.c_str(), now, written, life);
    return COMM_FAILED;
  }
  if (debug_on(5))
    write_log('t', "ush0320", "GetRequest(%s): Leaving, unique=%s, timeout=%d\n",
              clock_text().c_str(), got_unique.c_str(), timeout);
  return COMM_OK;
}

// The words of the request segment that the collector acts on.
bool ShareCommObject::RequestWordsDamaged() {
  int32_t now = shm_now();
  return repair_words({{"request life", &req_->life, WordRange::exact, REQUEST_LIFE},
                       {"request reader index", &req_->reader_index, WordRange::exact, 0},
                       {"request writer index", &req_->writer_index, WordRange::exact, 0},
                       {"last request time", &req_->last_request_time, WordRange::time, now}},
                      now);
}

// The words of the data channel that the collector acts on; the caller cleans the channel.
bool ShareCommObject::DataWordsDamaged() {
  return repair_words(
      {{"reader-finished flag", &data_->reader_finished, WordRange::flag, 1},
       {"data reader index", &data_->reader_index, WordRange::exact, 0},
       {"data writer index", &data_->writer_index, WordRange::exact, 0},
       {"last data time", &req_->last_data_time, WordRange::time_or_none, -1}},
      shm_now());
}

int ShareCommObject::clean_stale_data() {
  if (!data_ || !req_) return 0;
  int32_t written = shm_load(req_->last_data_time);
  // A time ahead of the clock would keep unread data from ever growing stale.
  int32_t age = shm_age(shm_now(), written);
  if (written == -1 || (age <= STALE_DATA_AGE && age >= -SEGMENT_CLOCK_SLACK)) return 0;
  if (debug_on(5)) {
    std::string id = get_field(data_->unique, sizeof data_->unique);
    std::string now = clock_text();
    write_log('i', "nsh0011", "It's %s. Data for cursor %s are cleaned\n", now.c_str(),
              id.c_str());
    write_log('i', "nsh0011", "It's %s. SendData: Data for cursor %s is cleaned\n", now.c_str(),
              id.c_str());
  }
  FinishRead();
  return 1;
}

// The slot's chunk is taken or cleaned away: the words that said which request it answered
// and its place go back to 0 before the slot is free again. A collector of the earlier build
// writes neither, so its chunks carry what the slot holds: 0, and not the number of a chunk
// of this build that came before them (a collector rolled back while the agent runs).
void ShareCommObject::ForgetChunkNumber() {
  shm_store(data_->sequence, 0u);
  data_->part = 0;
}

// The channel back to idle after a message was read or cleaned away.
void ShareCommObject::FinishRead() {
  ForgetChunkNumber();
  shm_store(data_->reader_index, 0);
  shm_store(data_->writer_index, 0);
  ResetSemaphore();
  shm_store(data_->reader_finished, 1);
  shm_store(req_->last_data_time, -1);
}

// The previous message must be read to its end, given up or cleaned away before a new one
// goes into the slot. The wait keeps its bound of 20 x 3 s but looks often, so that a reader
// that is done, or unread data that grew stale meanwhile, end it at once.
int ShareCommObject::WaitForReader() {
  auto end = deadline_after(READER_WAIT_TRIES * READER_WAIT_INTERVAL * 1000);
  while (shm_load(data_->reader_finished) == 0 && Clock::now() < end) {
    if (cancel_ && cancel_->load()) return COMM_FAILED;
    if (clean_stale_data()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (cancel_ && cancel_->load()) return COMM_FAILED;
  if (shm_load(data_->reader_finished) == 0 && debug_on(5))
    write_log('t', "ush0350", "Reader should already finish read now!\n");
  return COMM_OK;
}

// With the last message read to its end or given up, a chunk still in the slot is a rest of
// it that was sent after its reader left. Nobody takes it, and it would hold the slot until
// it grew stale: it is taken out as a reader would take it.
void ShareCommObject::DropDeadChunk() {
  if (shm_load(data_->reader_finished) == 0) return;
  if (TakeSemaphore(fill_.get(), 0, false) != 0) return;
  if (debug_on(5))
    write_log('i', "nsh0011", "It's %s. Data for cursor %s are cleaned\n", clock_text().c_str(),
              get_field(data_->unique, sizeof data_->unique).c_str());
  shm_store(req_->last_data_time, -1);
  ForgetChunkNumber();
  DWORD rel = avail_->Release();
  if (rel != ERROR_SUCCESS) ReleaseFailed(rel);
}

// The slot for the first chunk of a message: a slot held by unread data older than the
// stale-data age is cleaned and waited for again.
int ShareCommObject::TakeSlotForFirstChunk(int timeout) {
  bool reset_dead_writer = false;
  for (;;) {
    if (TakeSemaphore(avail_.get(), wait_ms(timeout)) == 0) return COMM_OK;
    if (cancel_ && cancel_->load()) return COMM_FAILED;
    write_log('e', "nsh0003", "Failed to acquire Available semaphore\n");
    if (clean_stale_data()) continue;
    // No unread data is recorded, yet the slot is not free: the collector is the only
    // writer and sends from one thread, so a collector that died inside a send holds it.
    // Nobody else would ever put the channel back, and no rows would reach the agent again.
    if (!reset_dead_writer && shm_load(req_->last_data_time) == -1) {
      reset_dead_writer = true;
      ResetSemaphore();
      continue;
    }
    return COMM_TIMEOUT;
  }
}

// The slot for the next chunk of a message. Its reader may give the message up meanwhile (its
// time ran out, or the message is not the answer it waits for); the wait looks for that every
// GIVE_UP_POLL_MS, so that the rest is not sent to nobody.
ShareCommObject::SlotWait ShareCommObject::TakeSlotForNextChunk(int timeout) {
  auto deadline = deadline_after(wait_ms(timeout));
  for (;;) {
    int left = ms_until(deadline);
    bool last_try = left <= GIVE_UP_POLL_MS;
    int r = TakeSemaphore(avail_.get(), std::min(left, GIVE_UP_POLL_MS), last_try);
    bool given_up = shm_load(data_->reader_finished) != 0;
    if (r == 0) return given_up ? SlotWait::given_up_held : SlotWait::taken;
    if (r != COMM_TIMEOUT) return SlotWait::failed;
    if (given_up) return SlotWait::given_up;
    if (last_try) return SlotWait::timed_out;
  }
}

// The reader stopped taking this message: the rest is not sent. A slot this side holds goes
// back at once; otherwise the chunk sent last lies unread in it and a reset takes it out.
int ShareCommObject::DropGivenUpMessage(const char* unique, SlotWait how) {
  write_log('i', "nsh0018", "It's %s. Data for %s are no longer read, the rest is not sent\n",
            clock_text().c_str(), unique);
  if (how != SlotWait::given_up_held) {
    FinishRead();
    return COMM_TIMEOUT;
  }
  shm_store(data_->writer_index, 0);
  shm_store(req_->last_data_time, -1);
  DWORD rel = avail_->Release();
  if (rel != ERROR_SUCCESS) ReleaseFailed(rel);
  return COMM_TIMEOUT;
}

int ShareCommObject::SendData(const char* unique, uint32_t sequence, int32_t numrow,
                              int32_t lenrow, const char* rows, int timeout) {
  if (!isValid() || !data_) return COMM_FAILED;
  if (RequestWordsDamaged()) return COMM_FAILED;
  int32_t now = shm_now();
  int32_t last_request = shm_load(req_->last_request_time);
  int32_t life = request_life(shm_load(req_->life));
  if (shm_age(now, last_request) > life) {
    write_log('i', "nsh0013", "Data for Request '%s' are too late to send(%d, %d, %d)\n",
              unique ? unique : "", now, last_request, life);
    return COMM_OK;
  }
  if (DataWordsDamaged()) {
    FinishRead();
    return COMM_FAILED;
  }
  clean_stale_data();
  if (debug_on(5))
    write_log('t', "ush0340", "SendData(%s): Entering, timeout=%d\n", clock_text().c_str(),
              timeout);
  if (!unique || !*unique) {
    write_log('e', "nsh0007", "Unique name is not supplied\n");
    return COMM_FAILED;
  }

  int64_t product = static_cast<int64_t>(numrow) * lenrow;
  // A header of rows without the rows would hand the agent the bytes of the previous message
  // still lying in the chunk: refuse it before the channel is touched.
  if (product > 0 && !rows) {
    write_log('e', "nsh0016", "No rows supplied for %s(numrow:%d, lenrow:%d)\n", unique, numrow,
              lenrow);
    return COMM_FAILED;
  }
  const char* bytes = rows;
  int64_t remaining = product;
  if (product == 0) {
    bytes = "NONE";
    remaining = 4;
  } else if (product < 0) {
    remaining = 0;  // the header alone
  }

  if (WaitForReader() != COMM_OK) return COMM_FAILED;
  DropDeadChunk();

  int64_t offset = 0;
  int chunks = 0;
  do {
    if (chunks == 0) {
      int r = TakeSlotForFirstChunk(timeout);
      if (r != COMM_OK) return r;
      // From here until its reader is done the message is in flight: the flag set back to 1
      // before the last chunk went out is the reader giving the message up.
      shm_store(data_->reader_finished, 0);
    } else {
      SlotWait wait = TakeSlotForNextChunk(timeout);
      if (wait == SlotWait::failed && cancel_ && cancel_->load()) return COMM_FAILED;
      if (wait == SlotWait::given_up || wait == SlotWait::given_up_held)
        return DropGivenUpMessage(unique, wait);
      if (wait != SlotWait::taken) {
        write_log('e', "nsh0003", "Failed to acquire Available semaphore\n");
        // The rest of the message is not sent: the chunk sent last, unread in the slot, must
        // not wait there to be read as the start of the next answer.
        FinishRead();
        return COMM_TIMEOUT;
      }
    }
    // Every chunk says which request's answer it is and where in it it belongs: a chunk that
    // reaches a reader of another message, or out of its place, is known as such.
    shm_store(data_->sequence, sequence);
    put_field(data_->unique, sizeof data_->unique, unique);
    shm_store(data_->numrow, numrow);
    shm_store(data_->lenrow, lenrow);
    data_->part = static_cast<uint16_t>(chunks + 1);
    if (remaining > 0) {
      // The chunk as if cleared first: the bytes, then zeros to its end.
      int64_t n = std::min<int64_t>(remaining, DATA_CHUNK_SIZE);
      memcpy(data_->chunk, bytes + offset, static_cast<size_t>(n));
      memset(data_->chunk + n, 0, sizeof data_->chunk - static_cast<size_t>(n));
      offset += n;
      remaining -= n;
    }
    shm_store(data_->writer_index, 0);
    shm_store(req_->last_data_time, shm_now());
    ++chunks;
    auto hook = send_chunk_hook.load();
    if (hook) hook(chunks, false);
    DWORD rel = fill_->Release();
    if (rel != ERROR_SUCCESS) {
      ReleaseFailed(rel);
      // The message is cut here: nothing of it may be taken for an answer.
      FinishRead();
      write_log('e', "nsh0004", "Failed to Release Filled semaphore\n");
      return COMM_FAILED;
    }
    if (hook) hook(chunks, true);
  } while (remaining > 0);

  if (debug_on(5))
    write_log('t', "ush0360", "SendData(%s): Leaving, unique=%s, numrow=%d, lenrow=%d\n",
              clock_text().c_str(), unique, numrow, lenrow);
  return COMM_OK;
}

int ShareCommObject::GetData(const char* expected, uint32_t expected_sequence,
                             std::string* unique, uint32_t* sequence, int32_t* numrow,
                             int32_t* lenrow, char** rows, int timeout) {
  return GetDataWithin(expected, expected_sequence, unique, sequence, numrow, lenrow, rows,
                       wait_ms(timeout));
}

namespace {

// What the header of the data segment says of the chunk in the slot.
struct ChunkLabel {
  uint32_t sequence;
  uint16_t part;
  std::string unique;
  int32_t numrow, lenrow;
  bool operator==(const ChunkLabel&) const = default;
};

ChunkLabel label_of(const DataShmSegment* d) {
  return {shm_load(d->sequence), d->part, get_field(d->unique, sizeof d->unique),
          shm_load(d->numrow), shm_load(d->lenrow)};
}

// Whether a chunk of a collector that numbers nothing belongs to the message begun as `due`:
// its chunks carry no place, and its header stays as the first chunk wrote it.
bool same_unnumbered(const ChunkLabel& got, const ChunkLabel& due) {
  return got.sequence == 0 && got.unique == due.unique && got.numrow == due.numrow &&
         got.lenrow == due.lenrow;
}

// Whether piece `part` is the last of a message of that many bytes (4 for one without rows).
bool last_part(uint16_t part, int64_t bytes) {
  return part >= 1 && int64_t{part} * DATA_CHUNK_SIZE >= std::max<int64_t>(bytes, 4);
}

}  // namespace

// A chunk that is no piece of the reader's message is taken out, and the writer of its
// message told to send no more of it: its reader left or gives it up.
void ShareCommObject::DropChunk(bool last) {
  ForgetChunkNumber();
  shm_store(data_->reader_index, 0);
  if (last) shm_store(req_->last_data_time, -1);
  shm_store(data_->reader_finished, 1);
  DWORD rel = avail_->Release();
  if (rel != ERROR_SUCCESS) {
    ReleaseFailed(rel);
    write_log('e', "nsh0006", "Failed to release Available semaphore\n");
  }
}

int ShareCommObject::GetDataWithin(const char* expected, uint32_t expected_sequence,
                                   std::string* unique, uint32_t* sequence, int32_t* numrow,
                                   int32_t* lenrow, char** rows, int timeout_ms,
                                   PeerGone peer_gone, Awaited awaited, bool* whole) {
  *rows = nullptr;
  if (whole) *whole = false;
  if (!isValid() || !data_) return COMM_FAILED;
  if (debug_on(5))
    write_log('t', "ush0370", "GetData(%s): Entering, timeout=%d\n", clock_text().c_str(),
              timeout_ms / 1000);
  // One budget for the whole message: a fresh wait for every chunk would let a message that
  // trickles in outlast the caller's time-out many times over.
  auto deadline = deadline_after(timeout_ms);
  if (!expected) expected = "";
  bool first = true;
  bool no_memory = false;
  int64_t remaining = 0, product = 0, offset = 0;
  char* buffer = nullptr;
  int chunks = 0;
  ChunkLabel due{};  // what the next chunk of the message must say of itself
  bool numbered = true;
  do {
    bool gone = false;
    if (TakeWatched(fill_.get(), deadline, peer_gone, &gone) != 0) {
      if (buffer) MEM_FREE(buffer);
      // Given up in the middle of a message: the flag tells the writer to send no more of it.
      // Otherwise the rest would keep coming into the slot, and the next request would read
      // a piece of it as the start of its own answer. A channel that carries another message
      // by now keeps its flag: it is that message's reader's. A number of 0 is the one this
      // reader left after the chunk it took last, or a message of the earlier build, only
      // while the slot still names this message: every reader leaves 0 after a chunk, and a
      // 0 under another message's name is that message's reader's.
      uint32_t in_slot = shm_load(data_->sequence);
      if (!first && (in_slot == due.sequence ||
                     (in_slot == 0 && get_field(data_->unique, sizeof data_->unique) ==
                                          due.unique)))
        shm_store(data_->reader_finished, 1);
      return gone ? COMM_FAILED : COMM_TIMEOUT;
    }
    ChunkLabel got = label_of(data_);
    if (first) {
      first = false;
      *unique = got.unique;
      *sequence = got.sequence;
      *numrow = got.numrow;
      *lenrow = got.lenrow;
      product = static_cast<int64_t>(*numrow) * *lenrow;
      // The header comes from another process: a count or length that is negative, or
      // whose product no answer can reach, is damage, not a size to allocate.
      if (*numrow < 0 || *lenrow < 0 || product > MAX_MESSAGE_BYTES ||
          shm_load(data_->reader_index) != 0) {
        write_log('e', "nsh0015", "Bad data header for %s(numrow:%d, lenrow:%d)\n",
                  unique->c_str(), *numrow, *lenrow);
        FinishRead();
        return COMM_FAILED;
      }
      remaining = product == 0 ? 4 : product;
      // A collector of the earlier build numbers neither its messages nor their chunks.
      numbered = got.sequence != 0;
      if (!numbered && !unnumbered_said_.exchange(true))
        write_log('w', "nsh0020",
                  "Data for %s carry no request number: their collector is of an earlier "
                  "build, and its answers are taken by their unique id alone\n",
                  unique->c_str());
      bool own = answers_request(got.unique, got.sequence, expected, expected_sequence);
      // Another thread of this process waits for it: read whole, to be handed over.
      bool kept = own || (awaited && awaited(got.unique, got.sequence));
      if (!kept || (numbered && got.part != 1)) {
        // Not an answer waited for here, or only a later piece of one whose start went to a
        // reader that left: dropped after this chunk instead of read whole. The flag tells
        // its writer to stop, so that its rest neither eats this request's budget nor lies
        // in the slot for the next request.
        if (kept)
          write_log('e', "nsh0019", "Data for %s came out of order (piece %d, not %d)\n",
                    got.unique.c_str(), got.part, 1);
        else
          write_log('i', "nsh0014", "Get Data for %s, not for %s\n", unique->c_str(), expected);
        // Without numbers a message is known to end here only when it fits one chunk.
        DropChunk(numbered ? last_part(got.part, product) : remaining <= DATA_CHUNK_SIZE);
        // A later piece of this request's own answer: its start went to another reader, so
        // the answer cannot be whole any more.
        return own ? COMM_FAILED : COMM_OK;
      }
      due = got;
      if (whole) *whole = true;
      if (product > 0) {
        buffer = static_cast<char*>(mem_alloc(static_cast<size_t>(product), __FILE__, __LINE__,
                                              "len"));
        no_memory = buffer == nullptr;
      }
    } else if (!(numbered ? got == due : same_unnumbered(got, due))) {
      // In the middle of the answer a chunk that is not its next piece: part of it went to
      // another reader, or its writer stopped and another message took the slot. Nothing of
      // it is handed over.
      if (buffer) MEM_FREE(buffer);
      if (got.unique == due.unique && got.sequence == due.sequence) {
        // Another piece of this same answer, or its header changed: nobody else wants it.
        if (numbered && got.part != due.part)
          write_log('e', "nsh0019", "Data for %s came out of order (piece %d, not %d)\n",
                    expected, got.part, due.part);
        else
          write_log('e', "nsh0015", "Bad data header for %s(numrow:%d, lenrow:%d)\n",
                    expected, got.numrow, got.lenrow);
        DropChunk(numbered && last_part(got.part, product));
      } else {
        // Another message's: it goes back into the slot for its own reader, and that
        // message's flag is left alone.
        write_log('i', "nsh0014", "Get Data for %s, not for %s\n", got.unique.c_str(),
                  expected);
        DWORD rel = fill_->Release();
        if (rel != ERROR_SUCCESS) ReleaseFailed(rel);
      }
      return COMM_FAILED;
    }
    int64_t n = std::min<int64_t>(remaining, DATA_CHUNK_SIZE);
    if (buffer && product > 0) memcpy(buffer + offset, data_->chunk, static_cast<size_t>(n));
    offset += n;
    remaining -= n;
    due.part = static_cast<uint16_t>(due.part + 1);
    ForgetChunkNumber();
    shm_store(data_->reader_index, 0);
    DWORD rel = avail_->Release();
    if (auto hook = chunk_hook.load()) hook(++chunks);
    if (rel != ERROR_SUCCESS) {
      ReleaseFailed(rel);
      write_log('e', "nsh0006", "Failed to release Available semaphore\n");
      break;
    }
  } while (remaining > 0);

  FinishRead();
  if (debug_on(5))
    write_log('t', "ush0380", "GetData(%s): get unique=%s, numrow=%d, lenrow=%d\n",
              clock_text().c_str(), unique->c_str(), *numrow, *lenrow);
  if (no_memory) return COMM_NO_MEMORY;
  // The slot went back to the writer before the message was whole (the release found it
  // free already): the rest never arrives here, and part of the rows is no answer.
  if (remaining > 0) {
    if (buffer) MEM_FREE(buffer);
    return COMM_FAILED;
  }
  *rows = buffer;
  return COMM_OK;
}

int JMBThreadCommObject::SendRequest(const std::string& name,
                                     const std::vector<std::string>& parms, std::string* unique,
                                     uint32_t* sequence, const char* text, int) {
  request_lock_.Lock();
  queue_.emplace_back(JMBRequest(name, parms, text ? text : ""), ++last_sequence_);
  if (unique) *unique = queue_.back().first.unique;
  if (sequence) *sequence = queue_.back().second;
  request_lock_.Unlock();
  return COMM_OK;
}

int JMBThreadCommObject::GetRequest(std::string* name, std::string* unique, uint32_t* sequence,
                                    std::vector<std::string>* parms, std::string* text, int) {
  request_lock_.Lock();
  if (queue_.empty()) {
    request_lock_.Unlock();
    return COMM_FAILED;
  }
  auto [r, number] = std::move(queue_.front());
  queue_.pop_front();
  request_lock_.Unlock();
  if (name) *name = r.name;
  if (unique) *unique = r.unique;
  if (sequence) *sequence = number;
  if (parms) *parms = r.parms;
  if (text) *text = r.text;
  return COMM_OK;
}

int JMBThreadCommObject::SendData(const char* unique, uint32_t, int32_t, int32_t, const char*,
                                  int) {
  if (debug_on(5) && (!unique || !*unique)) {
    write_log('e', "tsh0001", "Unique name is not supplied\n");
    return COMM_FAILED;
  }
  return COMM_OK;
}

int JMBThreadCommObject::GetData(const char*, uint32_t, std::string*, uint32_t*, int32_t*,
                                 int32_t*, char** rows, int) {
  *rows = nullptr;
  return COMM_FAILED;
}

namespace detail {
void set_chunk_hook(ChunkHook hook) { chunk_hook.store(hook); }
void set_send_chunk_hook(SendChunkHook hook) { send_chunk_hook.store(hook); }
void set_request_read_hook(RequestReadHook hook) { request_read_hook.store(hook); }
}  // namespace detail
