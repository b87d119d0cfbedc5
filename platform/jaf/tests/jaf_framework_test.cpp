// The framework's table objects in one process: situation filter, row storage, filter walk,
// event delivery, registration, node name and the request and answer lines.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "client.h"
#include "demo_tables.h"
#include "json.h"
#include "jut.h"
#include "output.h"
#include "protocol.h"
#include "reader.h"
#include "registry.h"
#include "situation.h"
#include "scratch.h"
#include "socket_place.h"

namespace {

using jaf_demo::DemoManager;

std::unique_ptr<avix> make_object(TableManager& manager, const std::string& where,
                                  ContextInfo* context = nullptr,
                                  _IntfSampleType type = INTF_SAMPLE_DEMAND) {
  std::vector<std::string> words;
  std::string error;
  EXPECT_TRUE(jaf::split_words(where, &words, &error)) << error;
  auto shape = jaf_table_shape(manager, &error);
  EXPECT_TRUE(shape) << error;
  RequestDetail detail;
  detail.sampleType = type;
  EXPECT_TRUE(jaf::parse_situation(words, *shape, &detail.situation, &error)) << where << ": " << error;
  ContextInfo none;
  return std::unique_ptr<avix>(manager.CreateInstance(&detail, context ? context : &none));
}

std::string names_of(avix& object) {
  std::string names;
  for (int i = 0; i < object.NumDataItems(); ++i) {
    if (!names.empty()) names += ",";
    names += std::string(jaf::trim_field(object.Data(i), 16));
  }
  return names;
}

TEST(Situation, FiltersRowsOfTheDemoTable) {
  DemoManager manager("DEMO", jaf_demo::demo_rows);
  struct Case {
    const char* where;
    const char* rows;
  } cases[] = {
      {"", "alpha,beta,gamma"},
      {"NAME EQ alpha", "alpha"},
      {"NAME EQ 'alpha   '", "alpha"},  // the value's trailing blanks do not count either
      {"NAME EQ beta", "beta"},          // the field ends in zero bytes
      {"NAME EQ alp", ""},
      {"NAME NE alpha", "beta,gamma"},
      {"NAME LT beta", "alpha"},
      {"NAME GT beta", "gamma"},
      {"NAME GE beta", "beta,gamma"},
      {"NAME LE beta", "alpha,beta"},
      {"NAME LIKE 'a*'", "alpha"},
      {"NAME LIKE '?eta'", "beta"},
      {"NAME LIKE '*a'", "alpha,beta,gamma"},
      {"NAME LIKE '*mm*'", "gamma"},
      {"NAME LIKE 'b?'", ""},
      {"UNAME LIKE '?'", "alpha,beta"},  // one character, also when it takes two bytes
      {"LABEL EQ ''", "gamma"},
      {"NUM GT 1", "beta,gamma"},
      {"NUM GT 2", "gamma"},             // 12 > 2 as numbers, not as text
      {"NUM LT 10", "alpha,beta"},
      {"NUM EQ 2", "beta"},
      {"NUM NE 2", "alpha,gamma"},
      {"NUM GE 2", "beta,gamma"},
      {"NUM LE 2", "alpha,beta"},
      {"NUM LIKE '1*'", "alpha,gamma"},
      {"num gt 1", "beta,gamma"},        // names in any case
      {"NUM = 1", "alpha"},
      // Each operator's other spellings, all in the reference page.
      {"NUM == 1", "alpha"},
      {"NUM != 2", "alpha,gamma"},
      {"NUM <> 2", "alpha,gamma"},
      {"NUM < 10", "alpha,beta"},
      {"NUM > 1", "beta,gamma"},
      {"NUM >= 2", "beta,gamma"},
      {"NUM <= 2", "alpha,beta"},
      {"NAME like 'a*'", "alpha"},
      {"NAME EQ alpha OR NUM EQ 12", "alpha,gamma"},
      {"NAME EQ alpha AND NUM EQ 2", ""},
      {"NUM GT 1 AND LABEL EQ x", "beta"},
      // Left to right: (alpha OR beta) AND num 2, not alpha OR (beta AND num 2).
      {"NAME EQ alpha OR NAME EQ beta AND NUM EQ 2", "beta"},
  };
  for (const auto& c : cases) {
    auto object = make_object(manager, c.where);
    object->TakeSample();
    EXPECT_EQ(names_of(*object), c.rows) << c.where;
  }
}

TEST(Situation, RefusesWhatItCannotRead) {
  DemoManager manager("DEMO", jaf_demo::demo_rows);
  std::string error;
  auto shape = jaf_table_shape(manager, &error);
  ASSERT_TRUE(shape);
  struct Case {
    const char* where;
    const char* message;
  } cases[] = {
      {"FOO EQ 1", "unknown attribute \"FOO\""},
      {"NUM XX 1", "unknown operator \"XX\""},
      {"NUM EQ", "value missing"},
      {"NUM", "operator missing"},
      {"NUM EQ abc", "is not an integer"},
      {"NUM EQ 99999999999", "is not an integer"},
      {"NUM EQ 1 XOR NAME EQ a", "expected AND or OR"},
      {"NUM EQ 1 AND", "condition missing"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words;
    std::vector<jaf::SituationElement> elements;
    ASSERT_TRUE(jaf::split_words(c.where, &words, &error));
    error.clear();
    EXPECT_FALSE(jaf::parse_situation(words, *shape, &elements, &error)) << c.where;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.where << ": " << error;
  }
}

TEST(Situation, PredicatesOnFieldsAndIntegers) {
  DemoManager manager("DEMO", jaf_demo::demo_rows);
  auto object = make_object(manager, "");
  char field[8] = {'a', 'b', 'c', ' ', ' ', '\0', '\0', '\0'};
  EXPECT_TRUE(object->IsException(INTF_OP_EQ, field, "abc", 8));
  EXPECT_TRUE(object->IsException(INTF_OP_EQ, field, "ab", 2));  // only the field's width counts
  EXPECT_FALSE(object->IsException(INTF_OP_EQ, field, "abc", 2));
  EXPECT_TRUE(object->IsException(INTF_OP_LT, field, "abd", 8));
  EXPECT_FALSE(object->IsException(INTF_OP_AND, field, "abc", 8));  // not a compare operator
  EXPECT_TRUE(object->IsException(INTF_OP_EQ, -7, "-7"));
  EXPECT_TRUE(object->IsException(INTF_OP_LT, -7, "3"));
  EXPECT_FALSE(object->IsException(INTF_OP_EQ, 0, "zero"));  // no number holds nothing
  EXPECT_FALSE(object->IsException(INTF_OP_NE, 0, nullptr));
}

TEST(Rows, InsertRowGrowsByTheAllocationDefault) {
  DemoManager manager("DEMO", jaf_demo::demo_rows);
  auto object = make_object(manager, "");
  object->SetAllocationDefault(3);
  EXPECT_EQ(object->NumRowsAllocated(), 0u);
  std::vector<char*> seen;
  for (int i = 0; i < 7; ++i) {
    std::string row = jaf_demo::demo_row("r" + std::to_string(i), i, "u");
    ASSERT_EQ(object->InsertRow(row.data()), 0u);
    EXPECT_EQ(object->NumRowsAllocated(), static_cast<unsigned long>((i / 3 + 1) * 3)) << i;
    seen.push_back(object->Data(i));
  }
  EXPECT_EQ(object->NumDataItems(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(object->Data(i), seen[static_cast<size_t>(i)]) << "a row moved when the rows grew";
    int num;
    memcpy(&num, object->Data(i) + 16, 4);
    EXPECT_EQ(num, i);
  }
  EXPECT_EQ(object->Data(7), nullptr);
  EXPECT_EQ(object->Data(-1), nullptr);
  object->ClearCount();
  EXPECT_EQ(object->NumDataItems(), 0);
  EXPECT_EQ(object->NumRowsAllocated(), 9u);
}

// Rows added one block at a time share larger pieces of memory: past many blocks, and past
// the largest piece, every row keeps its own bytes and its place.
TEST(Rows, ManyBlocksKeepEveryRowApart) {
  for (unsigned long allocation : {1ul, 7ul}) {
    DemoManager manager("DEMO", jaf_demo::demo_rows);
    auto object = make_object(manager, "");
    object->SetAllocationDefault(allocation);
    const int count = 3000;  // some hundred kilobytes of rows
    for (int i = 0; i < count; ++i) {
      std::string row = jaf_demo::demo_row("r" + std::to_string(i), i, "u");
      ASSERT_EQ(object->InsertRow(row.data()), 0u);
    }
    unsigned long blocks = (count + allocation - 1) / allocation;
    EXPECT_EQ(object->NumRowsAllocated(), blocks * allocation);
    for (int i = 0; i < count; ++i) {
      std::string row = jaf_demo::demo_row("r" + std::to_string(i), i, "u");
      ASSERT_EQ(std::string(object->Data(i), row.size()), row)
          << i << ", allocation " << allocation;
    }
  }
}

// A table whose second insertion fails.
class FailingSecondInsert : public jaf_demo::DemoTable {
 public:
  using DemoTable::DemoTable;
  unsigned long InsertRow(const char* row) override {
    ++inserts;
    return inserts == 2 ? JAF_STATUS_NO_MEMORY : DemoTable::InsertRow(row);
  }
  unsigned long CheckForException(const char* row) override {
    ++checks;
    return DemoTable::CheckForException(row);
  }
  int inserts = 0;
  int checks = 0;
};

TEST(Rows, AddDataStopsAtTheFirstFailedInsert) {
  DemoManager manager("DEMO", jaf_demo::demo_rows);
  RequestDetail detail;
  std::string error;
  auto shape = jaf_table_shape(manager, &error);
  ASSERT_TRUE(jaf::parse_situation({"NUM", "GT", "1"}, *shape, &detail.situation, &error));
  ContextInfo context;
  FailingSecondInsert object(&detail, &context, &manager, jaf_demo::demo_rows, false);
  std::string rows = jaf_demo::demo_row("a", 1, "") + jaf_demo::demo_row("b", 2, "") +
                     jaf_demo::demo_row("c", 3, "") + jaf_demo::demo_row("d", 4, "");
  // Row a fails the filter, b is inserted, c fails to insert: d is neither tested nor inserted.
  EXPECT_EQ(object.AddData(rows.data(), 4), JAF_STATUS_NO_MEMORY);
  EXPECT_EQ(object.checks, 3);
  EXPECT_EQ(object.inserts, 2);
  EXPECT_EQ(object.NumDataItems(), 1);
}

TEST(Filter, GetFilterInfoWalksTheElementsAndStartsAgainAfterReset) {
  DemoManager manager("DEMO", jaf_demo::demo_rows);
  auto object = make_object(manager, "NAME EQ 'alpha beta' AND NUM LT 52 OR NUM LIKE 1*");
  PRD1_FILTERINFO* f = nullptr;
  ASSERT_EQ(object->GetFilterInfo(&f), 0);
  EXPECT_EQ(f->logicalOp, INTF_OP_NONE);
  EXPECT_EQ(f->compareOp, INTF_OP_EQ);
  EXPECT_STREQ(f->colName, "NAME");
  EXPECT_EQ(f->dataType, FILTER_DATA_CHAR);
  EXPECT_EQ(f->valLen, 10);
  EXPECT_EQ(std::string(static_cast<const char*>(f->value), f->valLen), "alpha beta");
  ASSERT_EQ(object->GetFilterInfo(&f), 0);
  EXPECT_EQ(f->logicalOp, INTF_OP_AND);
  EXPECT_EQ(f->compareOp, INTF_OP_LT);
  EXPECT_EQ(f->dataType, FILTER_DATA_INTEGER);
  EXPECT_EQ(f->valLen, 4);
  EXPECT_EQ(*static_cast<const int32_t*>(f->value), 52);
  ASSERT_EQ(object->GetFilterInfo(&f), 0);
  EXPECT_EQ(f->logicalOp, INTF_OP_OR);
  EXPECT_EQ(f->compareOp, INTF_OP_LIKE);
  EXPECT_EQ(f->dataType, FILTER_DATA_CHAR);  // a pattern stays text on an integer
  EXPECT_NE(object->GetFilterInfo(&f), 0);
  EXPECT_NE(object->GetFilterInfo(&f), 0);
  object->ResetFilterIndex();
  ASSERT_EQ(object->GetFilterInfo(&f), 0);
  EXPECT_STREQ(f->colName, "NAME");
}

class CollectingSink : public jaf::RowSink {
 public:
  unsigned long deliver(avix&, const char* row) override {
    rows.emplace_back(jaf::trim_field(row, 16));
    return fail ? JAF_STATUS_DELIVERY_FAILED : 0;
  }
  std::vector<std::string> rows;
  bool fail = false;
};

TEST(Events, DispatchDeliversEachOpenObjectsRowsThroughItsFilter) {
  DemoManager manager("DEMO", jaf_demo::demo_rows);
  CollectingSink all_sink, some_sink;
  ContextInfo all{&all_sink}, some{&some_sink};
  auto everything = make_object(manager, "", &all, INTF_SAMPLE_EVENT);
  auto filtered = make_object(manager, "NUM GT 1", &some, INTF_SAMPLE_EVENT);
  manager.InstanceList().Add(everything.get());
  manager.InstanceList().Add(filtered.get());
  std::string rows = jaf_demo::demo_row("one", 1, "") + jaf_demo::demo_row("two", 2, "");
  EXPECT_EQ(jaf_demo::dispatch_event(&manager, rows.data(), 2), 0u);
  EXPECT_EQ(jaf_demo::dispatch_event(&manager, rows.data() + jaf_demo::kDemoRowSize, 1), 0u);
  EXPECT_EQ(all_sink.rows, (std::vector<std::string>{"one", "two", "two"}));
  EXPECT_EQ(some_sink.rows, (std::vector<std::string>{"two", "two"}));
  EXPECT_EQ(everything->NumDataItems(), 0);  // ClearCount after each dispatch
  some_sink.fail = true;
  EXPECT_EQ(jaf_demo::dispatch_event(&manager, rows.data(), 2), JAF_STATUS_DELIVERY_FAILED);
  EXPECT_EQ(avix::CurrentHandle(), 0u);  // Drop ended the use of the handle
  manager.InstanceList().Remove(everything.get());
  manager.InstanceList().Remove(filtered.get());
  AvixListIter empty(manager.InstanceList());
  EXPECT_EQ(empty.Next(), nullptr);
}

TEST(Framework, RegistrationNodeNameVersionAndActionLog) {
  EXPECT_EQ(TableManager::RegisterWithManager(nullptr), JAF_STATUS_BAD_ARGUMENT);
  auto* first = new DemoManager("UNITDEMO", jaf_demo::demo_rows);
  DemoManager second("unitdemo", jaf_demo::demo_rows);
  EXPECT_EQ(TableManager::RegisterWithManager(first), 0u);
  EXPECT_EQ(TableManager::RegisterWithManager(&second), JAF_STATUS_DUPLICATE_TABLE);
  EXPECT_EQ(jaf::find_manager("UnitDemo"), first);

  char version[9];
  EXPECT_NE(EVX_SetVersionUsingProduct("SV", version, 8), 0);
  EXPECT_NE(EVX_SetVersionUsingProduct("", version, 9), 0);
  ASSERT_EQ(EVX_SetVersionUsingProduct("SV", version, 9), 0);
  EXPECT_STREQ(version, "01.00.00");

  EVX_SetSubsystemId("SRV1");
  EVX_SetHostname("host");
  EVX_SetNodeType("MSS");
  char node[64];
  DetermineLocalHost(node, sizeof node);
  EXPECT_STREQ(node, "SRV1:host:MSS");
  char small[5];
  DetermineLocalHost(small, sizeof small);
  EXPECT_STREQ(small, "SRV1");
  char untouched[2] = {'x', 'y'};
  DetermineLocalHost(untouched, 0);
  EXPECT_EQ(untouched[0], 'x');

  // A take-action handler logs its lines and tells the owner that the command is finished.
  struct Owner : jaf_demo::DemoTable {
    using DemoTable::DemoTable;
    void CommandCompleted(AvixAutomationCapsule* capsule) override { completed = capsule; }
    AvixAutomationCapsule* completed = nullptr;
  };
  Owner owner(nullptr, nullptr, first, jaf_demo::demo_rows, false);
  AvixAutomationCapsule capsule;
  capsule.owner = &owner;
  capsule.command = "echo hi";
  EXPECT_EQ(AVIX_insert_log("JMBACT002", "hi", "Database Action"), 0);
  capsule.result = 0;
  capsule.owner->FinishedAutomationCommand(&capsule);
  EXPECT_TRUE(capsule.finished);
  EXPECT_EQ(owner.completed, &capsule);
  auto log = jaf::action_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().id, "JMBACT002");
  EXPECT_EQ(log.back().text, "hi");
  EXPECT_EQ(log.back().category, "Database Action");
  EXPECT_STREQ(owner.TableName(), "UNITDEMO");  // a null request takes the manager's names
}

TEST(Protocol, RequestLines) {
  struct Case {
    const char* line;
    bool ok;
    jaf::Request::Verb verb;
    const char* table;
    size_t where;
  } cases[] = {
      {"TABLES", true, jaf::Request::Tables, "", 0},
      {"  info  ", true, jaf::Request::Info, "", 0},
      {"describe demo", true, jaf::Request::Describe, "DEMO", 0},
      {"SAMPLE DEMO WHERE NUM GT 1", true, jaf::Request::Sample, "DEMO", 3},
      {"WATCH DEMO where NAME EQ 'a b'", true, jaf::Request::Watch, "DEMO", 3},
      {"", false, jaf::Request::Tables, "", 0},
      {"BOGUS", false, jaf::Request::Tables, "", 0},
      {"TABLES DEMO", false, jaf::Request::Tables, "", 0},
      {"DESCRIBE", false, jaf::Request::Tables, "", 0},
      {"DESCRIBE DEMO WHERE NUM GT 1", false, jaf::Request::Tables, "", 0},
      {"SAMPLE DEMO NUM GT 1", false, jaf::Request::Tables, "", 0},
      {"SAMPLE DEMO WHERE", false, jaf::Request::Tables, "", 0},
      {"SAMPLE DEMO WHERE NAME EQ 'open", false, jaf::Request::Tables, "", 0},
  };
  for (const auto& c : cases) {
    jaf::Request r;
    std::string error;
    ASSERT_EQ(jaf::parse_request(c.line, &r, &error), c.ok) << c.line;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.line;
      continue;
    }
    EXPECT_EQ(r.verb, c.verb) << c.line;
    EXPECT_EQ(r.table, c.table) << c.line;
    EXPECT_EQ(r.where.size(), c.where) << c.line;
  }
}

// True when the text is valid UTF-8 by the C library's own decoder.
bool valid_utf8(const std::string& text) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  return mbstowcs(nullptr, text.c_str(), 0) != static_cast<size_t>(-1);
}

