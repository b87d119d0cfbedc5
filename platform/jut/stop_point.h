// Named steps at which a test stops a program as a kill would find it: with JMB_STOP_AT naming
// the step, the process stops itself (SIGSTOP) the first time it reaches it, for the test to
// kill it there. Without the variable nothing happens.
#pragma once

namespace jut {

void stop_point(const char* step);

}  // namespace jut
