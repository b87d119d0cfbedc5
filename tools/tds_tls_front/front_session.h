// One client of the TLS front: its pre-login answered as the front's way says, TLS made with
// it inside the pre-login exchange when that answer calls for it, its login looked at (inside
// TLS or in clear, the password readable or not) and written to the journal, and everything
// relayed in clear to the recorded server behind the front.
#pragma once

#include <netinet/in.h>
#include <openssl/ssl.h>

#include <string>

#include "journal.h"

namespace tds_tls_front {

// What the front answers for the server behind it.
enum class Way {
  plain,  // the server's own answer (the recorded server never offers TLS)
  offer,  // TLS offered, not forced: encryption "off" agreed encrypts the login alone
  force,  // TLS forced: a client that cannot encrypt is refused
  strip,  // a man in the middle: "not supported" whatever the client asked
};

struct FrontState {
  Way way = Way::plain;
  SSL_CTX* tls = nullptr;  // the front's certificate and key
  in_addr upstream{};
  int upstream_port = 0;
  tds_recorded::Journal& journal;
  // The password the server grants (TDS_RECORDED_PASSWORD): the journal says whether the front
  // could read it from the login, never the password.
  std::string password;
};

// Serves the connected socket until either side leaves (the socket stays the caller's).
void serve_front_connection(int fd, int number, FrontState& state);

}  // namespace tds_tls_front
