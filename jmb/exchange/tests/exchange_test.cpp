// The exchange inside one process: entry point, request lists, transfers, time-outs and
// the recovery paths, with the collector's side on a thread.
#include <malloc.h>
#include <sanitizer/asan_interface.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

#include "exchange_fixture.h"
#include "sampling_fixture.h"
#include "jmbmem.h"
#include "jmbowner.h"
#include "jmbwait.h"

namespace exchange_test {
namespace {

using std::chrono::steady_clock;

TEST(ExchangeCodes, CodesMatchWholeAndWithoutCase) {
  struct {
    const char* code;
    int number;
  } cases[] = {{"init", JMB_INIT}, {"INITC", JMB_INITC}, {"Get", JMB_GET},   {"put", JMB_PUT},
               {"term", JMB_TERM}, {"SHUT", JMB_SHUT},   {"initsm", JMB_INITSM},
               {"ge", 0},          {"gets", 0},          {"", 0},             {nullptr, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(comm_code_number(c.code), c.number) << (c.code ? c.code : "(null)");
  EXPECT_EQ(JMBCOMM("gets", nullptr), nullptr);
}

TEST(ExchangeCodes, NameListsSplitIntoNamesOfEightCharacters) {
  struct {
    const char* list;
    std::vector<std::string> names;
  } cases[] = {{"JSVSRVRE, JSVSRVS", {"JSVSRVRE", "JSVSRVS"}},
               {"ABCDEFGHIJ", {"ABCDEFGH", "IJ"}},
               {" ,, A,B ", {"A", "B"}},
               {"", {}}};
  for (const auto& c : cases) {
    std::vector<std::string> got;
    const char* p = c.list;
    char name[CURSOR_NAME_LENGTH + 1];
    while (next_cursor_name(&p, name) > 0) got.push_back(name);
    EXPECT_EQ(got, c.names) << c.list;
  }
}

TEST(ExchangeCodes, WaitValueFallsBackOnNonNumbersAndZero) {
  struct {
    const char* value;
    int expected;
  } cases[] = {{nullptr, 45}, {"abc", 45}, {"0", 45}, {"60", 60}, {"", 45}, {" 60", 60},
               {"60 ", 60}, {"-60", 45},
               // A number with more behind it is no number of seconds: not 10 for ten minutes.
               {"10m", 45}, {"ten minutes", 45}, {"1e3", 45}, {"60.5", 45}, {"+60", 45},
               // The collector keeps requests as long: a value past a year, or past 32 bits,
               // must not become an age that wraps.
               {"31536000", 31536000}, {"31536001", 45}, {"99999999999", 45}};
  for (const auto& c : cases) {
    if (c.value) jut::set_env("JMB_TEST_WAIT", c.value);
    else jut::unset_env("JMB_TEST_WAIT");
    EXPECT_EQ(get_wait_value("JMB_TEST_WAIT", 45), c.expected) << (c.value ? c.value : "unset");
  }
}

// A value it cannot take is said in the message file once, with the seconds taken instead,
// however often the process reads it; a value it takes is not said.
TEST(ExchangeCodes, WaitValueNotTakenIsSaidOnceWithTheSecondsTaken) {
  const std::string dir = jmb_test::make_dir("wait_value_said");
  env_vars.out = dir.c_str();
  ASSERT_NE(open_output_file("wait.out"), nullptr);
  jut::set_env("JMB_TEST_WAIT_SAID", "10m");
  jut::set_env("JMB_TEST_WAIT_TAKEN", "60");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(get_wait_value("JMB_TEST_WAIT_SAID", 45), 45);
    EXPECT_EQ(get_wait_value("JMB_TEST_WAIT_TAKEN", 45), 60);
  }
  fflush(output_file());
  const std::string said = jmb_test::read_file(output_file_path());
  close_output_file();
  env_vars.out = nullptr;
  jut::unset_env("JMB_TEST_WAIT_SAID");
  jut::unset_env("JMB_TEST_WAIT_TAKEN");
  EXPECT_EQ(jmb_test::count_of(said, "CML1533W"), 1) << said;
  EXPECT_NE(said.find("JMB_TEST_WAIT_SAID \"10m\" is not a whole number of seconds from 1 to "
                      "31536000: 45 seconds are taken"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("JMB_TEST_WAIT_TAKEN"), std::string::npos) << said;
}

TEST(ExchangeCodes, AgesWrapAroundIn32Bits) {
  struct {
    int32_t now, then, age;
  } cases[] = {{1000, 954, 46},
               {INT32_MIN + 5, INT32_MAX - 40, 46},  // across 19 January 2038
               {-1 + 10, -1 - 36, 46},               // across 2106 (low 32 bits)
               {100, 200, -100}};                    // clock set back
  for (const auto& c : cases) EXPECT_EQ(shm_age(c.now, c.then), c.age) << c.now << " " << c.then;
}

TEST_F(ExchangeTest, AnswersOfAnySizeArriveWholeAndInOrder) {
  struct {
    const char* numrow;
    const char* lenrow;
  } cases[] = {{"1", "100"}, {"3000", "100"}, {"990", "100"}, {"0", "100"}, {"7", "99001"}};
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  CollectorThread collector(static_cast<int>(std::size(cases)));
  for (const auto& c : cases) {
    curs_list* e = AgentGet(anchor, "ROWS", c.numrow, c.lenrow);
    ASSERT_NE(e, nullptr) << anchor->error_text;
    EXPECT_EQ(anchor->error, 0);
    int32_t n = atoi(c.numrow), l = atoi(c.lenrow);
    EXPECT_EQ(e->numrow, n);
    EXPECT_EQ(e->lenrow, l);
    auto expected = exchange_peer::make_rows(n, l);
    if (n == 0) {
      EXPECT_EQ(e->data, nullptr);
      EXPECT_EQ(memcmp(detail::data_segment()->chunk, "NONE", 4), 0);
    } else {
      ASSERT_NE(e->data, nullptr);
      EXPECT_EQ(memcmp(e->data, expected.data(), expected.size()), 0) << c.numrow;
    }
  }
  JMBCOMM("term", anchor);
}

// A collector of the earlier build numbers no chunks: the word of the request number is 0 in
// its messages (it was reserved), and nothing stands at a chunk's place. Its answers are
// taken by their unique id alone, as before there were numbers, and the message file says so
// once.
void as_earlier_build(int, bool released) {
  if (released) return;
  DataShmSegment* d = detail::data_segment();
  shm_store(d->sequence, 0u);
  d->part = 0;
}

TEST_F(ExchangeTest, CollectorOfTheEarlierBuildIsAnsweredByItsUniqueId) {
  struct {
    const char* numrow;
    const char* lenrow;
  } cases[] = {{"3", "99000"}, {"0", "100"}, {"5", "10"}};
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  CollectorThread collector(static_cast<int>(std::size(cases)));
  detail::set_send_chunk_hook(as_earlier_build);
  std::vector<bool> answers;  // right rows with error 0
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    // Checked once the log is no longer captured.
    curs_list* e = AgentGet(anchor, "ROWS", c.numrow, c.lenrow);
    int32_t n = atoi(c.numrow), l = atoi(c.lenrow);
    auto expected = exchange_peer::make_rows(n, l);
    answers.push_back(e && anchor->error == 0 && e->numrow == n &&
                      (n == 0 || (e->data &&
                                  memcmp(e->data, expected.data(), expected.size()) == 0)));
  }
  detail::set_send_chunk_hook(nullptr);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(answers, std::vector<bool>(std::size(cases), true)) << log;
  EXPECT_EQ(jmb_test::count_of(log, "NSH0020W"), 1) << log;
  EXPECT_EQ(log.find("Get Data for"), std::string::npos) << log;
  JMBCOMM("term", anchor);
}

// The earlier build never writes the words of the request number and of the chunk's place:
// every chunk of its message carries what the slot held before it. After a collector of this
// build answered (one rolled back to the earlier build while the agent runs), that is what
// the last answer's reading left there.
uint32_t g_left_sequence = 0;
uint16_t g_left_part = 0;
void as_earlier_build_after_this_one(int, bool released) {
  if (released) return;
  DataShmSegment* d = detail::data_segment();
  shm_store(d->sequence, g_left_sequence);
  d->part = g_left_part;
}

TEST_F(ExchangeTest, CollectorOfTheEarlierBuildAfterOneOfThisBuildIsAnsweredByItsUniqueId) {
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  CollectorThread collector(2);
  curs_list* e = AgentGet(anchor, "ROWS", "2", "10");
  ASSERT_TRUE(e != nullptr && anchor->error == 0) << "error " << anchor->error;
  DataShmSegment* d = detail::data_segment();
  g_left_sequence = shm_load(d->sequence);
  g_left_part = d->part;
  detail::set_send_chunk_hook(as_earlier_build_after_this_one);
  testing::internal::CaptureStdout();
  e = AgentGet(anchor, "ROWS", "3", "99000");
  int error = anchor->error;
  detail::set_send_chunk_hook(nullptr);
  std::string log = testing::internal::GetCapturedStdout();
  auto expected = exchange_peer::make_rows(3, 99000);
  EXPECT_EQ(error, 0) << log;
  EXPECT_TRUE(e != nullptr && e->numrow == 3 && e->data &&
              memcmp(e->data, expected.data(), expected.size()) == 0)
      << log;
  JMBCOMM("term", anchor);
}

// Large answers are received into blocks kept from earlier answers. The second answer here is
// the first one less its last row, so a block that still held the first answer would show
// that row past the second answer's end.
TEST_F(ExchangeTest, ReusedAnswerBufferHoldsNothingOfAnEarlierAnswerPastItsEnd) {
  detail::mem_drop_kept();
  const char* sizes[][2] = {{"12", "100000"}, {"11", "100000"}};
  CollectorThread collector(2);
  uint64_t reused_before = detail::mem_reused_blocks();
  for (const auto& size : sizes) {
    auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
    curs_list* e = AgentGet(anchor, "ROWS", size[0], size[1]);
    ASSERT_NE(e, nullptr) << anchor->error_text;
    ASSERT_NE(e->data, nullptr);
    auto expected = exchange_peer::make_rows(e->numrow, e->lenrow);
    EXPECT_EQ(memcmp(e->data, expected.data(), expected.size()), 0) << size[0];
    // Read past the answer's end on purpose, to the end of the block: the address sanitizer
    // marks those bytes unusable for a caller.
    size_t received = expected.size();
    size_t capacity = malloc_usable_size(e->data);
    ASSERT_GE(capacity, received);
    ASAN_UNPOISON_MEMORY_REGION(e->data + received, capacity - received);
    EXPECT_EQ(std::count(e->data + received, e->data + capacity, '\0'),
              static_cast<long>(capacity - received))
        << "bytes of an earlier answer past the end of the answer of " << size[0] << " rows";
    JMBCOMM("term", anchor);
  }
  // The collector's rows and the agent's answer, each in a block of the first trip.
  EXPECT_EQ(detail::mem_reused_blocks() - reused_before, 2u);
}

TEST_F(ExchangeTest, CollectorGetsParametersWithTwoEmptyTextsBehind) {
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  CollectorThread collector(2);
  ASSERT_NE(AgentGet(anchor, "JSVDBD", "2", "10"), nullptr) << anchor->error_text;
  anchor->parms[0] = anchor->parms[1] = nullptr;
  ASSERT_NE(JMBCOMM("get", anchor, "HART4"), nullptr) << anchor->error_text;
  collector.Join();
  ASSERT_EQ(collector.seen_parms_.size(), 2u);
  std::vector<std::string> with_two(40, "<none>"), with_none(40, "<none>");
  with_two[0] = "2", with_two[1] = "10", with_two[2] = "", with_two[3] = "";
  with_none[0] = "", with_none[1] = "";
  EXPECT_EQ(collector.seen_parms_[0], with_two);
  EXPECT_EQ(collector.seen_parms_[1], with_none);
  JMBCOMM("term", anchor);
}

TEST_F(ExchangeTest, SegmentFieldsAreCutToTheirWidths) {
  ChannelHold hold;
  std::vector<std::string> parms;
  for (int i = 0; i < 41; ++i) parms.push_back(std::string(25, static_cast<char>('a' + i % 26)));
  std::string unique;
  ASSERT_EQ(
      hold.request()->SendRequest("ABCDEFGHIJKLMNOPQ", parms, &unique, nullptr, nullptr, 1), 0);
  std::string name, got_unique, text;
  std::vector<std::string> got;
  ASSERT_EQ(hold.request()->GetRequest(&name, &got_unique, nullptr, &got, &text, 1), 0);
  EXPECT_EQ(name, "ABCDEFGHIJKLMN");
  EXPECT_EQ(got_unique, unique.substr(0, 49));
  ASSERT_EQ(got.size(), 40u) << "a 41st parameter was written";
  EXPECT_EQ(got[0], std::string(19, 'a'));
  EXPECT_EQ(text, "");
  EXPECT_EQ(unique.rfind("ABCDEFGHIJKLMNOPQ-", 0), 0u);
}

TEST_F(ExchangeTest, WrongAnchorsGetTheirErrorAndSendNothing) {
  struct {
    const char* code;
    char type;
    int32_t error;
    const char* text;
  } cases[] = {{"get", 'X', COMM_ERR_MEMORY, "Invalid IPC anchor for get request."},
               {"put", 'P', COMM_ERR_REQUEST_TYPE, "Invalid request type for probe."},
               {"put", 'X', COMM_ERR_REQUEST_TYPE, "Invalid IPC anchor for put request."}};
  debug_levels[5] = 1;
  for (const auto& c : cases) {
    ipc_anchor anchor{};
    anchor.type = c.type;
    anchor.error = 99;
    testing::internal::CaptureStdout();
    EXPECT_EQ(JMBCOMM(c.code, &anchor, "JSVDBD"), nullptr) << c.code << c.type;
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(anchor.error, c.error) << c.code << c.type;
    EXPECT_STREQ(anchor.error_text, c.text) << c.code << c.type;
    if (strcmp(c.code, "get") == 0) {
      EXPECT_NE(log.find("get_request()"), std::string::npos) << log;
    }
  }
  debug_levels[5] = 0;
  // Freeing this anchor of no known type would fault.
  ipc_anchor stranger{};
  stranger.type = 'X';
  JMBCOMM("term", &stranger);
  EXPECT_EQ(detail::request_segment()->name[0], '\0') << "a request went out";
}

TEST_F(ExchangeTest, CollectorParametersDoNotOutliveTheirRequest) {
  ChannelHold hold;
  std::string unique;
  ASSERT_EQ(hold.request()->SendRequest("JSVDBD", {"a"}, &unique, nullptr, nullptr, 1), 0);
  auto* coll = static_cast<ipc_anchor*>(JMBCOMM2("initc", nullptr, nullptr));
  ASSERT_NE(JMBCOMM2("get", coll, ""), nullptr) << coll->error_text;
  ASSERT_NE(coll->parms[0], nullptr);
  EXPECT_STREQ(coll->parms[0], "a");
  JMBCOMM2("put", coll, nullptr);
  EXPECT_EQ(coll->error, 0) << coll->error_text;
  for (char* p : coll->parms) EXPECT_EQ(p, nullptr) << "a parameter points into a freed request";
  JMBCOMM2("term", coll, nullptr);
}

TEST_F(ExchangeTest, TimeOutsOfWeeksStillWait) {
  ChannelHold hold;
  std::thread agent([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string unique;
    hold.request()->SendRequest("LATE", {}, &unique, nullptr, nullptr, 1);
  });
  std::string name, unique, text;
  std::vector<std::string> parms;
  EXPECT_EQ(hold.request()->GetRequest(&name, &unique, nullptr, &parms, &text, 3000000), 0);
  EXPECT_EQ(name, "LATE");
  agent.join();
}

TEST_F(ExchangeTest, SendsWithoutAnIdOrWithoutTheirRowsAreRefused) {
  ChannelHold hold;
  auto rows = exchange_peer::make_rows(3, 10);
  struct {
    const char* what;
    const char* unique;
    const char* rows;
  } cases[] = {{"no unique id", "", rows.data()}, {"rows missing", "ROWS-000000000001-0001", nullptr}};
  for (const auto& c : cases) {
    EXPECT_EQ(hold.data()->SendData(c.unique, 1, 3, 10, c.rows, 1), COMM_FAILED) << c.what;
    EXPECT_EQ(hold.data()->Fill()->Count(), 0) << c.what << ": something went out";
    EXPECT_EQ(hold.data()->Avail()->Count(), 1) << c.what;
  }
}

TEST_F(ExchangeTest, SlotHeldByACollectorThatDiedInASendIsTakenBack) {
  ChannelHold hold;
  // The dead collector took Avail and recorded no unread data.
  ASSERT_EQ(hold.data()->Avail()->Wait(0), WAIT_OBJECT_0);
  shm_store(detail::request_segment()->last_data_time, -1);
  auto rows = exchange_peer::make_rows(2, 10);
  EXPECT_EQ(hold.data()->SendData("NEXT-000000000001-0002", 2, 2, 10, rows.data(), 1), 0);
  std::string got;
  uint32_t got_sequence = 0;
  int32_t n = 0, l = 0;
  char* data = nullptr;
  ASSERT_EQ(
      hold.data()->GetData("NEXT-000000000001-0002", 2, &got, &got_sequence, &n, &l, &data, 1),
      0);
  EXPECT_EQ(got, "NEXT-000000000001-0002");
  ASSERT_EQ(n, 2);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(memcmp(data, rows.data(), rows.size()), 0);
  mem_free(data, __FILE__, __LINE__, "data");
}

// One chunk of a message as the collector labels it: the request it answers and its place.
struct HandChunk {
  const char* unique;
  uint32_t sequence;
  uint16_t part;  // 1 for the first; 0 from a collector of the earlier build
  int32_t numrow = 3;
  int piece = 0;  // the piece of the rows it carries, when its part does not say
  bool numbers_left = false;  // as the earlier build: the number and place are not written
};

// Writes one chunk into the data slot by hand, as the collector does: piece `part` of rows of
// DATA_CHUNK_SIZE bytes. False when the slot is not free within wait_ms.
bool write_chunk(ShareCommObject* ch, const HandChunk& c, const std::vector<char>& rows,
                 DWORD wait_ms = 0) {
  if (ch->Avail()->Wait(wait_ms) != WAIT_OBJECT_0) return false;
  DataShmSegment* d = ch->DataView();
  if (!c.numbers_left) {
    shm_store(d->sequence, c.sequence);
    d->part = c.part;
  }
  snprintf(d->unique, sizeof d->unique, "%s", c.unique);
  d->numrow = c.numrow;
  d->lenrow = DATA_CHUNK_SIZE;
  int piece = c.piece ? c.piece : c.part;
  memcpy(d->chunk, rows.data() + static_cast<size_t>(piece - 1) * DATA_CHUNK_SIZE,
         DATA_CHUNK_SIZE);
  shm_store(d->reader_finished, 0);
  shm_store(ch->RequestView()->last_data_time, shm_now());
  return ch->Fill()->Release() == ERROR_SUCCESS;
}

ShareCommObject* cut_channel = nullptr;
std::vector<char>* cut_rows = nullptr;

// After the reader took chunk 1: chunk 2 goes in, and the slot is then freed under it, as a
// reset from elsewhere would do. The reader's release after chunk 2 finds the slot free.
void free_slot_under_second_chunk(int chunk) {
  if (chunk != 1) return;
  EXPECT_TRUE(write_chunk(cut_channel, {"CUT-000000000001-0001", 1, 2}, *cut_rows));
  cut_channel->Avail()->Release();
}

TEST_F(ExchangeTest, MessageCutShortIsNotHandedOverAsWhole) {
  ChannelHold hold;
  auto rows = exchange_peer::make_rows(3, DATA_CHUNK_SIZE);
  cut_channel = hold.data();
  cut_rows = &rows;
  ASSERT_TRUE(write_chunk(hold.data(), {"CUT-000000000001-0001", 1, 1}, rows));
  detail::set_chunk_hook(free_slot_under_second_chunk);
  std::string got;
  uint32_t got_sequence = 0;
  int32_t n = 0, l = 0;
  char* data = nullptr;
  int r = hold.data()->GetData("CUT-000000000001-0001", 1, &got, &got_sequence, &n, &l, &data, 1);
  detail::set_chunk_hook(nullptr);
  EXPECT_EQ(r, COMM_FAILED) << "two chunks of three handed over as the answer";
  EXPECT_EQ(data, nullptr);
  if (data) mem_free(data, __FILE__, __LINE__, "data");
  EXPECT_EQ(hold.data()->Avail()->Count(), 1);
  EXPECT_EQ(hold.data()->Fill()->Count(), 0);
}

// Two requests in flight on one channel: the reader of the first took the first piece of its
// answer, whose rest then never comes (another reader dropped it); the collector goes on to
// the second request's answer, whose first piece the second reader takes. The first reader
// then gives up: the flag that stops a writer is the second answer's by now.
struct InFlight {
  ShareCommObject* channel = nullptr;
  std::vector<char>* rows = nullptr;
  std::thread reader;
  int result = -1;
  char* data = nullptr;
} in_flight;

constexpr const char* kSecondRequest = "SECOND-000001324886813-0001";

void second_answer_starts(int chunk) {
  if (chunk != 1) return;
  detail::set_chunk_hook(nullptr);
  in_flight.reader = std::thread([] {
    std::string got;
    uint32_t got_sequence = 0;
    int32_t n = 0, l = 0;
    in_flight.result = in_flight.channel->GetData(kSecondRequest, 8, &got, &got_sequence, &n, &l,
                                                  &in_flight.data, 20);
  });
  EXPECT_TRUE(write_chunk(in_flight.channel, {kSecondRequest, 8, 1}, *in_flight.rows, 10000));
  // Taken by the second reader (the first one is here, in its hook) and the slot freed again.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((in_flight.channel->Fill()->Count() != 0 || in_flight.channel->Avail()->Count() != 1) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST_F(ExchangeTest, AReaderGivingUpLeavesTheNextAnswerInFlightToItsWriter) {
  ChannelHold hold;
  auto rows = exchange_peer::make_rows(3, DATA_CHUNK_SIZE);
  in_flight.channel = hold.data();
  in_flight.rows = &rows;
  ASSERT_TRUE(write_chunk(hold.data(), {"FIRST-000001324886813-0001", 7, 1}, rows));
  detail::set_chunk_hook(second_answer_starts);
  std::string got;
  uint32_t got_sequence = 0;
  int32_t n = 0, l = 0;
  char* data = nullptr;
  testing::internal::CaptureStdout();
  int r = hold.data()->GetData("FIRST-000001324886813-0001", 7, &got, &got_sequence, &n, &l,
                               &data, 1);
  detail::set_chunk_hook(nullptr);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, COMM_TIMEOUT) << log;
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(shm_load(hold.data()->DataView()->reader_finished), 0)
      << "the second answer's writer was told to stop";
  // Its rest still comes in, and the second reader gets it whole.
  EXPECT_TRUE(write_chunk(hold.data(), {kSecondRequest, 8, 2}, rows, 10000));
  EXPECT_TRUE(write_chunk(hold.data(), {kSecondRequest, 8, 3}, rows, 10000));
  if (in_flight.reader.joinable()) in_flight.reader.join();
  EXPECT_EQ(in_flight.result, COMM_OK);
  ASSERT_NE(in_flight.data, nullptr);
  EXPECT_EQ(memcmp(in_flight.data, rows.data(), rows.size()), 0);
  mem_free(in_flight.data, __FILE__, __LINE__, "data");
}

// The reader of request OWN (sequence 7, three chunks) meets the chunks of the script in
// order, as a collector would hand them over; it reads as the agent's get does, up to five
// messages. Only its own chunks, whole and in order, make an answer; a message of another
// request in the middle of its answer ends it with an error and stays for its own reader.
TEST_F(ExchangeTest, OnlyTheChunksOfItsOwnRequestInOrderMakeAnAnswer) {
  constexpr const char* kOwn = "OWN-000001324886813-0001";
  constexpr const char* kOther = "OTHER-000001324886813-0001";
  struct Case {
    const char* what;
    std::vector<HandChunk> script;
    int result;            // of the last read
    bool foreign_left;     // the last chunk stays in the slot for its own reader
  } cases[] = {
      {"whole and in order", {{kOwn, 7, 1}, {kOwn, 7, 2}, {kOwn, 7, 3}}, COMM_OK, false},
      {"the rest of a message whose reader left, first",
       {{kOther, 6, 2}, {kOwn, 7, 1}, {kOwn, 7, 2}, {kOwn, 7, 3}}, COMM_OK, false},
      {"the same unique id from another agent process",
       {{kOwn, 3, 1}, {kOwn, 7, 1}, {kOwn, 7, 2}, {kOwn, 7, 3}}, COMM_OK, false},
      {"another message's start in the middle",
       {{kOwn, 7, 1}, {kOther, 8, 1}, {kOther, 8, 2}}, COMM_FAILED, true},
      {"the same id's other message in the middle",
       {{kOwn, 7, 1}, {kOwn, 9, 1}, {kOwn, 9, 2}}, COMM_FAILED, true},
      {"a piece of its own answer missing", {{kOwn, 7, 1}, {kOwn, 7, 3}, {kOwn, 7, 2}},
       COMM_FAILED, false},
      {"its own answer without its start", {{kOwn, 7, 2}, {kOwn, 7, 3}, {kOwn, 7, 1}},
       COMM_FAILED, false},
      {"its own header changed in the middle",
       {{kOwn, 7, 1}, {kOwn, 7, 2, 4}, {kOwn, 7, 3, 4}}, COMM_FAILED, false},
      // A collector of the earlier build numbers nothing: its answer is taken by its id.
      {"the earlier build's answer", {{kOwn, 0, 0, 3, 1}, {kOwn, 0, 0, 3, 2}, {kOwn, 0, 0, 3, 3}},
       COMM_OK, false},
      {"the earlier build's answer to another request, first",
       {{kOther, 0, 0, 3, 1}, {kOwn, 0, 0, 3, 1}, {kOwn, 0, 0, 3, 2}, {kOwn, 0, 0, 3, 3}},
       COMM_OK, false},
      {"the earlier build's message in the middle",
       {{kOwn, 7, 1}, {kOther, 0, 0, 3, 1}, {kOther, 0, 0, 3, 2}}, COMM_FAILED, true},
  };
  ChannelHold hold;
  ShareCommObject* ch = hold.data();
  auto rows = exchange_peer::make_rows(3, DATA_CHUNK_SIZE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> stop{false};
    std::atomic<size_t> written{0};
    std::thread feeder([&] {
      for (const HandChunk& chunk : c.script) {
        // A chunk written just as the reader gives up still counts as written: the check
        // below looks for the last one in the slot.
        bool wrote = false;
        while (!stop && !(wrote = write_chunk(ch, chunk, rows, 50))) {
        }
        if (!wrote) return;
        ++written;
      }
    });
    int r = COMM_OK;
    std::string got;
    uint32_t got_sequence = 0;
    int32_t n = 0, l = 0;
    char* data = nullptr;
    testing::internal::CaptureStdout();
    for (int i = 0; i < ANSWERS_PER_REQUEST && r == COMM_OK; ++i) {
      r = ch->GetData(kOwn, 7, &got, &got_sequence, &n, &l, &data, 10);
      if (r == COMM_OK && answers_request(got, got_sequence, kOwn, 7)) break;
    }
    std::string log = testing::internal::GetCapturedStdout();
    stop = true;
    feeder.join();
    EXPECT_EQ(r, c.result) << log;
    if (c.result == COMM_OK) {
      EXPECT_EQ(got_sequence, c.script.back().sequence);
      EXPECT_NE(data, nullptr);
      if (data) {
        EXPECT_EQ(memcmp(data, rows.data(), rows.size()), 0) << "rows out of their place";
      }
    } else {
      EXPECT_EQ(data, nullptr) << "rows handed over with an error";
    }
    if (data) mem_free(data, __FILE__, __LINE__, "data");
    if (c.foreign_left) {
      const HandChunk& left = c.script[written - 1];
      EXPECT_EQ(ch->Fill()->Count(), 1) << "the other message's chunk was taken from its reader";
      EXPECT_EQ(ch->DataView()->sequence, left.sequence);
      EXPECT_EQ(ch->DataView()->part, left.part);
      EXPECT_EQ(shm_load(ch->DataView()->reader_finished), 0) << "its writer was told to stop";
    }
    // Idle again for the next case.
    ch->ResetSemaphore();
    shm_store(ch->DataView()->reader_finished, 1);
  }
}

// A collector of the earlier build writes no number, and its answer carries what the slot
// held: however the message of this build before it ended, that is no number, so the answer
// is taken by its unique id. Only a rest of this build's that its reader left, and that the
// earlier build's collector then cleaned away, keeps its number: the first answer after it
// is then dropped as another request's, and the next one comes through.
TEST_F(ExchangeTest, NoEndOfAnAnswerOfThisBuildLeavesItsNumberToTheNextCollector) {
  constexpr const char* kPrevious = "PREV-000001324886813-0001";
  constexpr const char* kOwn = "OWN-000001324886813-0002";
  enum End { kRead, kDroppedByAnotherReader, kClearedByItsCollector, kLeftToTheEarlierBuild };
  struct Case {
    const char* what;
    End end;
    int answers_lost;  // of the earlier build's, before one comes through
  } cases[] = {
      {"read by its reader", kRead, 0},
      {"dropped by the reader of another request", kDroppedByAnotherReader, 0},
      {"left unread, cleaned away by its collector", kClearedByItsCollector, 0},
      {"left unread, taken out by the earlier build's collector", kLeftToTheEarlierBuild, 1},
  };
  ChannelHold hold;
  ShareCommObject* ch = hold.data();
  auto rows = exchange_peer::make_rows(1, DATA_CHUNK_SIZE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_chunk(ch, {kPrevious, 5, 1, 1}, rows));
    std::string got;
    uint32_t got_sequence = 0;
    int32_t n = 0, l = 0;
    char* data = nullptr;
    testing::internal::CaptureStdout();
    switch (c.end) {
      case kRead:
        EXPECT_EQ(ch->GetData(kPrevious, 5, &got, &got_sequence, &n, &l, &data, 1), COMM_OK);
        break;
      case kDroppedByAnotherReader:
        EXPECT_EQ(ch->GetData("LATE-000001324886813-0003", 4, &got, &got_sequence, &n, &l,
                              &data, 1),
                  COMM_OK);
        EXPECT_EQ(data, nullptr);
        break;
      case kClearedByItsCollector:
        shm_store(ch->RequestView()->last_data_time, shm_now() - 31);
        EXPECT_EQ(ch->clean_stale_data(), 1);
        break;
      case kLeftToTheEarlierBuild:
        // Its collector takes the chunk out of the slot, as a reader would, and nothing more.
        ASSERT_EQ(ch->Fill()->Wait(0), static_cast<DWORD>(WAIT_OBJECT_0));
        ch->Avail()->Release();
        break;
    }
    if (data) mem_free(data, __FILE__, __LINE__, "data");
    int lost = 0;
    int r = COMM_OK;
    for (; lost <= 2; ++lost) {
      data = nullptr;
      ASSERT_TRUE(write_chunk(ch, {kOwn, 0, 0, 1, 1, true}, rows, 1000));
      r = ch->GetData(kOwn, 9, &got, &got_sequence, &n, &l, &data, 1);
      if (r != COMM_OK || data) break;
    }
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, COMM_OK) << log;
    EXPECT_EQ(lost, c.answers_lost) << log;
    EXPECT_TRUE(answers_request(got, got_sequence, kOwn, 9)) << got << " " << got_sequence;
    ASSERT_NE(data, nullptr) << log;
    EXPECT_EQ(memcmp(data, rows.data(), rows.size()), 0);
    mem_free(data, __FILE__, __LINE__, "data");
    ch->ResetSemaphore();
    shm_store(ch->DataView()->reader_finished, 1);
  }
}

