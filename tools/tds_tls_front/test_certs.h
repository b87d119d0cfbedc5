// Certificates made at test time for the TLS front: a certificate authority, a server
// certificate it signs, and a self-signed one of the same names that no authority signs (a man
// in the middle's). Each is valid from a day ago for a week.
#pragma once

#include <string>

namespace tds_tls_front {

struct TestCerts {
  std::string ca;           // the authority's certificate, for a client's "ca file"
  std::string signed_cert;  // the server's, signed by the authority
  std::string signed_key;
  std::string self_cert;    // signed by its own key
  std::string self_key;
};

// Writes the files into dir (which must exist) for a server reached as `host` (an address or a
// name, put into the certificates' subject alternative names beside "localhost"). False with
// the reason when a step fails.
bool make_test_certs(const std::string& dir, const std::string& host, TestCerts* out,
                     std::string* why);

}  // namespace tds_tls_front
