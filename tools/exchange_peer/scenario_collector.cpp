// The exchange peer as the collector of a scenario: the answer of each request comes from the
// scenario line of its name; every request is written to the journal as it arrives.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "jmbcomm.h"
#include "jmbutil.h"
#include "json.h"
#include "row_pattern.h"
#include "scenario.h"

namespace exchange_peer {

namespace {

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void journal_request(FILE* journal, const curs_list& entry, const ipc_anchor& anchor) {
  if (!journal) return;
  std::string line = "{\"name\":";
  jaf::json::append_string(line, entry.name);
  line += ",\"parms\":[";
  bool first = true;
  for (const char* p : anchor.parms) {
    if (!p) break;
    if (!first) line += ',';
    jaf::json::append_string(line, p);
    first = false;
  }
  line += "]}\n";
  fputs(line.c_str(), journal);
  fflush(journal);
}

// The answer of a name without a scenario line: parameter 1 rows of parameter 2 bytes. The
// same size asked again gets the rows already made.
struct UsualAnswer {
  ScenarioAnswer answer;
  void set(const ipc_anchor& anchor) {
    int32_t numrow = anchor.parms[0] ? atoi(anchor.parms[0]) : 0;
    int32_t lenrow = anchor.parms[0] && anchor.parms[1] ? atoi(anchor.parms[1]) : 0;
    if (numrow < 0 || lenrow < 0) numrow = lenrow = 0;
    if (numrow == answer.numrow && lenrow == answer.lenrow) return;
    answer.numrow = numrow;
    answer.lenrow = lenrow;
    answer.rows = make_rows(numrow, lenrow);
    answer.digest = digest(answer.rows.data(), answer.rows.size());
  }
};

}  // namespace

int run_scenario_collector(const std::string& scenario_path, const std::string& journal_path,
                           int count, int idle_exit) {
  Scenario scenario;
  std::string error;
  if (!read_scenario(scenario_path, &scenario, &error)) {
    fprintf(stderr, "exchange_peer: %s\n", error.c_str());
    return 2;
  }
  FILE* journal = nullptr;
  if (!journal_path.empty() && !(journal = fopen(journal_path.c_str(), "a"))) {
    fprintf(stderr, "exchange_peer: cannot open the journal %s: %s\n", journal_path.c_str(),
            strerror(errno));
    return 2;
  }
  JMBCOMM("initsm");
  auto* anchor = static_cast<ipc_anchor*>(JMBCOMM("initc"));
  if (!anchor) return 2;
  const ScenarioAnswer none;
  UsualAnswer usual;
  int answered = 0;
  long long idle_since = now_ms();
  for (;;) {
    auto* entry = static_cast<curs_list*>(JMBCOMM("get", anchor, ""));
    if (!entry) {
      if (now_ms() - idle_since > idle_exit * 1000LL) break;
      continue;
    }
    idle_since = now_ms();
    journal_request(journal, *entry, *anchor);
    std::string name = entry->name;
    bool shutdown = name == "SHUTDOWN";
    const ScenarioAnswer* a = &none;
    if (!shutdown) {
      auto found = scenario.find(name);
      if (found != scenario.end()) {
        a = &found->second;
      } else {
        usual.set(*anchor);
        a = &usual.answer;
      }
    }
    if (a->delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(a->delay));
    if (a->kind == ScenarioAnswer::Silent) {
      printf("silent %s\n", name.c_str());
    } else {
      entry->numrow = a->numrow;
      entry->lenrow = a->lenrow;
      if (!a->rows.empty()) {
        entry->data = static_cast<char*>(MEM_ALLOC(a->rows.size()));
        if (!entry->data) return 3;
        memcpy(entry->data, a->rows.data(), a->rows.size());
      }
      JMBCOMM("put", anchor);
      printf("answered %s %d %d %016llx error=%d\n", name.c_str(), a->numrow, a->lenrow,
             static_cast<unsigned long long>(a->digest), anchor->error);
    }
    fflush(stdout);
    if (shutdown || (count > 0 && ++answered >= count)) break;
  }
  JMBCOMM("term", anchor);
  JMBCOMM("shut", nullptr);
  if (journal) fclose(journal);
  return 0;
}

}  // namespace exchange_peer
