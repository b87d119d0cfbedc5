// The client side of the agent's socket: connect, send one request line, read its answer
// objects up to the end object. Used by jafq and the benchmarks.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "reader.h"

namespace jaf {

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // False with a message when no agent answers on the path.
  bool connect(const std::string& path, std::string* error);
  bool send_line(const std::string& line, std::string* error);
  // The user id of the process that listens on the socket, as the kernel saw it at connect.
  bool peer_uid(uid_t* uid, std::string* error) const;
  // The next answer line without its line end; false at the end of the connection, on an
  // error or after timeout_ms (negative: no limit).
  bool read_line(std::string* line, std::string* error, int timeout_ms);
  // The same in place: the line stays valid until the next call, and *readable bytes may be
  // read from its start, at least 64 past its end (what the JSON reader needs to read it
  // without a copy).
  bool next_line(std::string_view* line, size_t* readable, std::string* error, int timeout_ms);

 private:
  int fd_ = -1;
  // Bytes come straight into the buffer; [start_, end_) is not taken yet, and the buffer
  // always reaches kPadding past end_. Its pages are touched only as bytes come.
  GrownArray<char> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  size_t scanned_ = 0;  // no line end before this
};

// One answer: the objects before the end object ({"row":{...}} gives kind "row" and the
// inner object), and what the end object says.
struct Answer {
  Objects items;
  bool ok = false;
  long long rows = 0;
  std::string message;  // the agent's reason when !ok
};

// Sends the request and reads its whole answer. False with a message when the connection
// fails or an answer line is not JSON; a refusal by the agent is a true result with !ok, also
// when the agent closed before the request could be sent.
bool request(Client& client, const std::string& line, Answer* answer, std::string* error,
             int timeout_ms);

// Whether the agent that answers in the instance's own directory `place` serves the server
// `id`, from its INFO answer (left in *info): Yes when it names that id; No, with the reason,
// when it names another, or refuses, or names none (an agent of an earlier build) where an
// earlier build could have put another id's agent; Broken, with the error, when no answer
// came.
enum class Served { Yes, No, Broken };
Served ask_served_id(Client& client, const std::string& place, const std::string& id,
                     Answer* info, std::string* message, int timeout_ms);

// After a failed send: the reason of an agent that refused the client and closed (true), read
// from what it sent before it closed.
bool read_refusal(Client& client, std::string* message);

// Reads one answer line: an item is added to answer->items; the end object makes *end true
// and sets ok, rows and message. False with a message for a line that is no answer object.
// `readable` as Objects::read has it.
bool read_answer_line(std::string_view line, Answer* answer, std::string* error, bool* end,
                      size_t readable = 0);

}  // namespace jaf
