// Sending a recorded answer: its steps as tokens in the order of the file, closed by the DONE
// family as SQL Server closes a batch or a procedure call, with the answer's faults (a delay
// that an attention ends, a connection dropped after some rows, packets of another size).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "answer_file.h"
#include "packets.h"

namespace tds_recorded {

struct ReplyOutcome;

struct ReplyPlan {
  bool rpc = false;            // a procedure call: DONEINPROC after each set, DONEPROC last
  size_t packet_size = kDefaultPacketSize;
  std::vector<std::string> parameter_names;  // of the call, for its output values
  int prepared_handle = 0;     // sp_prepexec: the handle it returns first
  // Called once, just before the answer's last bytes go (or the link is dropped): a client
  // that has its answer finds the request in the journal.
  std::function<void(const ReplyOutcome&)> before_end;
};

struct ReplyOutcome {
  bool attention = false;  // the client's attention cut the answer short
  bool dropped = false;    // the answer's fault closed the connection
  bool failed = false;     // the client went away
};

ReplyOutcome send_answer(Link& link, const Block& block, const ReplyPlan& plan);
// A request nothing answers: error 50000 "no recorded answer".
ReplyOutcome send_unmatched(Link& link, const ReplyPlan& plan);
// A plain successful end, for housekeeping calls such as sp_unprepare.
ReplyOutcome send_empty(Link& link, const ReplyPlan& plan);
// The acknowledgement of an attention.
bool send_attention_ack(Link& link, size_t packet_size);

}  // namespace tds_recorded
