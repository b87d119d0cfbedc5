// The loopback listener and accept loop that the test peers share: a port of their own
// written to a port file, each connection served on a thread of its own, and the end on
// SIGTERM, SIGINT or after a bounded time.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <string>

namespace tds_recorded {

// Listens on address and *port, or on a free port when it is 0; *port is then the port taken.
// -1 when it cannot.
int listen_loopback(in_addr address, int* port);

// Written whole and renamed into place: a reader never sees half a number.
bool write_port_file(const std::string& path, int port);

// What the accept loop does with a connection: `accepted` on the loop's own thread first
// (optional), then `serve` on a thread of the connection's own, which owns the socket until it
// returns. `number` counts connections from 1.
struct ConnectionHandlers {
  std::function<void(int fd)> accepted;
  std::function<void(int fd, int number)> serve;
};

// Serves the listener until SIGTERM or SIGINT (which this blocks for the whole process, so
// call it before any thread starts) or for max_seconds (0: only until a signal); then shuts
// every open connection down and waits for their threads. The program's name prefixes its
// lines on standard error. The status to end the program with.
int serve_until_stopped(int listener, long max_seconds, const char* program,
                        const ConnectionHandlers& handlers);

// Blocks SIGTERM and SIGINT for the process, so that only the accept loop takes them.
void block_stop_signals();

}  // namespace tds_recorded