TEST_F(ExchangeTest, SecondProgramOpensWithoutTouchingTheRequestHeader) {
  ReqShmSegment* req = detail::request_segment();
  DataShmSegment* data = detail::data_segment();
  shm_store(req->last_request_time, 12345);
  shm_store(req->last_data_time, 777);
  shm_store(data->reader_finished, 0);
  // The other program names the instance in lower case.
  std::string lower = serverid_;
  for (auto& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  std::string prefix = exchange_prefix("jsv", lower.c_str());
  ASSERT_EQ(prefix, prefix_);
  win::ObjectAccess access{0600};
  ShareCommObject r(ChannelType::request, access, REQ_SHM_SIZE, prefix + "JMBReqShm",
                    prefix + "JMBReqSem", nullptr, nullptr);
  ShareCommObject d(ChannelType::data, access, DATA_SHM_SIZE, prefix + "JMBDataShm",
                    prefix + "JMBDataSem", r.RequestView(), nullptr);
  ASSERT_TRUE(r.isValid());
  ASSERT_TRUE(d.isValid());
  EXPECT_TRUE(r.Existed());
  EXPECT_TRUE(d.Existed());
  EXPECT_EQ(req->life, REQUEST_LIFE);
  EXPECT_EQ(req->last_request_time, 12345);
  EXPECT_EQ(req->last_data_time, 777);
  EXPECT_EQ(data->reader_finished, 1);
}

TEST_F(ExchangeTest, ResetLeavesTheChannelIdleFromEveryState) {
  ChannelHold hold;
  ShareCommObject* ch = hold.request();
  struct {
    const char* state;
    LONG avail, fill;
  } cases[] = {{"idle", 1, 0}, {"full", 0, 1}, {"reading", 0, 0}};
  for (const auto& c : cases) {
    // Put the pair into the state, from idle.
    if (c.avail == 0) {
      ASSERT_EQ(ch->Avail()->Wait(0), WAIT_OBJECT_0);
    }
    if (c.fill == 1) {
      ASSERT_EQ(ch->Fill()->Release(), ERROR_SUCCESS);
    }
    auto t0 = steady_clock::now();
    ch->ResetSemaphore();
    EXPECT_EQ(ch->Avail()->Count(), 1) << c.state;
    EXPECT_EQ(ch->Fill()->Count(), 0) << c.state;
    EXPECT_LT(elapsed_ms(t0), 1000) << c.state;
  }
  // The reader's own reset after a message costs no drain wait.
  auto t0 = steady_clock::now();
  for (int i = 0; i < 20; ++i) ch->ResetSemaphore();
  EXPECT_LT(elapsed_ms(t0), 1000) << "twenty resets drained for 2 s";
}

// A writer that waits for the request slot takes it the moment the collector frees it, before
// the collector's read has returned.
void next_writer_takes_the_slot() {
  ChannelHold hold;
  EXPECT_EQ(hold.request()->Avail()->Wait(0), WAIT_OBJECT_0);
}

TEST_F(ExchangeTest, RequestSlotTakenAsTheCollectorFreesItKeepsOneToken) {
  ChannelHold hold;
  ShareCommObject* ch = hold.request();
  std::string unique, name, text;
  uint32_t sequence = 0;
  std::vector<std::string> parms;
  ASSERT_EQ(ch->SendRequest("FIRST", {}, &unique, &sequence, nullptr, 5), COMM_OK);
  detail::set_request_read_hook(next_writer_takes_the_slot);
  EXPECT_EQ(ch->GetRequest(&name, &unique, &sequence, &parms, &text, 5), COMM_OK);
  detail::set_request_read_hook(nullptr);
  EXPECT_EQ(ch->Avail()->Count(), 0) << "a second writer could take the slot that one holds";
  // The writer hands its request over, and the collector reads it.
  snprintf(ch->RequestView()->name, sizeof ch->RequestView()->name, "SECOND");
  ASSERT_EQ(ch->Fill()->Release(), ERROR_SUCCESS);
  EXPECT_EQ(ch->GetRequest(&name, &unique, &sequence, &parms, &text, 1), COMM_OK);
  EXPECT_EQ(name, "SECOND");
  EXPECT_EQ(ch->Avail()->Count() + ch->Fill()->Count(), 1);
}

TEST_F(ExchangeTest, FiveForeignAnswersEndAsTimeOutWithoutRows) {
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  std::thread foreign([] {
    ChannelHold hold;
    auto rows = exchange_peer::make_rows(3, 10);
    for (int i = 0; i < 5; ++i) {
      // Wait for the request and then for each answer to be read, as a peer would.
      while (shm_load(detail::data_segment()->reader_finished) == 0 ||
             (i == 0 && hold.request()->Fill()->Count() == 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      hold.data()->SendData("OTHER-000000000001-0001", 1, 3, 10, rows.data(), 5);
    }
  });
  testing::internal::CaptureStdout();
  curs_list* e = AgentGet(anchor, "JSVDBD", "3", "10");
  foreign.join();
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(anchor->error, COMM_ERR_TIMEOUT);
  EXPECT_STREQ(anchor->error_text, "Share memory time out");
  ASSERT_NE(anchor->list, nullptr);
  EXPECT_EQ(anchor->list->numrow, 0);
  EXPECT_EQ(anchor->list->data, nullptr) << "another request's rows were kept";
  EXPECT_NE(log.find("Continue waiting"), std::string::npos);
  JMBCOMM("term", anchor);
}

TEST_F(ExchangeTest, DamagedDataHeaderIsRefusedAndTheChannelReset) {
  struct {
    const char* what;
    int32_t numrow, lenrow, reader_index;
  } cases[] = {{"product overflows 32 bits", INT32_MAX, INT32_MAX, 0},
               {"two negatives make a positive", -1, -1, 0},
               {"4 GiB of rows", 65536, 65536, 0},
               {"slot index past the only chunk", 1, 10, 5}};
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  for (const auto& c : cases) {
    std::thread forger([&] {
      ChannelHold hold;
      // Take the request, then answer it with a forged header.
      while (hold.request()->Fill()->Count() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::string name, unique, text;
      std::vector<std::string> parms;
      hold.request()->GetRequest(&name, &unique, nullptr, &parms, &text, 1);
      ASSERT_EQ(hold.data()->Avail()->Wait(5000), WAIT_OBJECT_0);
      DataShmSegment* d = hold.data()->DataView();
      snprintf(d->unique, sizeof d->unique, "%s", unique.c_str());
      d->numrow = c.numrow;
      d->lenrow = c.lenrow;
      d->reader_index = c.reader_index;
      hold.data()->Fill()->Release();
    });
    curs_list* e = AgentGet(anchor, "JSVDBD", "1", "1");
    forger.join();
    EXPECT_EQ(e, nullptr) << c.what;
    EXPECT_EQ(anchor->error, COMM_ERR_GENERIC) << c.what;
    ChannelHold hold;
    EXPECT_EQ(hold.data()->Avail()->Count(), 1) << c.what;
    EXPECT_EQ(hold.data()->Fill()->Count(), 0) << c.what;
  }
  CollectorThread collector(1);
  ASSERT_NE(AgentGet(anchor, "JSVDBD", "2", "3"), nullptr) << "the channel stayed broken";
  JMBCOMM("term", anchor);
}

TEST_F(ExchangeTest, OversizedRequestIsRefusedOnEveryGetAndNothingIsSent) {
  struct {
    const char* what;
    bool built_before;  // a trip with parameters that fit built the entry first
  } cases[] = {{"fresh anchor", false}, {"entry built by an earlier trip", true}};
  ChannelHold hold;
  std::string big(1000, 'p');
  for (const auto& c : cases) {
    auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
    if (c.built_before) {
      CollectorThread collector(1);
      ASSERT_NE(AgentGet(anchor, "JSVDBD", "1", "10"), nullptr) << anchor->error_text;
    }
    std::string last_sent = detail::request_segment()->unique;
    for (int get = 1; get <= 3; ++get) {
      for (auto& p : anchor->parms) p = big.data();
      EXPECT_EQ(JMBCOMM("get", anchor, "JSVDBD"), nullptr) << c.what << ", get " << get;
      EXPECT_EQ(anchor->error, COMM_ERR_MEMORY) << c.what << ", get " << get;
      EXPECT_EQ(hold.request()->Fill()->Count(), 0) << c.what << ", get " << get << " sent";
      EXPECT_EQ(detail::request_segment()->unique, last_sent) << c.what << ", get " << get;
    }
    // The refusal goes with the parameters, not with the anchor.
    for (auto& p : anchor->parms) p = nullptr;
    CollectorThread collector(1);
    EXPECT_NE(AgentGet(anchor, "JSVDBD", "2", "10"), nullptr) << c.what << anchor->error_text;
    JMBCOMM("term", anchor);
  }
}

TEST_F(ExchangeTest, DamagedSegmentWordIsRefusedOnceWithError21) {
  ReqShmSegment* req = detail::request_segment();
  DataShmSegment* data = detail::data_segment();
  int32_t hour_ahead = shm_now() + 3600;
  struct {
    const char* what;
    int32_t* word;
    int32_t value;
    bool before_put;  // damaged after the request was taken, before the rows go out
  } cases[] = {{"request life -1", &req->life, -1, false},
               {"request life 0", &req->life, 0, false},
               {"request life past any wait", &req->life, INT32_MAX, false},
               {"request reader index", &req->reader_index, 7, false},
               {"last request time an hour ahead", &req->last_request_time, hour_ahead, false},
               {"request life -1 before the rows", &req->life, -1, true},
               {"reader-finished flag 5", &data->reader_finished, 5, true},
               {"data writer index", &data->writer_index, 2, true},
               {"last data time an hour ahead", &req->last_data_time, hour_ahead, true}};
  ChannelHold hold;
  auto* coll = static_cast<ipc_anchor*>(JMBCOMM2("initc", nullptr, nullptr));
  auto rows = exchange_peer::make_rows(2, 10);
  for (const auto& c : cases) {
    // One trip with the collector's side through its anchor; the collector's error.
    auto trip = [&](bool damage) -> int32_t {
      std::string unique;
      uint32_t sequence = 0;
      EXPECT_EQ(hold.request()->SendRequest("JSVDBD", {}, &unique, &sequence, nullptr, 1), 0);
      if (damage && !c.before_put) shm_store(*c.word, c.value);
      auto* e = static_cast<curs_list*>(JMBCOMM2("get", coll, ""));
      if (!e) return coll->error;
      e->numrow = 2;
      e->lenrow = 10;
      e->data = static_cast<char*>(MEM_ALLOC(rows.size()));
      memcpy(e->data, rows.data(), rows.size());
      if (damage && c.before_put) shm_store(*c.word, c.value);
      JMBCOMM2("put", coll, nullptr);
      if (coll->error != 0) {
        EXPECT_EQ(hold.data()->Fill()->Count(), 0) << c.what << ": rows went out";
        return coll->error;
      }
      std::string got;
      uint32_t got_sequence = 0;
      int32_t n = 0, l = 0;
      char* received = nullptr;
      EXPECT_EQ(hold.data()->GetData(unique.c_str(), sequence, &got, &got_sequence, &n, &l,
                                     &received, 1),
                0)
          << c.what;
      EXPECT_EQ(got, unique) << c.what;
      EXPECT_EQ(got_sequence, sequence) << c.what;
      mem_free(received, __FILE__, __LINE__, "received");
      return 0;
    };
    EXPECT_EQ(trip(true), COMM_ERR_GENERIC) << c.what;
    EXPECT_EQ(trip(false), 0) << c.what << ": the refusal stands";
  }
  JMBCOMM2("term", coll, nullptr);
}

TEST_F(ExchangeTest, SwitchedOffExchangeAnswersEveryCodeAtOnce) {
  env_vars.useshm = "0";
  auto t0 = steady_clock::now();
  ipc_anchor fake{};
  fake.type = 'P';
  for (const char* code : {"init", "initc", "get", "put", "term", "shut", "initsm"})
    EXPECT_EQ(JMBCOMM(code, &fake, "JSVDBD"), nullptr) << code;
  EXPECT_LT(elapsed_ms(t0), 500);
  EXPECT_EQ(detail::busy_word(), 0);
  EXPECT_TRUE(channels_open()) << "a switched-off shut acted";
  env_vars.useshm = "1";
  auto* anchor = JMBCOMM("init");
  EXPECT_NE(anchor, nullptr);
  JMBCOMM("term", anchor);
}

TEST_F(ExchangeTest, SecondCallerWaitsOnTheBusyWord) {
  detail::set_busy_word(JMB_GET);
  std::thread holder([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    detail::set_busy_word(0);
  });
  testing::internal::CaptureStdout();
  auto t0 = steady_clock::now();
  void* anchor = JMBCOMM("init");
  long waited = elapsed_ms(t0);
  std::string log = testing::internal::GetCapturedStdout();
  holder.join();
  EXPECT_GE(waited, 2000);
  EXPECT_LT(waited, 10000);
  EXPECT_NE(log.find("jmbcomm locked... entering wait (3,1)"), std::string::npos) << log;
  EXPECT_NE(log.find("jmbcomm locked... still waiting (2)"), std::string::npos) << log;
  EXPECT_EQ(detail::busy_word(), 0);
  JMBCOMM("term", anchor);
}

TEST_F(ExchangeTest, ServiceObjectsAreOpenToTheConfiguredGroupOnly) {
  JMBCOMM("shut", nullptr);
  console_mode = 0;
  jut::set_env("COLL_SHARED_GROUP", std::to_string(getegid()));
  JMBCOMM("initsm");
  jut::unset_env("COLL_SHARED_GROUP");
  console_mode = 1;
  auto objects = win::list_shared_objects(prefix_, exchange_object_suffixes());
  ASSERT_EQ(objects.size(), 8u);
  for (const auto& o : objects) {
    EXPECT_EQ(o.mode, 0660u) << o.name;
    EXPECT_EQ(o.group, getegid()) << o.name;
  }
}

// The owner record names the run directory in one form: a process of the instance that made
// the objects is never refused because the directory is reached through a link (Debian's
// /var/run is one to /run), or written with "." or ".." parts. The record is made by another
// live process, as by the agent that came first. Another run directory holds objects of its
// own, where the record of the first is not found; its form is another instance's.
TEST(ExchangeOwnerRecord, TheRunDirectoryInAnyFormIsTheSameInstance) {
  namespace fs = std::filesystem;
  std::string base = jmb_test::make_dir("owner");
  fs::create_directory(base + "/real");
  fs::create_directory_symlink(base + "/real", base + "/link");
  struct Case {
    const char* what;
    std::string recorded_as;  // the maker's run directory
    std::string asked_as;     // the other process's
    bool same;
  } cases[] = {
      {"through a link both times", base + "/link/run1", base + "/link/run1", true},
      {"through a link, then directly", base + "/link/run2", base + "/real/run2", true},
      {"with dot parts and a trailing slash", base + "/real/x/../run3/./", base + "/real/run3",
       true},
      {"another directory", base + "/link/run4", base + "/real/run5", false},
  };
  const std::string own_run = jut::get_env("JMB_RUN_DIR").value_or("");
  const win::ObjectAccess access{0600};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string prefix = exchange_prefix("jsv", jmb_test::unique_id("O").c_str());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t maker = fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
      jut::set_env("JMB_RUN_DIR", c.recorded_as);
      OwnerEntry record;
      char made = record.Make(prefix, access) == ERROR_SUCCESS ? 'y' : 'n';
      (void)!write(ready[1], &made, 1);
      pause();
      _exit(0);
    }
    char made = 0;
    EXPECT_EQ(read(ready[0], &made, 1), 1);
    EXPECT_EQ(made, 'y');
    fs::create_directories(c.asked_as);
    jut::set_env("JMB_RUN_DIR", c.asked_as);
    {
      OwnerEntry entry;
      ExchangeOwner other;
      EXPECT_TRUE(entry.Enter(prefix, access, &other)) << other.instance;
      ExchangeOwner found;
      EXPECT_EQ(read_exchange_owner(prefix, &found), c.same);
      if (c.same) {
        EXPECT_EQ(found.pids, std::vector<pid_t>{maker});
      }
      EXPECT_EQ(same_instance(run_directory_form(c.recorded_as)), c.same);
    }
    jut::set_env("JMB_RUN_DIR", own_run);
    kill(maker, SIGKILL);
    waitpid(maker, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    win::remove_shared_object(exchange_owner_name(prefix), c.recorded_as);
  }
}

class SamplingTest : public ExchangeTest {
 protected:
  SamplingTest() { wait_timeout_ = "1"; }
};

// Eight threads sample while the collector stands still for longer than they wait, then goes
// on: every new sample gets its own rows again, and the request slot keeps its one token
// throughout.
TEST_F(SamplingTest, SamplesAfterACollectorStallGetTheirOwnRows) {
  AgentWait wait(1000);
  testing::internal::CaptureStdout();
  std::vector<Sample> samples;
  long resumed = 0;
  {
    HeldCollector collector;
    Samplers samplers(8);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    collector_held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    collector_held = false;
    resumed = samplers.Now();
    std::this_thread::sleep_for(std::chrono::seconds(kRecoveryS + 3));
    samples = samplers.Stop();
    expect_request_slot_idle();
  }
  std::string log = testing::internal::GetCapturedStdout();
  expect_answered_from(samples, 8, resumed + kRecoveryS * 1000);
  EXPECT_EQ(log.find("Failed to release Filled semaphore"), std::string::npos);
}

// Held when it next sends the first chunk of an answer, once armed.
std::atomic<bool> hold_next_answer{false};

void hold_at_first_chunk(int chunk, bool sent) {
  if (chunk == 1 && !sent && hold_next_answer.exchange(false)) collector_held = true;
  stand_while_held();
}

// An answer of two chunks whose reader gave up before its first chunk came, with the request
// slot full of another request whose reader gave up too: nobody waits for rows, and the
// collector waits for the slot to send the second chunk. The next sample is answered soon
// after the collector goes on, not once the collector's own wait for the slot ran out.
TEST_F(SamplingTest, AnAnswerNobodyWaitsForAnyMoreDoesNotHoldBackTheNextSample) {
  AgentWait wait(1000);
  testing::internal::CaptureStdout();
  long answered_after = -1;
  {
    HeldCollector collector;
    detail::set_send_chunk_hook(hold_at_first_chunk);
    hold_next_answer = true;
    bool own = false;
    EXPECT_NE(sample_once(0, &own), 0) << "the answer of two chunks was not held";
    EXPECT_NE(sample_once(1, &own), 0) << "a request was answered while the collector was held";
    collector_held = false;
    const auto resumed = std::chrono::steady_clock::now();
    while (elapsed_ms(resumed) < 2 * SEND_WAIT * 1000)
      if (sample_once(1, &own) == 0 && own) {
        answered_after = elapsed_ms(resumed);
        break;
      }
    expect_request_slot_idle();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_GE(answered_after, 0);
  EXPECT_LT(answered_after, kRecoveryS * 1000);
}

// One call asks for two tables; the collector answers the second request twice (a collector
// may answer one request more than once) before it answers the first. Reading for the first,
// the agent parks the second's answer for it, and then meets that answer's repeat: the first
// answer read stays the request's answer, as when its own reader reads it, and the repeat is
// dropped, not parked over it (whose rows would never be freed: a sanitizer build's leak
// checker says so at the end of the process).
TEST_F(ExchangeTest, RepeatedAnswerToARequestWhoseAnswerWaitsForItsReaderIsDropped) {
  const auto first = exchange_peer::make_rows(2, 30), repeat = exchange_peer::make_rows(3, 30),
             own = exchange_peer::make_rows(4, 30);
  std::thread collector([&] {
    ChannelHold hold;
    std::string name, unique[2], text;
    uint32_t sequence[2] = {};
    std::vector<std::string> parms;
    for (int i = 0; i < 2; ++i)
      if (hold.request()->GetRequest(&name, &unique[i], &sequence[i], &parms, &text, 10) != COMM_OK)
        return;
    EXPECT_EQ(hold.data()->SendData(unique[1].c_str(), sequence[1], 2, 30, first.data(), 10),
              COMM_OK);
    EXPECT_EQ(hold.data()->SendData(unique[1].c_str(), sequence[1], 3, 30, repeat.data(), 10),
              COMM_OK);
    EXPECT_EQ(hold.data()->SendData(unique[0].c_str(), sequence[0], 4, 30, own.data(), 10),
              COMM_OK);
  });
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  testing::internal::CaptureStdout();
  curs_list* e = AgentGet(anchor, "HANDA,HANDB", "1", "1");
  collector.join();
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_NE(e, nullptr) << log;
  ASSERT_NE(e->next, nullptr);
  struct {
    const curs_list* entry;
    const std::vector<char>& rows;
  } answers[] = {{e, own}, {e->next, first}};
  for (const auto& a : answers) {
    SCOPED_TRACE(a.entry->name);
    EXPECT_EQ(a.entry->numrow * a.entry->lenrow, static_cast<int32_t>(a.rows.size()));
    ASSERT_NE(a.entry->data, nullptr);
    EXPECT_EQ(memcmp(a.entry->data, a.rows.data(), a.rows.size()), 0);
  }
  JMBCOMM("term", anchor);
}

class NoCollectorTest : public ExchangeTest {
 protected:
  NoCollectorTest() { wait_timeout_ = "3"; }
};

TEST_F(NoCollectorTest, AgentGivesUpAfterWaitTimeout) {
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  auto t0 = steady_clock::now();
  EXPECT_EQ(JMBCOMM("get", anchor, "JSVDBD"), nullptr);
  long ms = elapsed_ms(t0);
  EXPECT_GE(ms, 3000);
  EXPECT_LT(ms, 6000) << "waited twice the time-out";
  EXPECT_EQ(anchor->error, COMM_ERR_TIMEOUT);
  EXPECT_STREQ(anchor->error_text, "Share memory time out");
  JMBCOMM("term", anchor);
}

// Hands every chunk over two seconds after the one before: each wait for a chunk stays
// within the time-out, the whole answer does not.
void trickle(int, bool released) {
  if (released) std::this_thread::sleep_for(std::chrono::seconds(2));
}

TEST_F(NoCollectorTest, TripEndsWithinTheTimeOutHoweverTheChunksCome) {
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  detail::set_send_chunk_hook(trickle);
  long ms = 0;
  std::vector<int32_t> put_errors;
  {
    CollectorThread collector(1);
    auto t0 = steady_clock::now();
    curs_list* e = AgentGet(anchor, "ROWS", "5", "99000");  // five chunks, 8 s at least
    ms = elapsed_ms(t0);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(anchor->error, COMM_ERR_TIMEOUT);
    collector.Join();
    put_errors = collector.put_errors_;
  }
  detail::set_send_chunk_hook(nullptr);
  EXPECT_GE(ms, 3000);
  // Each chunk comes within the time-out, so only a budget for the whole trip ends it before
  // the answer's 8 s; the bound leaves room for a loaded machine.
  EXPECT_LT(ms, 7000) << "the trip outlasted WAIT_TIMEOUT";
  // The collector learned that its reader left and sent no more of the answer.
  EXPECT_EQ(put_errors, std::vector<int32_t>{COMM_ERR_TIMEOUT});
  CollectorThread collector(1);
  EXPECT_NE(AgentGet(anchor, "ROWS", "2", "10"), nullptr) << anchor->error_text;
  JMBCOMM("term", anchor);
}

class LongWaitTest : public ExchangeTest {
 protected:
  LongWaitTest() { wait_timeout_ = "30"; }
};

TEST_F(LongWaitTest, ShutDuringABlockedTransferEndsItAndLaterCallsFail) {
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  int32_t error = 0;
  std::thread sampler([&] {
    JMBCOMM("get", anchor, "JSVDBD");
    error = anchor->error;
  });
  while (detail::request_segment() && detail::request_segment()->name[0] == '\0')
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto t0 = steady_clock::now();
  JMBCOMM("shut", nullptr);
  sampler.join();
  EXPECT_LT(elapsed_ms(t0), 5000);
  EXPECT_NE(error, 0);
  EXPECT_EQ(JMBCOMM("get", anchor, "JSVDBD"), nullptr);
  EXPECT_EQ(anchor->error, COMM_ERR_GENERIC);
  JMBCOMM("term", anchor);
}

TEST_F(NoCollectorTest, LateRequestIsDroppedAndTheNextOneServed) {
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  std::thread sampler([&] { JMBCOMM("get", anchor, "JSVDBD"); });
  ChannelHold hold;
  while (hold.request()->Fill()->Count() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ReqShmSegment* req = detail::request_segment();
  shm_store(req->last_request_time, shm_now() - 46);

  auto* coll = static_cast<ipc_anchor*>(JMBCOMM2("initc", nullptr, nullptr));
  testing::internal::CaptureStdout();
  EXPECT_EQ(JMBCOMM2("get", coll, ""), nullptr);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(coll->error, COMM_ERR_GENERIC);
  EXPECT_NE(log.find("NSH0012I"), std::string::npos) << log;
  EXPECT_NE(log.find("received too late to process"), std::string::npos) << log;
  JMBCOMM2("term", coll, nullptr);
  sampler.join();  // its answer never comes

  CollectorThread collector(1);
  EXPECT_NE(AgentGet(anchor, "JSVDBD", "4", "8"), nullptr) << anchor->error_text;
  JMBCOMM("term", anchor);
}

// A run that takes longer than the request life: its request waits in the slot, its rows come
// late. An agent that waits longer (WAIT_TIMEOUT above 45, read by the collector from the same
// settings) gets them; past its wait, or past the request life when it waits less, they are
// dropped.
struct LateRunCase {
  const char* wait_timeout;
  int taken_at;  // the request's age in seconds when the collector takes it
  int sent_at;   // and when it sends the rows
  bool answered;
};

// A table of cases, each with the WAIT_TIMEOUT its agent and collector read.
template <typename Case>
class WaitCaseTest : public ExchangeTest, public testing::WithParamInterface<Case> {
 protected:
  WaitCaseTest() { wait_timeout_ = this->GetParam().wait_timeout; }
};

using LateRunTest = WaitCaseTest<LateRunCase>;

TEST_P(LateRunTest, RowsReachAnAgentThatStillWaits) {
  const LateRunCase c = GetParam();
  // The agent's own wait, in real time, is short: only the request's age is made old.
  AgentWait wait(c.answered ? 60000 : 4000);
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  ReqShmSegment* req = detail::request_segment();
  ASSERT_NE(req, nullptr);
  testing::internal::CaptureStdout();
  curs_list* e = nullptr;
  {
    int pauses = 0;
    int32_t written = 0;
    CollectorThread collector(1, "JSVDBD", [&] {
      if (pauses++ == 0) written = shm_load(req->last_request_time);
      shm_store(req->last_request_time, written - (pauses == 1 ? c.taken_at : c.sent_at));
    });
    e = AgentGet(anchor, "JSVDBD", "4", "8");
  }
  std::string log = testing::internal::GetCapturedStdout();
  if (c.answered) {
    ASSERT_NE(e, nullptr) << anchor->error_text << log;
    EXPECT_EQ(e->numrow, 4);
    EXPECT_EQ(log.find("too late"), std::string::npos) << log;
  } else {
    EXPECT_EQ(e, nullptr);
    EXPECT_NE(log.find("too late"), std::string::npos) << log;
  }
  JMBCOMM("term", anchor);
}

INSTANTIATE_TEST_SUITE_P(Waits, LateRunTest,
                         testing::Values(LateRunCase{"300", 100, 200, true},
                                         LateRunCase{"300", 100, 301, false},
                                         LateRunCase{"20", 30, 38, true},
                                         LateRunCase{"20", 40, 46, false}),
                         [](const testing::TestParamInfo<LateRunCase>& info) {
                           const LateRunCase& c = info.param;
                           return std::string("wait") + c.wait_timeout + "_sent" +
                                  std::to_string(c.sent_at) + "s";
                         });

TEST_F(NoCollectorTest, StuckChannelsAreResetAfter180SecondsWithoutSuccess) {
  ChannelHold hold;
  std::string unique;
  // A request nobody took: the request channel stays full.
  ASSERT_EQ(hold.request()->SendRequest("LOST", {}, &unique, nullptr, nullptr, 1), 0);
  detail::set_last_succeed(shm_now() - 200);
  debug_levels[4] = 1;
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  CollectorThread collector(1, "JSVDBD");
  testing::internal::CaptureStdout();
  curs_list* e = AgentGet(anchor, "JSVDBD", "1", "5");
  std::string log = testing::internal::GetCapturedStdout();
  debug_levels[4] = 0;
  ASSERT_NE(e, nullptr) << anchor->error_text;
  EXPECT_EQ(e->numrow, 1);
  EXPECT_NE(log.find("Reseting semaphores..."), std::string::npos);
  JMBCOMM("term", anchor);
}

// Another thread's request lies in the slot while the collector is busy with a long run. Where
// the agents wait longer than 180 seconds (WAIT_TIMEOUT above it), the collector serves such a
// request as long as they wait: a get that finds no success for 200 seconds leaves it in
// place, and only a slot held past the agents' whole wait is taken for stuck.
struct StuckResetCase {
  const char* wait_timeout;
  int last_success_age;  // seconds since the process last wrote a request
  bool reset;
};

using StuckResetTest = WaitCaseTest<StuckResetCase>;

TEST_P(StuckResetTest, ARequestAnAgentStillWaitsForIsNotResetAway) {
  const StuckResetCase c = GetParam();
  ChannelHold hold;
  std::string unique;
  ASSERT_EQ(hold.request()->SendRequest("EARLIER", {}, &unique, nullptr, nullptr, 1), 0);
  detail::set_last_succeed(shm_now() - c.last_success_age);
  // The getter's own wait, in real time, is short; no collector takes anything meanwhile.
  AgentWait wait(3000);
  debug_levels[4] = 1;
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  testing::internal::CaptureStdout();
  curs_list* e = AgentGet(anchor, "JSVDBD", "1", "5");
  std::string log = testing::internal::GetCapturedStdout();
  debug_levels[4] = 0;
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(log.find("Reseting semaphores...") != std::string::npos, c.reset) << log;
  EXPECT_STREQ(detail::request_segment()->name, c.reset ? "JSVDBD" : "EARLIER");
  JMBCOMM("term", anchor);
}

INSTANTIATE_TEST_SUITE_P(Waits, StuckResetTest,
                         testing::Values(StuckResetCase{"300", 200, false},
                                         StuckResetCase{"300", 400, true}),
                         [](const testing::TestParamInfo<StuckResetCase>& info) {
                           return std::string("wait") + info.param.wait_timeout + "_idle" +
                                  std::to_string(info.param.last_success_age) + "s";
                         });

// Three agent threads where the agents wait 300 seconds: the first one's run lasts 200 seconds
// (its rows and the second thread's request, written as the run began, are that old when the
// collector goes on), and the third thread comes with no request written for as long. Each
// thread gets its own rows: neither the request life nor a reset for a stuck channel drops the
// second thread's request.
class LongRunTest : public ExchangeTest {
 protected:
  LongRunTest() { wait_timeout_ = "300"; }
};

TEST_F(LongRunTest, ThreadsQueuedBehindARunLongerThan180SecondsGetTheirOwnRows) {
  AgentWait wait(20000);
  std::atomic<int> pauses{0};
  std::atomic<bool> run_done{false};
  testing::internal::CaptureStdout();
  bool own[4] = {};
  int32_t error[4] = {-1, -1, -1, -1};
  {
    // Held after it took the first request, before it answers it.
    CollectorThread collector(3, "", [&] {
      if (++pauses == 2)
        while (!run_done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    std::vector<std::thread> threads;
    auto sample = [&](int i) {
      threads.emplace_back([&, i] { error[i] = sample_once(i, &own[i]); });
    };
    auto until = [](const std::function<bool()>& done) {
      const auto t0 = steady_clock::now();
      while (!done() && elapsed_ms(t0) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    ChannelHold hold;
    ReqShmSegment* req = detail::request_segment();
    sample(1);
    until([&] { return pauses.load() >= 2; });
    sample(2);
    until([&] { return hold.request()->Fill()->Count() == 1; });
    shm_store(req->last_request_time, shm_load(req->last_request_time) - 200);
    detail::set_last_succeed(shm_now() - 200);
    sample(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run_done = true;
    for (auto& t : threads) t.join();
    // A request lost would leave the collector waiting for it as long as the agents wait.
    if (HasFailure() || !(own[1] && own[2] && own[3])) JMBCOMM("shut", nullptr);
  }
  std::string log = testing::internal::GetCapturedStdout();
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(error[i], 0) << "thread " << i << "\n" << log;
    EXPECT_TRUE(own[i]) << "thread " << i;
  }
  EXPECT_EQ(log.find("too late"), std::string::npos) << log;
}

// Another thread of the agent is in the middle of writing its request when a get finds no
// success for 200 seconds: the reset waits for that thread's turn to end, so the slot is never
// handed to a second writer beside it.
std::atomic<bool> writer_paused{false};
void pause_while_writing(const std::string&, uint32_t) {
  while (writer_paused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(NoCollectorTest, ResetAfter180SecondsWaitsForTheTurnOfAWriterOfTheProcess) {
  ChannelHold hold;
  ShareCommObject* ch = hold.request();
  writer_paused = true;
  std::thread writer([ch] {
    std::string unique;
    uint32_t sequence = 0;
    EXPECT_EQ(ch->SendRequestWatched("FIRST", {}, &unique, &sequence, nullptr, 5000, nullptr, {},
                                     pause_while_writing),
              COMM_OK);
  });
  auto t0 = steady_clock::now();
  while (ch->Avail()->Count() != 0 && elapsed_ms(t0) < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  detail::set_last_succeed(shm_now() - 200);
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("init"));
  curs_list* e = nullptr;
  std::thread getter([&] { e = AgentGet(anchor, "SECOND", "1", "5"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ch->Avail()->Count(), 0) << "the slot was handed out beside its writer";
  writer_paused = false;
  writer.join();
  {
    CollectorThread collector(1, "SECOND");
    getter.join();
  }
  ASSERT_NE(e, nullptr) << anchor->error_text;
  EXPECT_EQ(e->numrow, 1);
  EXPECT_EQ(ch->Avail()->Count() + ch->Fill()->Count(), 1);
  JMBCOMM("term", anchor);
}

TEST_F(NoCollectorTest, StaleUnreadDataIsCleanedBeforeTheNextSend) {
  ChannelHold hold;
  auto rows = exchange_peer::make_rows(1, 10);
  // An answer whose reader went away: the data channel stays full.
  ASSERT_EQ(hold.data()->SendData("GONE-000000000001-0001", 1, 1, 10, rows.data(), 1), 0);
  ASSERT_EQ(hold.data()->Fill()->Count(), 1);
  ReqShmSegment* req = detail::request_segment();
  shm_store(req->last_data_time, shm_now() - 31);
  auto t0 = steady_clock::now();
  EXPECT_EQ(hold.data()->SendData("NEXT-000000000001-0002", 2, 1, 10, rows.data(), 10), 0);
  EXPECT_LT(elapsed_ms(t0), 2000) << "waited for the stale reader";
  std::string got;
  uint32_t got_sequence = 0;
  int32_t n = 0, l = 0;
  char* data = nullptr;
  ASSERT_EQ(
      hold.data()->GetData("NEXT-000000000001-0002", 2, &got, &got_sequence, &n, &l, &data, 1),
      0);
  EXPECT_EQ(got, "NEXT-000000000001-0002");
  mem_free(data, __FILE__, __LINE__, "data");
}

}  // namespace
}  // namespace exchange_test
