// The collector whole with a collection file: the shipped one is parsed and the collector
// starts collecting; an instance's file with two cursors named alike stops it at start-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "instance_fixture.h"

namespace {

using namespace std::chrono_literals;
using coll_test::Instance;
using coll_test::read_text_file;

using coll_test::contains;
using coll_test::kEndBound;
using coll_test::kStartBound;

TEST(CollectorCollectionFile, ShippedFileIsParsedAndCollectingStarts) {
  Instance instance;
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << read_text_file(instance.message_file()) << collector->Stderr();
  std::string log = read_text_file(instance.message_file());
  for (const std::string& line :
       {"File " + instance.ctl_dir() + "/jsvcoll.ctl opened",
        std::string("-- Starting parse of COLLECT.CTL -- Time = "),
        std::string("--  Collector Parsing ended at "), std::string("Load parsing ended ok.")})
    EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
  EXPECT_FALSE(contains(log, "Parsing ended with errors")) << log;
  collector->Signal(SIGINT);
  ASSERT_TRUE(collector->WaitExit(kEndBound));
  EXPECT_EQ(collector->exit_status(), 0);
}

// Every kind of statement: definitions, schedules, rows kept, clauses, decodes, maths,
// loads into a virtual cursor of dictionary elements, a fetch exit over dictionary elements,
// a legacy insert and the trace statements.
const char kEveryKind[] = R"(cursor HEART;
INSERT INTO hb (HA) VALUES (:HA);
demand;
stale 30;
once;
cursor AGED;
INSERT INTO perf (object_name, cntr_value) VALUES (:object_name, :cntr_value);
demand;
cursor TOTALS;
INSERT INTO totals (MAX_ROWS, ERRORLOG_MAX_EVENTS) VALUES (:MAX_ROWS, :ERRORLOG_MAX_EVENTS);
virtual;
cursor PERF;
INSERT INTO sys.dm_os_performance_counters (object_name, cntr_value)
  VALUES (:object_name, :INT64!cntr_value);
insert_where counter_name <> 'x';
table_name sys.dm_os_performance_counters;
interval 60;
limit 100;
time 600;
class 5;
samples 3;
go_home 1;
mon_fri_start 0800;
mon_fri_end 1800;
saturday_start 2200;
saturday_end 0200;
sunday_start 0000;
sunday_end 2359;
start_after 1;
stop_after 2;
history;
empty;
age_to AGED;
pre_cursor HEART;
in_list object_name using OBJS;
base HEART on HA -> object_name;
set_len object_name 20;
decode cntr_value > 100 and < 200 , 150;
decode object_name NULL 'none';
math decimal 1 cntr_value cntr_value / 60;
column_exit object_name SUBSTR ( 1 , 20 );
column_exit object_name R_JUSTIFY;
load cntr_value -> TOTALS.MAX_ROWS from MAX cntr_value;
load SUM cntr_value -> TOTALS.ERRORLOG_MAX_EVENTS where object_name = 'x';
objid 1;
set 2;
rpc_version 3;
uuidbase abc;
uuidpavc def;
uuidpcvc ghi;
dummy_last_row;
show_cursor;
show_row;
cursor ITER;
INSERT INTO it (object_name) VALUES (:object_name);
iterate PERF;
iterate_where object_name = 'x';
demand;
hold;
cursor SCRIPT;
INSERT INTO X (SERVER_ID, HOST_NAME) VALUES (:SERVER_ID, :HOST_NAME);
fetch_exit fetchxi1;
script stats;
insert_select SELECT SERVER_ID, HOST_NAME FROM X;
demand;
cursor NOSQL;
INSERT INTO n (A) VALUES (:A);
no_sql;
demand;
conditional_dummy_last_row;
cursor LEGACY;
INSERT !!ifstats;
demand;
trace;
traced;
tracem;
trace_all;
end;
)";

TEST(CollectorCollectionFile, EveryStatementKindIsParsedAndLoadsResolved) {
  Instance instance;
  Instance::WriteFile(instance.home() + "/" + instance.options().server_id + "_jsvcoll.ctl",
                      kEveryKind);
  // The legacy insert's interface file lies in the collector's working directory.
  Instance::WriteFile(instance.home() + "/ifstats.EVX",
                      "[ uuidbase(1)\nuuidpavc(2)\nuuidpcvc(3), version(1)\nINTERFACE ifstats\n"
                      "OBJID(4)\nSET(5)\nCOLUMN (ifInOctets, INTEGER)\nCOLUMN (SystemName, CHAR)\n");
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(instance.home().c_str()), 0);
  auto collector = instance.StartConsole();
  ASSERT_EQ(chdir(before), 0);
  ASSERT_TRUE(collector->WaitForText(instance.message_file(), "Start collecting.", kStartBound))
      << read_text_file(instance.message_file()) << collector->Stderr();
  std::string log = read_text_file(instance.message_file());
  for (const char* line : {"--  Collector Parsing ended at", "Load parsing ended ok.",
                           "Deduced insert: INSERT INTO IFSTATS (IFINOCTETS , SYSTEMNAME ) "})
    EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
  EXPECT_FALSE(contains(log, "Parsing ended with errors")) << log;
  collector->Signal(SIGINT);
  ASSERT_TRUE(collector->WaitExit(kEndBound));
  EXPECT_EQ(collector->exit_status(), 0);
}

TEST(CollectorCollectionFile, DuplicateCursorNameStopsTheCollector) {
  Instance instance;
  const std::string cursor =
      "cursor C1;\nINSERT INTO T (A) VALUES (:A);\ninterval 60;\nlimit 5;\n";
  Instance::WriteFile(instance.home() + "/" + instance.options().server_id + "_jsvcoll.ctl",
                      cursor + cursor + "end;\n");
  auto collector = instance.StartConsole();
  ASSERT_TRUE(collector->WaitExit(kStartBound)) << read_text_file(instance.message_file());
  EXPECT_EQ(collector->exit_status(), 1);
  std::string log = read_text_file(instance.message_file());
  EXPECT_TRUE(contains(log, "Duplicate cursor name C1")) << log;
  EXPECT_TRUE(contains(log, "Collector ended")) << log;
  EXPECT_FALSE(contains(log, "Collector Parsing ended at")) << log;
  EXPECT_FALSE(contains(log, "Start collecting.")) << log;
}

}  // namespace
