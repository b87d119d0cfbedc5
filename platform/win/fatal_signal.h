// A program's last line when a fault or an abort ends it, as Windows records the end of a
// program by an unhandled exception: the line goes to standard error and to the program's
// message file, and the signal then takes the action it had before (the end of the process,
// or a sanitizer's report first).
#pragma once

namespace win {

// The descriptor of the message file at the moment of the signal, or -1 when there is none.
using LogDescriptor = int (*)();

// Installs the handlers of SIGBUS, SIGSEGV, SIGFPE, SIGILL and SIGABRT. Each writes one line,
// the prefix followed by " ended by signal <number> (<name>)", to standard error and to the
// descriptor that log_fd gives. The prefix is copied (at most 200 characters) and must not
// change afterwards; later calls replace it.
void report_fatal_signals(const char* prefix, LogDescriptor log_fd);

}  // namespace win