TEST(Protocol, RowLinesAreValidJsonWhateverTheBytes) {
  DemoManager manager("DEMO", jaf_demo::demo_rows);
  std::string error;
  auto shape = jaf_table_shape(manager, &error);
  ASSERT_TRUE(shape);
  auto rows = jaf_demo::demo_rows();
  std::string quote_row = jaf_demo::demo_row("a\"b\\c\n", -3, "\x01\xC3");
  for (const std::string* row : {&rows[0], &rows[1], &rows[2], &quote_row}) {
    std::string line = jaf::row_line(*shape, row->data());
    ASSERT_EQ(line.back(), '\n');
    EXPECT_TRUE(valid_utf8(line)) << line;
    jaf::Objects v;
    ASSERT_TRUE(v.read(line, &error)) << error << ": " << line;
  }
  jaf::Objects v;
  bool end = true;
  ASSERT_TRUE(v.read_answer(jaf::row_line(*shape, rows[2].data()), &end, &error)) << error;
  EXPECT_FALSE(end);
  ASSERT_EQ(v.back().kind(), "row");
  jaf::ObjectView row = v.back();
  EXPECT_EQ(row.get("name")->text, "gamma");
  EXPECT_EQ(row.get("num")->type, jaf::Field::Number);
  EXPECT_EQ(row.get("num")->integer(), 12);
  EXPECT_EQ(row.get("uname")->text, "g\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");
  EXPECT_EQ(row.get("label")->text, "");
  ASSERT_TRUE(v.read_answer(jaf::row_line(*shape, rows[1].data()), &end, &error));
  EXPECT_EQ(v.back().get("name")->text, "beta");
  ASSERT_TRUE(v.read_answer(jaf::row_line(*shape, quote_row.data()), &end, &error));
  EXPECT_EQ(v.back().get("name")->text, "a\"b\\c\n");
  EXPECT_EQ(v.back().get("num")->integer(), -3);
}

