// Exchange channels between agent and collector: the byte layouts of the request and data
// segments, the message objects, and the channel classes with their four transfers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "named_semaphore.h"
#include "shared_memory.h"

// Sizes of the two segments and of one chunk of rows.
constexpr int REQ_SHM_SIZE = 30892;
constexpr int DATA_SHM_SIZE = 100000;
constexpr int DATA_CHUNK_SIZE = 99000;
constexpr int REQ_PARM_COUNT = 40;
constexpr int REQ_PARM_WIDTH = 20;
constexpr int REQ_TEXT_WIDTH = 30000;
constexpr int SHM_NAME_WIDTH = 15;
constexpr int SHM_UNIQUE_WIDTH = 50;

// Result of a transfer.
constexpr int COMM_OK = 0;
constexpr int COMM_FAILED = -1;
constexpr int COMM_TIMEOUT = -10;
// A transfer that could not allocate the rows it received (the message was still drained).
constexpr int COMM_NO_MEMORY = -8;

// Timing of the exchange, in seconds unless named otherwise.
constexpr int REQUEST_LIFE = 45;
constexpr int SEND_WAIT = 10;
constexpr int READER_WAIT_TRIES = 20;
constexpr int READER_WAIT_INTERVAL = 3;
constexpr int STALE_DATA_AGE = 30;
constexpr int RESET_AFTER = 180;
constexpr int ANSWERS_PER_REQUEST = 5;
constexpr int RESET_DRAIN_MS = 100;

// Received row bytes above this are taken as a damaged header, not as an allocation to try.
constexpr int64_t MAX_MESSAGE_BYTES = int64_t{1} << 31;
// A time word of a segment further ahead of the clock than this was not written by either
// program: both read the same clock.
constexpr int SEGMENT_CLOCK_SLACK = 60;
// How often a sender waiting for the slot looks whether the reader gave its message up.
constexpr int GIVE_UP_POLL_MS = 100;
// How often a reader that watches its writer looks whether the writer still lives.
constexpr int PEER_LOOK_MS = 1000;
// How often an agent thread that waits for the request slot runs what it does meanwhile
// (taking out an answer that nobody of its process waits for any more).
constexpr int MEANWHILE_LOOK_MS = 100;
// How often the collector, waiting for a request, asks whether it should give the wait up
// (its quit).
constexpr int GIVE_UP_LOOK_MS = 100;

// Asked by a wait that watches the other side, between its slices: true once nobody is left
// who could end the wait.
using PeerGone = bool (*)();
// Asked by a reader of rows of a message of another request: true when somebody of this
// process waits for that request's answer.
using Awaited = bool (*)(const std::string& unique, uint32_t sequence);
// Told the id and number of a request just written, before its reader may take it.
using Announce = void (*)(const std::string& unique, uint32_t sequence);

// The segments hold only bytes and 32-bit integers: the agent and the collector may be built
// for different word sizes. Times are seconds since 1970, low 32 bits.
//
// Which request a chunk of rows answers: a unique id alone may come twice (two agent
// processes started in the same second both count from 1), so every request also gets the
// next number of the request segment's first word, and the collector writes that number and
// the chunk's place in its message (1, 2, ...) with every chunk, beside the id, numrow and
// lenrow. A reader takes only the chunks of its own request, in that order. A collector of
// the earlier build writes neither (the words were reserved): they stay 0, since whoever
// takes or cleans away a chunk clears them, and its answers are taken by their unique id
// alone.
struct ReqShmSegment {
  uint32_t sequence;  // the sequence number of the last request written; never 0
  int32_t reader_index;
  int32_t writer_index;
  char name[SHM_NAME_WIDTH];
  char unique[SHM_UNIQUE_WIDTH];
  char parms[REQ_PARM_COUNT][REQ_PARM_WIDTH];
  char text[REQ_TEXT_WIDTH];
  char reserved2[3];
  int32_t life;
  int32_t last_request_time;
  int32_t last_data_time;  // belongs to the data channel; -1 when no unread data wait
};
static_assert(offsetof(ReqShmSegment, sequence) == 0);
static_assert(offsetof(ReqShmSegment, reader_index) == 4);
static_assert(offsetof(ReqShmSegment, writer_index) == 8);
static_assert(offsetof(ReqShmSegment, name) == 12);
static_assert(offsetof(ReqShmSegment, unique) == 27);
static_assert(offsetof(ReqShmSegment, parms) == 77);
static_assert(offsetof(ReqShmSegment, text) == 877);
static_assert(offsetof(ReqShmSegment, reserved2) == 30877);
static_assert(offsetof(ReqShmSegment, life) == 30880);
static_assert(offsetof(ReqShmSegment, last_request_time) == 30884);
static_assert(offsetof(ReqShmSegment, last_data_time) == 30888);
static_assert(sizeof(ReqShmSegment) == REQ_SHM_SIZE);

