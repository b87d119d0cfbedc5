// The agent's main routine and its end: settings, version, loader, trace-log environment for
// child tasks, exit routine and exchange, then the framework's main loop; and the one way to
// end that loop from a control (stop, SIGTERM) while samples may still wait for the collector.
#pragma once

// Runs the agent until the framework's main loop ends; the loop's result (1 when the
// agent's socket could not be had).
int agent_main(int argc, char** argv);

// The exit routine registered with atexit: "avq5005", the exchange shut, the message file
// closed, the framework ended.
void AtExitRoutine();

// Ends the framework's main loop and waits for it to return. A sample that waits for the
// collector holds the loop for up to WAIT_TIMEOUT seconds: when the loop has not returned
// after three seconds, the exchange is shut, which ends such waits as failed exchanges.
// Returns once the loop has returned, or at once when it never started.
void end_framework_loop();

namespace detail {
// Seam for tests: the time end_framework_loop grants the loop before it shuts the exchange.
void set_loop_grace_ms(int ms);
}  // namespace detail
