// tds_tls_front: a test peer that stands before the recorded-answer server and speaks for it
// in the pre-login exchange, as a server that offers or forces TLS would, or as a man in the
// middle that strips it; it relays everything in clear to the server behind it. It is never
// installed; tests start it.
//   tds_tls_front --upstream-port P --way plain|offer|force|strip [--cert F --key K]
//                 [--port-file F] [--journal J] [--max-seconds N] [--address A]
//                 [--upstream-address A]
// It listens on 127.0.0.1 (or A), writes its port to F and writes one journal line per client:
// what the client asked, what was answered, how much TLS covers, whether the login came in
// clear or inside TLS, and whether the front could read TDS_RECORDED_PASSWORD from it (never
// the password). The certificate and key are needed by every way that makes TLS.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front_session.h"
#include "listener.h"
#include "peer_options.h"
#include "tds_link.h"

namespace {

using namespace tds_tls_front;

struct Options {
  Way way = Way::plain;
  bool way_given = false;
  std::string cert;
  std::string key;
  std::string port_file;
  std::string journal;
  long max_seconds = 300;
  in_addr address{htonl(INADDR_LOOPBACK)};
  in_addr upstream{htonl(INADDR_LOOPBACK)};
  int upstream_port = 0;
};

const tds_recorded::OptionForm<Options> kOptions[] = {
    {"--way",
     [](Options& o, const char* v) {
       struct Named {
         const char* name;
         Way way;
       } const ways[] = {{"plain", Way::plain}, {"offer", Way::offer}, {"force", Way::force},
                         {"strip", Way::strip}};
       for (const Named& n : ways) {
         if (strcmp(v, n.name) == 0) {
           o.way = n.way;
           o.way_given = true;
         }
       }
       return o.way_given;
     }},
    {"--upstream-port",
     [](Options& o, const char* v) { return tds_recorded::port_value(v, &o.upstream_port); }},
    {"--cert", [](Options& o, const char* v) { o.cert = v; return *v != '\0'; }},
    {"--key", [](Options& o, const char* v) { o.key = v; return *v != '\0'; }},
    {"--port-file", [](Options& o, const char* v) { o.port_file = v; return *v != '\0'; }},
    {"--journal", [](Options& o, const char* v) { o.journal = v; return *v != '\0'; }},
    {"--max-seconds",
     [](Options& o, const char* v) { return tds_recorded::seconds_value(v, &o.max_seconds); }},
    {"--address",
     [](Options& o, const char* v) { return tds_recorded::loopback_value(v, &o.address); }},
    {"--upstream-address",
     [](Options& o, const char* v) { return tds_recorded::loopback_value(v, &o.upstream); }},
};

bool parse_options(int argc, char** argv, Options* o) {
  if (!tds_recorded::take_options(argc, argv, kOptions, o, "tds_tls_front")) return false;
  bool tls = o->way == Way::offer || o->way == Way::force;
  if (!o->way_given || o->upstream_port == 0 || (tls && (o->cert.empty() || o->key.empty()))) {
    fprintf(stderr, "usage: tds_tls_front --upstream-port P --way plain|offer|force|strip "
                    "[--cert F --key K] [--port-file F] [--journal J] [--max-seconds N] "
                    "[--address A] [--upstream-address A]\n");
    return false;
  }
  return true;
}

SSL_CTX* server_context(const Options& o) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return nullptr;
  // TLS 1.2 at most, as SQL Server speaks it inside the pre-login exchange: under 1.3 the
  // client's last handshake record follows its own handshake's end, and a client that stops
  // wrapping records there (FreeTDS does) never sends it wrapped.
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  if (!o.cert.empty() && (SSL_CTX_use_certificate_chain_file(ctx, o.cert.c_str()) != 1 ||
                          SSL_CTX_use_PrivateKey_file(ctx, o.key.c_str(), SSL_FILETYPE_PEM) != 1)) {
    fprintf(stderr, "tds_tls_front: certificate %s or key %s: %s\n", o.cert.c_str(),
            o.key.c_str(), tls_error().c_str());
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) return 2;
  tds_recorded::block_stop_signals();
  SSL_CTX* tls = server_context(options);
  if (tls == nullptr) return 2;
  tds_recorded::Journal journal;
  if (!journal.Open(options.journal)) {
    fprintf(stderr, "tds_tls_front: cannot write the journal %s\n", options.journal.c_str());
    return 2;
  }
  FrontState state{options.way, tls, options.upstream, options.upstream_port, journal, ""};
  if (const char* password = getenv("TDS_RECORDED_PASSWORD")) state.password = password;

  int port = 0;
  int listener = tds_recorded::listen_loopback(options.address, &port);
  if (listener < 0) {
    fprintf(stderr, "tds_tls_front: cannot listen: %s\n", strerror(errno));
    return 1;
  }
  if (!options.port_file.empty() && !tds_recorded::write_port_file(options.port_file, port)) {
    fprintf(stderr, "tds_tls_front: cannot write the port file %s\n", options.port_file.c_str());
    return 1;
  }
  fprintf(stderr, "tds_tls_front: listening on port %d for upstream port %d (test peer)\n", port,
          options.upstream_port);
  tds_recorded::ConnectionHandlers handlers;
  handlers.serve = [&state](int fd, int number) { serve_front_connection(fd, number, state); };
  int rc = tds_recorded::serve_until_stopped(listener, options.max_seconds, "tds_tls_front",
                                             handlers);
  SSL_CTX_free(tls);
  return rc;
}
