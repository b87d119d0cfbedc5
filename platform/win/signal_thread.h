// The control signals of our programs, taken by one thread. Windows runs a console program's
// interrupt handler on a thread of its own; here SIGINT, SIGTERM, SIGUSR1 and SIGUSR2 are
// blocked in every thread and one thread takes them with sigwait and runs the handler that
// the program installed, so that a handler may log, sleep and lock like any other code.
#pragma once

#include <csignal>

#include "wintypes.h"

namespace win {

using SignalHandler = void (*)(int);

// Blocks the four control signals in the calling thread, which every thread it starts
// afterwards inherits, and starts the thread that takes them. Call it first in main, before
// any other thread exists. Until a handler is installed, SIGINT and SIGTERM take their
// default action (the process ends) and SIGUSR1 and SIGUSR2 are ignored, as a console
// program that is no service ignores the service controls. ERROR_SUCCESS, or why the thread
// could not start; repeated calls only block the signals in the calling thread.
LONG take_control_signals();

// Installs the handler of one control signal, run on the signal thread; SIG_DFL gives the
// signal its default action again, SIG_IGN ignores it. Returns the handler installed before,
// or SIG_ERR for a signal that is not a control signal.
SignalHandler thread_signal(int sig, SignalHandler handler);

}  // namespace win