struct DataShmSegment {
  uint32_t sequence;  // the sequence number of the request that the chunk answers
  int32_t reader_index;
  int32_t writer_index;
  int32_t reader_finished;
  char unique[SHM_UNIQUE_WIDTH];
  uint16_t part;  // the chunk's place in its message: 1 for the first, low 16 bits
  int32_t numrow;
  int32_t lenrow;
  char chunk[DATA_CHUNK_SIZE];
  char reserved3[924];
};
static_assert(offsetof(DataShmSegment, sequence) == 0);
static_assert(offsetof(DataShmSegment, reader_index) == 4);
static_assert(offsetof(DataShmSegment, writer_index) == 8);
static_assert(offsetof(DataShmSegment, reader_finished) == 12);
static_assert(offsetof(DataShmSegment, unique) == 16);
static_assert(offsetof(DataShmSegment, part) == 66);
static_assert(offsetof(DataShmSegment, numrow) == 68);
static_assert(offsetof(DataShmSegment, lenrow) == 72);
static_assert(offsetof(DataShmSegment, chunk) == 76);
static_assert(offsetof(DataShmSegment, reserved3) == 99076);
static_assert(sizeof(DataShmSegment) == DATA_SHM_SIZE);

// The clock of the segments: seconds since 1970, low 32 bits.
int32_t shm_now();
// Milliseconds left until a deadline of the monotonic clock, 0 once it has passed.
int ms_until(std::chrono::steady_clock::time_point deadline);
// b - a in 32-bit wrap-around arithmetic: right across 2038 and 2106.
inline int32_t shm_age(int32_t now, int32_t then) {
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then));
}
// How long the collector keeps a request and its rows: the segment's request life, or longer
// when the agents of its instance wait longer for the rows of a sample (their WAIT_TIMEOUT,
// which the collector reads from the same settings), so that a run longer than the request
// life still reaches the agent that waits for it.
void set_agent_wait_seconds(int seconds);
int32_t request_life(int32_t word);
// Words of a segment that one process writes while the other may read them outside the
// semaphores (flag, times, indexes).
int32_t shm_load(const int32_t& word);
void shm_store(int32_t& word, int32_t value);
uint32_t shm_load(const uint32_t& word);
void shm_store(uint32_t& word, uint32_t value);

// Abstract lock.
class JMBLockObject {
 public:
  virtual ~JMBLockObject() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class JMBThreadLockObject : public JMBLockObject {
 public:
  void Lock() override {}
  void Unlock() override {}
};

// Base of the exchange messages.
class JMBDataObject {
 public:
  JMBDataObject() : created_(time(nullptr)) {}
  virtual ~JMBDataObject() = default;
  time_t Created() const { return created_; }

 private:
  time_t created_;
};

class JMBRequest : public JMBDataObject {
 public:
  // A request to send: gets a new unique id.
  JMBRequest(const std::string& name, const std::vector<std::string>& parms,
             const std::string& text);
  // A request as received.
  JMBRequest(const std::string& name, const std::string& unique,
             const std::vector<std::string>& parms, const std::string& text);
  ~JMBRequest() override = default;

  std::string name;
  std::string unique;
  std::string text;
  std::vector<std::string> parms;
};

class JMBDataRow : public JMBDataObject {
 public:
  JMBDataRow(const char* rows, int32_t numrow, int32_t lenrow);
  ~JMBDataRow() override = default;

