// The agent's table loader: the framework calls it from inside its main loop; it opens the
// message file, describes the agent to the framework and registers the tables in a fixed
// order.
#pragma once

#include <cstdint>
#include <span>

// Seconds since 1970 at which the loader ran; 0 until then. The server tables compare the
// time with it to tell a collector still starting from one that fails.
extern int64_t agent_start_time;

// The loader given to EVX_RegisterAgentLoader. Returns 0.
int AddData();

namespace jsv {

// One row of the loader's table: the tables are registered in the order of the rows.
struct LoaderRow {
  int number;
  const char* initialiser;  // its name, as the trace shows it
  unsigned long (*init)();  // null while the table is not built: the row is skipped
  const char* table;
  bool announced;  // "Calling <initialiser>()" is traced before it
};

std::span<const LoaderRow> loader_rows();

}  // namespace jsv
