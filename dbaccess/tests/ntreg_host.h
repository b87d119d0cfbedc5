// The SQL request library's side, for the tests: its connection handed to the counter view.
#pragma once

namespace ntreg_test {

// Opens a connection as the host does and hands it to the reader; false when it fails.
bool hand_over_connection(const char* server, const char* user, const char* password);
// Takes the connection back from the reader and closes it.
void take_back_connection();

}  // namespace ntreg_test
