// The SQL request library's benchmarks: a work directory with FreeTDS registered, the
// recorded-answer server on an answer file there, and the library's request entry loaded as
// the collector's runner loads it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dynload.h"
#include "bench_recorded.h"
#include "jmbuexe.h"
#include "jut.h"
#include "recorded_server.h"

namespace bench {

struct SqlreqBench {
  std::string work_dir;
  std::unique_ptr<tds_recorded::RecordedServer> server;
  ExecSqlRequestFn exec_request = nullptr;
  FILE* messages = nullptr;
  std::vector<std::string> files;  // made in the work directory, removed at the end
};

inline std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes a file of the work directory.
inline void put_file(SqlreqBench& b, const std::string& name, const std::string& text) {
  std::ofstream(b.work_dir + "/" + name) << text;
  b.files.push_back(name);
}

// The work directory, the settings, the server on answers and the library; false with a line
// on standard error when any of it fails.
inline bool start_sqlreq_bench(SqlreqBench& b, const char* name, const std::string& answers,
                               const char* password) {
  std::string tmpl = std::string("/tmp/") + name + ".XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return false;
  b.work_dir = tmpl;
  use_freetds(b.work_dir, password);
  b.files.push_back("odbcinst.ini");
  b.files.push_back("freetds.conf");
  put_file(b, "answers.tds", answers);
  b.server = std::make_unique<tds_recorded::RecordedServer>(
      tds_recorded::ServerOptions{b.work_dir + "/answers.tds", password, 3600, {}});
  if (!b.server->ok()) {
    fprintf(stderr, "%s: %s\n", name, b.server->Errors().c_str());
    return false;
  }
  jut::set_env("COLL_PORT", std::to_string(b.server->port()));
  std::string error;
  void* library = win::load_library("jsvsqld", &error);
  if (library == nullptr) {
    fprintf(stderr, "%s: %s\n", name, error.c_str());
    return false;
  }
  b.exec_request =
      reinterpret_cast<ExecSqlRequestFn>(win::find_export(library, "execSqlRequest"));
  b.files.push_back("messages.log");
  b.files.push_back("request.out");
  b.messages = fopen((b.work_dir + "/messages.log").c_str(), "w");
  return b.exec_request != nullptr && b.messages != nullptr;
}

// One request into request.out; a failed request shows the library's message lines.
inline int run_sqlreq(SqlreqBench& b, const std::string& text) {
  std::vector<char> parms(text.begin(), text.end());
  parms.push_back('\0');
  (void)!ftruncate(fileno(b.messages), 0);
  rewind(b.messages);
  int rc = b.exec_request(parms.data(), (b.work_dir + "/request.out").c_str(), b.messages);
  if (rc != 0) fprintf(stderr, "%s", read_all(b.work_dir + "/messages.log").c_str());
  return rc;
}

inline void end_sqlreq_bench(SqlreqBench& b) {
  b.server.reset();
  if (b.messages != nullptr) fclose(b.messages);
  b.messages = nullptr;
  if (b.work_dir.empty()) return;
  for (const std::string& f : b.files) unlink((b.work_dir + "/" + f).c_str());
  rmdir(b.work_dir.c_str());
}

}  // namespace bench