// A table that describes an attribute beyond its row must not have its rows read there.
class OversizedAttribute : public jaf_demo::DemoTable {
 public:
  using DemoTable::DemoTable;
  unsigned long GetAttributeInfo(AttributeInfo* info, int index) override {
    unsigned long status = DemoTable::GetAttributeInfo(info, index);
    if (index == 3) info->length = 13;  // 44 + 13 > 56
    return status;
  }
};

TEST(Framework, AttributesOutsideTheRowAreRefused) {
  struct Manager : TableManager {
    Manager() : TableManager("JSV", "BADROW") {}
    avix* CreateInstance(RequestDetail* r, ContextInfo* c) override {
      return new OversizedAttribute(r, c, this, jaf_demo::demo_rows, false);
    }
  } manager;
  std::string error;
  EXPECT_FALSE(jaf_table_shape(manager, &error));
  EXPECT_NE(error.find("label"), std::string::npos) << error;
}

// The main loop in this process, ended by EVX_Shutdown instead of a signal.
struct CountingManager : DemoManager {
  CountingManager() : DemoManager("LOOPDEMO", jaf_demo::demo_rows) {}
  unsigned long Shutdown(unsigned long code) override {
    ++shutdowns;
    last_code = code;
    return 0;
  }
  int shutdowns = 0;
  unsigned long last_code = 0;
};
CountingManager* g_counting = nullptr;
int g_loader_calls = 0;