  std::vector<char> rows;
  int32_t numrow;
  int32_t lenrow;
};

// A new unique id: the name, the time and a per-process counter, as NAME-001324886813-0001.
std::string make_unique_id(const std::string& name);

// Whether a message of that id and request number answers the request. A collector of the
// earlier build numbers nothing: the number is 0 in its messages (the word was reserved), and
// its answer is taken by the unique id alone, as before there were numbers.
inline bool answers_request(const std::string& unique, uint32_t sequence,
                            const std::string& expected, uint32_t expected_sequence) {
  return unique == expected && (sequence == expected_sequence || sequence == 0);
}

// The transport. Results of the transfers: 0, -1, -10 (a semaphore not obtained in time).
class JMBCommObject {
 public:
  virtual ~JMBCommObject() = default;
  virtual bool isValid() = 0;
  // *sequence receives the request's sequence number, which its answer carries.
  virtual int SendRequest(const std::string& name, const std::vector<std::string>& parms,
                          std::string* unique, uint32_t* sequence, const char* text,
                          int timeout) = 0;
  virtual int GetRequest(std::string* name, std::string* unique, uint32_t* sequence,
                         std::vector<std::string>* parms, std::string* text, int timeout) = 0;
  // The answer to the request of that id and sequence number; rows: numrow x lenrow bytes,
  // or none.
  virtual int SendData(const char* unique, uint32_t sequence, int32_t numrow, int32_t lenrow,
                       const char* rows, int timeout) = 0;
  // Takes the next message. Its id and sequence number go to *unique and *sequence; only
  // when it answers the expected request (answers_request) is it read whole. *rows then receives a block of the
  // allocation wrapper (numrow x lenrow bytes, null when there are none); the caller frees
  // it. A message of another request is dropped after its first chunk (result 0, *rows null).
  virtual int GetData(const char* expected, uint32_t expected_sequence, std::string* unique,
                      uint32_t* sequence, int32_t* numrow, int32_t* lenrow, char** rows,
                      int timeout) = 0;
  virtual void ResetSemaphore() = 0;
};

// One named page-file-backed mapping.
class JMBShareMemory {
 public:
  JMBShareMemory(const std::string& name, size_t size, const win::ObjectAccess& access);
  virtual ~JMBShareMemory() = default;
  bool MappingValid() const { return mapping_.IsValid(); }
  bool Existed() const { return mapping_.Existed(); }
  void* View() const { return mapping_.View(); }

 protected:
  win::SharedMemory mapping_;
};

enum class ChannelType { request = 0, data = 1 };

// A channel: the segment and its "Avail" and "Fill" semaphores.
class ShareCommObject : public JMBCommObject, public JMBShareMemory {
 public:
  // request_view: the request segment, which the data channel also uses (its last word).
  // cancel: set while the exchange shuts down; a waiting transfer then gives up.
  ShareCommObject(ChannelType type, const win::ObjectAccess& access, size_t size,
                  const std::string& segment_name, const std::string& semaphore_base,
                  ReqShmSegment* request_view, const std::atomic<bool>* cancel);
  ~ShareCommObject() override;

  bool isValid() override;
  int SendRequest(const std::string& name, const std::vector<std::string>& parms,
                  std::string* unique, uint32_t* sequence, const char* text,
                  int timeout) override;
  // SendRequest with the time-out in milliseconds that, with peer_gone, looks every
  // PEER_LOOK_MS while it waits for the slot whether a reader is left to free it, and gives up
  // at once (COMM_FAILED) when none is. The threads of a process write the slot one at a time:
  // first runs once this thread's turn has come, before it takes the slot (where no other
  // thread of the process holds it); announce gets the request's id and number once it is
  // written, before the reader is told; meanwhile runs every MEANWHILE_LOOK_MS while this
  // thread waits for the slot.
  int SendRequestWatched(const std::string& name, const std::vector<std::string>& parms,
                         std::string* unique, uint32_t* sequence, const char* text,
                         int timeout_ms, PeerGone peer_gone, const std::function<void()>& first = {},
                         Announce announce = nullptr,
                         const std::function<void()>& meanwhile = {});
  int GetRequest(std::string* name, std::string* unique, uint32_t* sequence,
                 std::vector<std::string>* parms, std::string* text, int timeout) override;
  // GetRequest that, with give_up, asks at its start and every GIVE_UP_LOOK_MS while it waits
  // for a request whether to give the wait up, and then ends as a wait that timed out.
  int GetRequestWatched(std::string* name, std::string* unique, uint32_t* sequence,
                        std::vector<std::string>* parms, std::string* text, int timeout,
                        PeerGone give_up);
  // Waits until a request is in the slot, taking nothing (GetRequest takes it), at most
  // timeout_ms; give_up as for GetRequestWatched. COMM_OK, COMM_TIMEOUT (also given up), or
  // COMM_FAILED (the channel is not valid, or the exchange shuts down).
  int WaitForRequest(int timeout_ms, PeerGone give_up);
  int SendData(const char* unique, uint32_t sequence, int32_t numrow, int32_t lenrow,
               const char* rows, int timeout) override;
  int GetData(const char* expected, uint32_t expected_sequence, std::string* unique,
              uint32_t* sequence, int32_t* numrow, int32_t* lenrow, char** rows,
              int timeout) override;
  // GetData with the time-out in milliseconds: the whole message, every chunk of it, must
  // arrive within it. With peer_gone it looks every PEER_LOOK_MS whether a writer is left,
  // and gives the message up at once (COMM_FAILED) when none is. A message of another request
  // for which awaited says true is read whole as well (*whole set), to be handed over.
  int GetDataWithin(const char* expected, uint32_t expected_sequence, std::string* unique,
                    uint32_t* sequence, int32_t* numrow, int32_t* lenrow, char** rows,
                    int timeout_ms, PeerGone peer_gone = nullptr, Awaited awaited = nullptr,
                    bool* whole = nullptr);
  void ResetSemaphore() override;

