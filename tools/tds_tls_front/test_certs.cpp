// Test certificates through OpenSSL's own calls.
#include "test_certs.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include "tds_link.h"

namespace tds_tls_front {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key new_key() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for key named cn; signed by issuer_key as issuer (itself when null).
Cert new_cert(EVP_PKEY* key, const std::string& cn, long serial, bool authority,
              const std::string& alt_names, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new(), X509_free);
  if (!cert) return cert;
  X509* c = cert.get();
  X509_NAME* name = X509_get_subject_name(c);
  bool ok = X509_set_version(c, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(c), serial) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(c), -86400) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(c), 7 * 86400) != nullptr &&
            X509_set_pubkey(c, key) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                       -1, 0) == 1;
  X509* signer = issuer != nullptr ? issuer : c;
  ok = ok && X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1;
  if (authority) {
    ok = ok && add_extension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         add_extension(c, signer, NID_subject_key_identifier, "hash");
  } else {
    ok = ok && add_extension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(c, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         add_extension(c, signer, NID_ext_key_usage, "serverAuth") &&
         add_extension(c, signer, NID_subject_alt_name, alt_names);
  }
  ok = ok && X509_sign(c, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0;
  if (!ok) cert.reset();
  return cert;
}

bool write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = cert != nullptr ? PEM_write_X509(f, cert) == 1
                            : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return fclose(f) == 0 && ok;
}

}  // namespace

bool make_test_certs(const std::string& dir, const std::string& host, TestCerts* out,
                     std::string* why) {
  in_addr any{};
  std::string alt = "DNS:localhost,";
  alt += inet_pton(AF_INET, host.c_str(), &any) == 1 ? "IP:" + host : "DNS:" + host;
  Key ca_key = new_key(), server_key = new_key(), self_key = new_key();
  if (!ca_key || !server_key || !self_key) {
    *why = "no key made: " + tls_error();
    return false;
  }
  Cert ca = new_cert(ca_key.get(), "test authority of " + host, 1, true, "", nullptr, nullptr);
  Cert server = ca ? new_cert(server_key.get(), host, 2, false, alt, ca.get(), ca_key.get())
                   : Cert(nullptr, X509_free);
  Cert self = new_cert(self_key.get(), host, 3, false, alt, nullptr, nullptr);
  if (!ca || !server || !self) {
    *why = "no certificate made: " + tls_error();
    return false;
  }
  *out = {dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", dir + "/self.pem",
          dir + "/self.key"};
  if (!write_pem(out->ca, ca.get(), nullptr) || !write_pem(out->signed_cert, server.get(), nullptr) ||
      !write_pem(out->signed_key, nullptr, server_key.get()) ||
      !write_pem(out->self_cert, self.get(), nullptr) ||
      !write_pem(out->self_key, nullptr, self_key.get())) {
    *why = "cannot write the certificates into " + dir;
    return false;
  }
  return true;
}

}  // namespace tds_tls_front