int counting_loader() {
  ++g_loader_calls;
  g_counting = new CountingManager;
  return static_cast<int>(TableManager::RegisterWithManager(g_counting));
}

// Keeps the calling thread, and every thread it starts from now on, on one CPU until it ends.
class OneCpu {
 public:
  OneCpu() {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCpu() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

TEST(MainLoop, EvxShutdownEndsJafmainAndASecondCallIsHarmless) {
  std::string socket = jmb_test::scratch_dir() + "/loop.sock";
  jut::set_env("JAF_SOCKET", socket);
  EVX_RegisterAgentLoader(counting_loader);
  // The loop and the call to end it share one CPU, the loop at a real-time priority where it
  // may have one and the call at the lowest: the loop it wakes runs to its very end before the
  // call goes on, the order that a loaded machine gives now and then.
  OneCpu one_cpu;
  auto loop = std::async(std::launch::async, [] {
    sched_param first{};
    first.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &first);  // refused without privilege
    return jafmain(0, nullptr);
  });
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    jaf::Client c;
    std::string error;
    jaf::Answer a;
    up = c.connect(socket, &error) && jaf::request(c, "SAMPLE LOOPDEMO WHERE NUM EQ 12", &a, &error, 5000) &&
         a.ok && a.rows == 1;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(up);
  EXPECT_EQ(jafmain(0, nullptr), 1) << "a second main loop ran beside the first";
  std::thread slow_call([] {
    sched_param lowest{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
    EVX_Shutdown(1);
  });
  slow_call.join();
  ASSERT_EQ(loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(loop.get(), 0);
  struct stat st;
  EXPECT_NE(stat(socket.c_str(), &st), 0) << "the socket file is still there";
  EXPECT_EQ(g_loader_calls, 1);
  EXPECT_EQ(g_counting->shutdowns, 0);  // the managers end with the framework, not the loop
  EVX_Shutdown(1);
  EVX_Shutdown(1);
  EXPECT_EQ(g_counting->shutdowns, 1);
  EXPECT_EQ(g_counting->last_code, 1u);
}

}  // namespace

namespace {

TEST(Output, ControlCharactersAreShownInColumnsAndEscapedInCsvWhateverTheBytes) {
  using jaf::output::csv_field;
  using jaf::output::visible;
  struct Case {
    std::string text;
    const char* shown;  // in aligned columns
    const char* csv;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"", "", ""},
      {std::string("a\0b", 3), "a\\u0000b", "\"a\\u0000b\""},  // a zero byte ends nothing
      {"\x1b[31mred", "\\u001b[31mred", "\"\\u001b[31mred\""},
      {"x\x7fy", "x\\u007fy", "\"x\\u007fy\""},                   // DEL
      {"\xC2\x9B" "2J", "\\u009b2J", "\"\\u009b2J\""},            // C1 CSI
      {"\xC2\x85", "\\u0085", "\"\\u0085\""},                     // C1 NEL
      {"one\ntwo\tthree\r", "one\\ntwo\\tthree\\r", "\"one\\ntwo\\tthree\\r\""},
      {"\xC3\xA4\xC2\xA0", "\xC3\xA4\xC2\xA0", "\xC3\xA4\xC2\xA0"},  // ä and NBSP are text
      {"a,b", "a,b", "\"a,b\""},
      {"say \"hi\"", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {" lead", " lead", "\" lead\""},
      {"\"\x01", "\"\\u0001", "\"\"\"\\u0001\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visible(c.text), c.shown) << c.shown;
    EXPECT_EQ(csv_field(c.text), c.csv) << c.shown;
  }
  std::string line = jaf::output::csv_line({std::string("a\0b", 3), "x\ny", "z"});
  EXPECT_EQ(line, "\"a\\u0000b\",\"x\\ny\",z\n");
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << "one record, one line";
}

TEST(Protocol, JsonStringsEscapeEveryControlCharacter) {
  std::string out;
  jaf::json::append_string(out, std::string("a\0\x1b\x7f\xC2\x9B\xC2\xA0", 8));
  EXPECT_EQ(out, "\"a\\u0000\\u001b\\u007f\\u009b\xC2\xA0\"");
  jaf::Objects v;
  std::string error;
  ASSERT_TRUE(v.read("{\"s\":" + out + "}", &error)) << error;
  EXPECT_EQ(v[0].get("s")->text, std::string("a\0\x1b\x7f\xC2\x9B\xC2\xA0", 8));
}

// The writer looks at eight bytes at a time: every byte value, at every place of a word, must
// come out as the byte alone would.
TEST(Protocol, EveryByteIsWrittenAloneOrInsideALongString) {
  auto expected = [](unsigned char b) -> std::string {
    static const char hex[] = "0123456789abcdef";
    switch (b) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
    }
    if (b < 0x20 || b == 0x7F) return std::string("\\u00") + hex[b >> 4] + hex[b & 15];
    if (b >= 0x80) return "\xEF\xBF\xBD";  // alone, no byte from 0x80 up is UTF-8
    return std::string(1, static_cast<char>(b));
  };
  for (int b = 0; b < 256; ++b) {
    for (size_t at = 0; at < 17; ++at) {
      std::string text(24, 'x');
      text[at] = static_cast<char>(b);
      std::string out;
      jaf::json::append_string(out, text);
      ASSERT_EQ(out, "\"" + std::string(at, 'x') + expected(static_cast<unsigned char>(b)) +
                         std::string(23 - at, 'x') + "\"")
          << "byte " << b << " at " << at;
    }
  }
}

TEST(Situation, FieldsLoseTheirTrailingBlanksAndZerosHoweverLong) {
  // Each of these differs from a blank or a zero byte in one bit: they stay.
  for (char c : {'0', '@', '\xA0', '\x01', '\x10', 'a'}) {
    for (size_t n = 0; n < 12; ++n) {
      std::string text(n, c);
      for (size_t pad = 0; pad < 21; ++pad) {
        std::string field = text;
        for (size_t i = 0; i < pad; ++i) field += i % 3 ? ' ' : '\0';
        EXPECT_EQ(jaf::trim_field(field.data(), field.size()), text)
            << static_cast<int>(c) << " x " << n << " + " << pad;
      }
    }
  }
}

// A line is taken whole or not at all, and a refused line leaves the objects read before it.
TEST(Reader, AnswerLinesAreReadWholeOrRefused) {
  struct Case {
    std::string line;
    bool read;
    bool end;
    const char* kind;
    const char* field;  // "name=text" of the first field, when read
  } cases[] = {
      {"{\"row\":{\"a\":1,\"b\":\"x\"}}", true, false, "row", "a=1"},
      {"{\"row\":{\"a\":-1.5e3}}", true, false, "row", "a=-1.5e3"},
      {"{\"row\":{\"a\":[\"p\",{\"q\":null},true]}}", true, false, "row", "a=[\"p\",{\"q\":null},true]"},
      {"{\"row\":{\"a\":\"\\u00e4\\ud83d\\ude00\"}}", true, false, "row", "a=\xC3\xA4\xF0\x9F\x98\x80"},
      {"{\"row\":{}}", true, false, "row", ""},
      {"{\"end\":true,\"rows\":2,\"status\":\"ok\"}", true, true, "", "end=true"},
      {"{\"row\":{\"a\":1}} x", false, false, "", ""},
      {"{\"row\":{\"a\":1}}{}", false, false, "", ""},
      {"{\"row\":{\"a\":\"\xFF\"}}", false, false, "", ""},  // not UTF-8
      {"{\"row\":{\"a\":\"\x01\"}}", false, false, "", ""},  // a control character unescaped
      {"{\"row\":{\"a\":\"\\ud800\"}}", false, false, "", ""},  // a lone surrogate
      {"{\"row\":{\"a\":01}}", false, false, "", ""},
      {"{\"row\":{\"a\":1,}}", false, false, "", ""},
      {"{\"row\":{\"a\":1}", false, false, "", ""},
      {"{}", false, false, "", ""},
      {"[1]", false, false, "", ""},
      {"{\"status\":\"ok\"}", false, false, "", ""},  // neither an item nor the end
      {"{\"row\":{\"a\":" + std::string(70, '[') + std::string(70, ']') + "}}", false, false, "", ""},
  };
  jaf::Objects objects;
  bool end = false;
  std::string error;
  ASSERT_TRUE(objects.read_answer("{\"row\":{\"first\":\"kept\"}}", &end, &error)) << error;
  for (const auto& c : cases) {
    error.clear();
    size_t before = objects.size();
    ASSERT_EQ(objects.read_answer(c.line, &end, &error), c.read) << c.line << ": " << error;
    if (!c.read) {
      EXPECT_FALSE(error.empty()) << c.line;
      EXPECT_EQ(objects.size(), before) << c.line;
      continue;
    }
    EXPECT_EQ(end, c.end) << c.line;
    jaf::ObjectView o = objects.back();
    EXPECT_EQ(o.kind(), c.kind) << c.line;
    std::string first = o.size() ? std::string(o[0].name) + "=" + std::string(o[0].text) : "";
    EXPECT_EQ(first, c.field) << c.line;
  }
  EXPECT_EQ(objects[0].get("first")->text, "kept") << "a refused line took an earlier object";

  // Rows that repeat the names of the row before keep them once, and each row still has its
  // own: a name that only begins like the one before, or is written with escapes, is not it.
  jaf::Objects rows;
  const char* lines[] = {
      "{\"row\":{\"ab\":1,\"x\\\\\":2}}",   // ab, x backslash
      "{\"row\":{\"ab\":3,\"x\\\"\":4}}",    // ab, x quote
      "{\"row\":{\"a\\u0062\":5,\"x\":6}}",   // ab written with an escape, x
      "{\"row\":{\"abc\":7}}",
  };
  for (const char* line : lines) ASSERT_TRUE(rows.read_answer(line, &end, &error)) << line << error;
  std::vector<std::string> names;
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t i = 0; i < rows[r].size(); ++i)
      names.push_back(std::string(rows[r][i].name) + "=" + std::string(rows[r][i].text));
  EXPECT_EQ(names, (std::vector<std::string>{"ab=1", "x\\=2", "ab=3", "x\"=4", "ab=5", "x=6",
                                             "abc=7"}));
}

// Every escape JSON has gives its character back, alone, at every place of a short string and
// inside a string longer than the parser's blocks; broken escapes refuse the line.
TEST(Reader, EveryEscapeIsReadBackWhereverItStands) {
  struct Escape {
    const char* json;
    std::string text;
  } escapes[] = {
      {"\\\"", "\""},      {"\\\\", "\\"},       {"\\/", "/"},
      {"\\b", "\b"},        {"\\f", "\f"},           {"\\n", "\n"},
      {"\\r", "\r"},        {"\\t", "\t"},           {"\\u0000", std::string(1, '\0')},
      {"\\u001F", "\x1F"},  {"\\u0041", "A"},         {"\\u00e4", "\xC3\xA4"},
      {"\\u20AC", "\xE2\x82\xAC"}, {"\\uffff", "\xEF\xBF\xBF"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
  };
  jaf::Objects objects;
  std::string error;
  bool end = false;
  for (const auto& e : escapes) {
    for (size_t length : {size_t{0}, size_t{41}, size_t{70001}}) {
      for (size_t at : {size_t{0}, size_t{1}, length / 2, length}) {
        if (at > length) continue;
        std::string before(at, 'a'), after(length - at, 'b');
        std::string line = "{\"row\":{\"s\":\"" + before + e.json + after + "\",\"k\\u0041\":1}}";
        objects.clear();
        ASSERT_TRUE(objects.read_answer(line, &end, &error)) << line.substr(0, 80) << ": " << error;
        ASSERT_EQ(objects[0].get("s")->text, before + e.text + after) << e.json << " at " << at;
        ASSERT_EQ(objects[0][1].name, "kA") << "a name with an escape";
      }
    }
  }
  for (const char* broken : {"\\x", "\\u12", "\\u12G4", "\\ud83d", "\\ud83d\\u0041",
                             "\\ude00", "\\", "\\'", "\\U0041"}) {
    std::string line = "{\"row\":{\"s\":\"" + std::string(100, 'a') + broken + "\"}}";
    error.clear();
    EXPECT_FALSE(objects.read_answer(line, &end, &error)) << broken;
    EXPECT_FALSE(error.empty()) << broken;
  }
}

// Values of any shape inside a row come back written compactly, with their escapes; a line cut
// anywhere, or with a byte changed anywhere, is read or refused but never read beyond its end,
// whether the parser reads it in place with the rest of the line behind it or from a copy.
TEST(Reader, NestedValuesAndLinesCutOrChangedAnywhere) {
  std::string line =
      "{\"row\":{\"a\" : [ 1 , -2.5e-3 , \"x\\ny\" , { \"k\\\"\" : [ [ ] , { } , null ] } ] ,"
      " \"b\":{\"c\":{\"d\":[true,false,\"\\u00e4\\/\"]}},\"n\":18446744073709551615,"
      "\"t\":\"" + std::string(200, 'z') + "\\t\"}}";
  jaf::Objects objects;
  std::string error;
  bool end = false;
  ASSERT_TRUE(objects.read_answer(line, &end, &error)) << error;
  jaf::ObjectView row = objects[0];
  EXPECT_EQ(row.get("a")->type, jaf::Field::Array);
  EXPECT_EQ(row.get("a")->text, "[1,-2.5e-3,\"x\\ny\",{\"k\\\"\":[[],{},null]}]");
  EXPECT_EQ(row.get("b")->type, jaf::Field::Object);
  EXPECT_EQ(row.get("b")->text, "{\"c\":{\"d\":[true,false,\"\xC3\xA4/\"]}}");
  EXPECT_EQ(row.get("n")->text, "18446744073709551615");
  EXPECT_EQ(row.get("t")->text, std::string(200, 'z') + "\t");

  // The line with the bytes of the rest of it behind the cut, and 64 more.
  std::string buffer = line + std::string(64, ' ');
  for (size_t cut = 0; cut < line.size(); ++cut) {
    for (size_t readable : {size_t{0}, buffer.size()}) {
      objects.clear();
      EXPECT_FALSE(objects.read_answer(std::string_view(buffer.data(), cut), &end, &error, readable))
          << "cut at " << cut;
      EXPECT_TRUE(objects.empty());
    }
  }
  // A byte changed anywhere: any outcome but a crash or a read past the line (the sanitizers
  // watch); what is read is whole.
  for (size_t at = 0; at < line.size(); ++at) {
    for (char c : {'\0', '"', '\\', '{', ']', ',', ':', '1', '\xFF', '\n'}) {
      std::string changed = line;
      changed[at] = c;
      objects.clear();
      if (objects.read_answer(changed, &end, &error)) {
        ASSERT_EQ(objects.size(), 1u) << changed;
      } else {
        ASSERT_TRUE(objects.empty()) << changed;
      }
    }
  }
}

// The client reads into one buffer and parses lines where they lie: a line far longer than a
// read, and lines that come in small pieces, are each taken whole.
TEST(Client, LinesLongerThanAReadOrCutAnywhereAreTakenWhole) {
  std::string path = jmb_test::scratch_dir() + "/pieces.sock";
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::string long_text(300000, 'y');
  for (size_t i = 0; i < long_text.size(); i += 997) long_text[i] = 'z';
  std::string answer = "{\"row\":{\"n\":0,\"t\":\"" + long_text + "\"}}\n";
  for (int n = 1; n <= 2000; ++n)
    answer += "{\"row\":{\"n\":" + std::to_string(n) + ",\"t\":\"" + std::string(n % 300, 'x') + "\"}}\n";
  answer += "{\"end\":true,\"rows\":2001,\"status\":\"ok\"}\n";
  std::thread agent([&] {
    int fd = accept(listener, nullptr, nullptr);
    char c;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n') {
    }
    // Pieces of every size from 1 to 4,000 bytes, so that line ends fall anywhere in a read.
    for (size_t at = 0, piece = 1; at < answer.size(); at += piece, piece = piece % 4000 + 1)
      if (send(fd, answer.data() + at, std::min(piece, answer.size() - at), MSG_NOSIGNAL) < 0) break;
    close(fd);
  });
  jaf::Client client;
  jaf::Answer a;
  std::string error;
  ASSERT_TRUE(client.connect(path, &error)) << error;
  EXPECT_TRUE(jaf::request(client, "SAMPLE PIECES", &a, &error, 60000)) << error;
  agent.join();
  close(listener);
  EXPECT_TRUE(a.ok);
  ASSERT_EQ(a.items.size(), 2001u);
  EXPECT_EQ(a.items[0].get("t")->text, long_text);
  for (size_t n = 1; n < a.items.size(); ++n) {
    ASSERT_EQ(a.items[n].get("n")->integer(), static_cast<long long>(n));
    ASSERT_EQ(a.items[n].get("t")->text, std::string(n % 300, 'x')) << n;
  }
}

TEST(SocketPlace, TheDefaultIsTheInstancesOwnDirectoryAndOnlyItsOwnerMayAnswerThere) {
  std::string run = jmb_test::make_dir("placerun");
  jut::unset_env("JAF_SOCKET");
  jut::set_env("JMB_RUN_DIR", run + "/");
  jaf::SocketPlace place = jaf::socket_place("SRV/1 x");
  EXPECT_EQ(place.dir, run + "/jaf-SRV%2F1%20x");
  EXPECT_EQ(place.path, run + "/jaf-SRV%2F1%20x/agent.sock");
  EXPECT_TRUE(place.instance_dir);

  std::string error;
  ASSERT_TRUE(jaf::prepare_socket_place(place, &error)) << error;
  struct stat st;
  ASSERT_EQ(lstat(place.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(chmod(place.dir.c_str(), 0777), 0);
  ASSERT_TRUE(jaf::prepare_socket_place(place, &error)) << error;
  ASSERT_EQ(lstat(place.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "an earlier mode stayed";

  uid_t other = geteuid() == 65534 ? 65533 : 65534;
  EXPECT_TRUE(jaf::may_answer(place, geteuid(), &error)) << error;
  EXPECT_TRUE(jaf::may_answer(place, 0, &error)) << "root may answer anywhere";
  EXPECT_FALSE(jaf::may_answer(place, other, &error));
  EXPECT_NE(error.find("runs as uid " + std::to_string(other)), std::string::npos) << error;
  EXPECT_NE(error.find("belongs to uid " + std::to_string(geteuid())), std::string::npos) << error;

  // What stands in the directory's place is refused by the agent and by the client.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;
  } cases[] = {
      {"link", [&](const std::string& p) { ASSERT_EQ(symlink(place.dir.c_str(), p.c_str()), 0); },
       "is a link"},
      {"file", [](const std::string& p) { jmb_test::write_file(p, "x"); }, "is not a directory"},
  };
  for (const auto& c : cases) {
    jaf::SocketPlace squatted = jaf::socket_place(c.what);
    c.make(squatted.dir);
    error.clear();
    EXPECT_FALSE(jaf::prepare_socket_place(squatted, &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    error.clear();
    EXPECT_FALSE(jaf::may_answer(squatted, geteuid() == 0 ? other : geteuid(), &error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
  jut::set_env("JMB_RUN_DIR", jmb_test::scratch_dir() + "/run");
}

// Every server id has a directory of its own: an id of letters, digits, '.', '_' and '-' names
// it as it stands (where agents and clients of earlier builds look), any other byte is written
// %XX, '%' too, so that no two ids meet.
TEST(SocketPlace, EveryServerIdHasADirectoryOfItsOwn) {
  jut::unset_env("JAF_SOCKET");
  jut::set_env("JMB_RUN_DIR", "/run/x");
  const std::pair<std::string, std::string> cases[] = {
      {"INST_1", "INST_1"},
      {"sql1.example.com", "sql1.example.com"},
      {"a-b_C.9", "a-b_C.9"},
      {"INST$1", "INST%241"},
      {"my server", "my%20server"},
      {"my_server", "my_server"},
      {"INST%241", "INST%25241"},
      {"host,1433", "host%2C1433"},
      {"::1", "%3A%3A1"},
      {"../up", "..%2Fup"},
      {"HOST\\INST", "HOST%5CINST"},
      {"Caf\xc3\xa9", "Caf%C3%A9"},
      {"Caf\xe9", "Caf%E9"},
      {"", "default"},
  };
  std::set<std::string> dirs;
  for (const auto& [id, name] : cases) {
    EXPECT_EQ(jaf::socket_place(id).dir, "/run/x/jaf-" + name) << id;
    dirs.insert(jaf::socket_place(id).dir);
  }
  EXPECT_EQ(dirs.size(), std::size(cases)) << "two ids share a directory";
  jut::set_env("COLL_SERVERID", "INST$1");
  EXPECT_EQ(jaf::socket_place("").dir, "/run/x/jaf-INST%241") << "the id from COLL_SERVERID";
  jut::unset_env("COLL_SERVERID");
  jut::set_env("JMB_RUN_DIR", jmb_test::scratch_dir() + "/run");
}

}  // namespace
