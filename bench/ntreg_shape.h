// Performance data shaped like SQL Server's own, for the counter reader's benchmarks: the
// built-in map's SQL Server and Agent objects with their counters, then objects of our own,
// 40 objects each filled up to 50 counters; an object may have instances. The same data as a
// fixture file and as the recorded answers of the counter view, and the work directory and
// recorded-answer server they are served from.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "recorded_server.h"

namespace ntreg_bench {

struct ShapedObject {
  std::string title;
  std::vector<std::string> counters;
  std::vector<std::string> instances;  // none: an object without instances
};

std::vector<ShapedObject> shaped_objects();
// The fixture provider's text of the objects.
std::string fixture_text(const std::vector<ShapedObject>& objects);
// The counter view's answers: the whole view, and each object's rows.
std::string answer_text(const std::vector<ShapedObject>& objects);

// A temporary directory for the files of one benchmark program, holding its message file, a
// private ODBC driver registry with FreeTDS, and the files written into it; removed at the end.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Writes a file of the directory; its path.
  std::string Write(const std::string& name, const std::string& text) const;
  // Starts the recorded-answer server on the answer file (once: later calls reuse it) and points
  // the counter view at it, on the reader's own connection as the collector makes it. False when
  // the server did not start.
  bool ServeView(const std::string& answers);
  void StopView();
  // The server's journal lines so far (none without a server).
  std::vector<std::string> Journal() const;

 private:
  std::string path_;
  std::unique_ptr<tds_recorded::RecordedServer> server_;
};

}  // namespace ntreg_bench