  // Collector: cleans unread data older than the stale-data age. 1 when it cleaned.
  int clean_stale_data();
  // Wakes this process's waiters so that they see the cancel flag.
  void WakeWaiters();

  ReqShmSegment* RequestView() const { return req_; }
  DataShmSegment* DataView() const { return data_; }
  win::Semaphore* Avail() const { return avail_.get(); }
  win::Semaphore* Fill() const { return fill_.get(); }

 private:
  enum class SlotWait { taken, given_up_held, given_up, timed_out, failed };

  int TakeSemaphore(win::Semaphore* sem, int timeout_ms, bool log_timeout = true);
  int TakeWatched(win::Semaphore* sem, std::chrono::steady_clock::time_point deadline,
                  PeerGone peer_gone, bool* gone, int look_ms = PEER_LOOK_MS,
                  const std::function<void()>& meanwhile = {});
  void ReleaseFailed(DWORD result);
  void ForgetChunkNumber();
  void FinishRead();
  void DropChunk(bool last);
  bool RequestWordsDamaged();
  bool DataWordsDamaged();
  int WaitForReader();
  void DropDeadChunk();
  int TakeSlotForFirstChunk(int timeout);
  SlotWait TakeSlotForNextChunk(int timeout);
  int DropGivenUpMessage(const char* unique, SlotWait how);

  ChannelType type_;
  ReqShmSegment* req_ = nullptr;
  DataShmSegment* data_ = nullptr;
  std::unique_ptr<win::Semaphore> avail_;
  std::unique_ptr<win::Semaphore> fill_;
  const std::atomic<bool>* cancel_;
  std::atomic<bool> unnumbered_said_{false};  // a collector that numbers nothing was said
  std::timed_mutex writer_;                   // the thread of this process that sends
};

// An in-process transport kept by the library; nothing selects it.
class JMBThreadCommObject : public JMBCommObject {
 public:
  bool isValid() override { return true; }
  int SendRequest(const std::string& name, const std::vector<std::string>& parms,
                  std::string* unique, uint32_t* sequence, const char* text,
                  int timeout) override;
  // SendRequest that, with peer_gone, looks every PEER_LOOK_MS while it waits for the slot
  // whether a reader is left to free it, and gives up at once (COMM_FAILED) when none is.
  int SendRequestWatched(const std::string& name, const std::vector<std::string>& parms,
                         std::string* unique, uint32_t* sequence, const char* text, int timeout,
                         PeerGone peer_gone);
  int GetRequest(std::string* name, std::string* unique, uint32_t* sequence,
                 std::vector<std::string>* parms, std::string* text, int timeout) override;
  int SendData(const char* unique, uint32_t sequence, int32_t numrow, int32_t lenrow,
               const char* rows, int timeout) override;
  int GetData(const char* expected, uint32_t expected_sequence, std::string* unique,
              uint32_t* sequence, int32_t* numrow, int32_t* lenrow, char** rows,
              int timeout) override;
  void ResetSemaphore() override {}

 private:
  std::deque<std::pair<JMBRequest, uint32_t>> queue_;
  uint32_t last_sequence_ = 0;
  JMBThreadLockObject request_lock_;
  JMBThreadLockObject data_lock_;
};

namespace detail {
// Seam for tests: called by GetData after each chunk it has taken (chunk number from 1).
using ChunkHook = void (*)(int chunk);
void set_chunk_hook(ChunkHook hook);
// Seam for tests: called by SendData after it wrote chunk n into the slot, while it still
// holds it (released false), and again once it handed the chunk over (released true).
using SendChunkHook = void (*)(int chunk, bool released);
void set_send_chunk_hook(SendChunkHook hook);
// Seam for tests: called by GetRequest once it has read a request and freed the slot for the
// next writer.
using RequestReadHook = void (*)();
void set_request_read_hook(RequestReadHook hook);
}  // namespace detail
