// Rows that arrive outside a sample: EventArrived hands them to every open watch of the table
// through the framework running in this process, each watch with its own situation; before
// the table's initialiser it hands nothing.
#include <gtest/gtest.h>

#include <thread>

#include "client.h"
#include "generic_tables.h"
#include "jmbutil.h"
#include "jut.h"
#include "registry.h"
#include "scratch.h"
#include "test_process.h"

namespace {

size_t open_objects(TableManager* manager) {
  std::lock_guard<TableManager> guard(*manager);
  return manager->InstanceList().Count();
}

// The next row a watch delivers, as the answer's only item, or a failure.
testing::AssertionResult next_row(jaf::Client& watch, jaf::Answer* row) {
  std::string line, error;
  bool end = false;
  row->items.clear();
  if (!watch.read_line(&line, &error, 30000)) return testing::AssertionFailure() << error;
  if (!jaf::read_answer_line(line, row, &error, &end) || end || row->items[0].kind() != "row")
    return testing::AssertionFailure() << "not a row: " << line << " " << error;
  return testing::AssertionSuccess();
}

TEST(TableEvents, EventArrivedFeedsEveryOpenWatchOfTheTable) {
  std::string rows(2 * 2708, ' ');
  for (int k = 0; k < 2; ++k) {
    rows.replace(static_cast<size_t>(k) * 2708 + 184, 7, "eventdb");
    int32_t size = 50 + 100 * k;
    memcpy(&rows[static_cast<size_t>(k) * 2708 + 264], &size, sizeof size);
  }
  EXPECT_EQ(jsv_jsvdbd_base::EventArrived(rows.data(), 2), 0u) << "before the initialiser";

  // The exchange is off: a watch's first sample ends at once without rows.
  console_mode = 1;
  load_env_vars(&env_vars);
  env_vars.useshm = "0";
  std::string socket = jmb_test::scratch_dir() + "/events.sock";
  jut::set_env("JAF_SOCKET", socket);
  EVX_RegisterAgentLoader(+[]() -> int { return static_cast<int>(jsvdbd_init()); });
  std::thread agent([] { jafmain(0, nullptr); });

  jaf::Client plain, filtered;
  std::string error;
  ASSERT_TRUE(jsv_test::wait_until([&] { return plain.connect(socket, &error); })) << error;
  ASSERT_TRUE(filtered.connect(socket, &error)) << error;
  ASSERT_TRUE(plain.send_line("WATCH JSVDBD", &error)) << error;
  ASSERT_TRUE(filtered.send_line("WATCH JSVDBD WHERE DBSIZE GT 100", &error)) << error;
  TableManager* manager = jaf::find_manager("JSVDBD");
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(jsv_test::wait_until([&] { return open_objects(manager) == 2; }));

  EXPECT_EQ(jsv_jsvdbd_base::EventArrived(rows.data(), 2), 0u);
  jaf::Answer row;
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(next_row(plain, &row));
    EXPECT_EQ(row.items[0].get("dbname")->text, "eventdb");
    EXPECT_EQ(row.items[0].get("dbsize")->integer(), 50 + 100 * k);
  }
  ASSERT_TRUE(next_row(filtered, &row));
  EXPECT_EQ(row.items[0].get("dbsize")->integer(), 150)
      << "the filtered watch takes the second row alone";

  EVX_Shutdown(1);
  agent.join();
}

// A manager, or an agent object, for which no memory is left.
template <class T>
struct WithoutMemory : T {
  using T::T;
  static void* operator new(size_t, const std::nothrow_t&) noexcept { return nullptr; }
  static void operator delete(void*, const std::nothrow_t&) noexcept {}
  static void operator delete(void*) noexcept {}
};

TEST(TableEvents, TableWithoutMemoryIsLeftOutAndHandsNothing) {
  using NoManager = WithoutMemory<jsv_jsvjobs_manager>;
  EXPECT_EQ((jsv::init_table<jsv::JSVJOBS, NoManager>()), 0x21060002u);
  EXPECT_EQ(jsv::Member<jsv::JSVJOBS>::state.manager.load(), nullptr);
  EXPECT_EQ(jaf::find_manager("JSVJOBS"), nullptr) << "nothing registered";
  std::string row(240, ' ');
  EXPECT_EQ(jsv_jsvjobs_base::EventArrived(row.data(), 1), 0u);

  jsv::GenericManager<jsv::JSVJOBS, WithoutMemory<jsv_jsvjobs_agent>> manager;
  RequestDetail detail;
  ContextInfo context;
  EXPECT_EQ(manager.CreateInstance(&detail, &context), nullptr);
}

}  // namespace
