// One client connection from pre-login to its end: the login granted or refused as the answer
// file says, then each request answered from the book and written to the journal.
#pragma once

#include <string>

#include "answer_book.h"
#include "answer_file.h"
#include "journal.h"
#include "planted_fault.h"

namespace tds_recorded {

struct ServerState {
  const Script& script;
  AnswerBook& book;
  Journal& journal;
  // From --password-file or TDS_RECORDED_PASSWORD; without either every login is refused.
  std::string password;
  bool has_password = false;
  // The fault planted for this run (none by default), and the statements counted for it.
  FaultCounter* faults = nullptr;
};

// Serves the connected socket until the client leaves (the socket is closed on return).
// `number` counts connections from 1; the server's process id in the packets derives from it.
void serve_connection(int fd, int number, ServerState& state);

}  // namespace tds_recorded
