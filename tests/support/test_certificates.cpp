/*
 * Generates EC P-256 keys and X.509 certificates with OpenSSL and returns them as PEM text.
 * make_certificate builds every certificate, root and server alike, from a CertRequest and signs
 * it with the issuer's key, or with the subject's own key when there is no issuer. TestAuthority
 * keeps its root key and certificate in Keys and signs each certificate it issues with them, while
 * self_signed signs with the fresh key it made. Every OpenSSL failure goes through check, which
 * prints the failed step and aborts the program.
 */
#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace qn::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "test certificates: %s failed\n", what);
  std::abort();
}

Key new_key() {
  // "P-256" names the NIST curve, so every key, root or server, is an EC key on that curve.
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509V3_CTX* context, int nid, const std::string& value) {
  // No configuration database is passed, so values must be literal extension text such as
  // "critical,CA:TRUE" or "DNS:a.test", not references to configuration sections.
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str());
  check(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, "certificate extension");
  // X509_add_ext stores its own copy, so the local extension is freed here; a null extension
  // aborts in check before reaching this line.
  X509_EXTENSION_free(extension);
}

struct CertRequest {
  std::string name;     // common name
  std::string alt_names;  // a server's subjectAltName (none when empty)
  bool authority = false;
  std::chrono::seconds from{};
  std::chrono::seconds until{};
};

// A certificate for `subject_key`, signed by `issuer_key` as `issuer` (null: self-signed).
Cert make_certificate(const CertRequest& request, EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new(), X509_free);
  check(cert != nullptr, "X509_new");
  X509* x = cert.get();
  // The version field counts from zero, so 2 marks an X.509 v3 certificate, which the extensions
  // need.
  check(X509_set_version(x, 2) == 1, "version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the DER INTEGER positive, since serial numbers must not be
  // negative.
  serial[0] &= 0x7f;  // positive
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x)) != nullptr, "serial");
  BN_free(number);
  // from and until are offsets in seconds from now, so hours(-1) backdates the start by an hour
  // and negative values for both give an already expired certificate.
  check(X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(request.from.count())) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(request.until.count())) != nullptr, "not after");
  check(X509_set_pubkey(x, subject_key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(x);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(request.name.c_str()), -1, -1, 0) == 1,
        "subject");
  // With no issuer the subject name doubles as the issuer name, which makes the certificate
  // self-issued.
  check(X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1, "issuer");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The issuer certificate in the context is where keyid:always finds the authority key
  // identifier; for a self-signed certificate that is the certificate itself, so the subject key
  // identifier must be added before the authority key identifier.
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : x, x, nullptr, nullptr, 0);
  add_extension(x, &context, NID_basic_constraints, request.authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(x, &context, NID_key_usage,
                request.authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
  add_extension(x, &context, NID_subject_key_identifier, "hash");
  add_extension(x, &context, NID_authority_key_identifier, "keyid:always");
  // Only server certificates get a subjectAltName and the serverAuth extended key usage; an
  // authority certificate gets neither.
  if (!request.authority) {
    if (!request.alt_names.empty()) add_extension(x, &context, NID_subject_alt_name, request.alt_names);
    add_extension(x, &context, NID_ext_key_usage, "serverAuth");
  }
  check(X509_sign(x, issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string drain(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The pointer from BIO_get_mem_data belongs to the BIO, so the text is copied into the string
  // before BIO_free releases it.
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

std::string cert_text(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "certificate PEM");
  return drain(bio);
}

std::string key_text(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The null cipher and password arguments write the private key as unencrypted PEM.
  check(bio != nullptr && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  return drain(bio);
}

}  // namespace

struct TestAuthority::Keys {
  // Each Keys object generates its key on construction; cert stays null until the TestAuthority
  // constructor signs the root with that key.
  Key key = new_key();
  Cert cert{nullptr, X509_free};
};

TestAuthority::TestAuthority(const std::string& name) : keys_(std::make_unique<Keys>()) {
  // The root is self-signed with CA:TRUE, valid from an hour ago for 365 days.
  const CertRequest request{name, "", true, std::chrono::hours(-1), std::chrono::hours(24 * 365)};
  keys_->cert = make_certificate(request, keys_->key.get(), nullptr, keys_->key.get());
}

TestAuthority::~TestAuthority() = default;

std::string TestAuthority::cert_pem() const { return cert_text(keys_->cert.get()); }

TlsIdentity TestAuthority::issue(const std::string& host, std::chrono::seconds from, std::chrono::seconds until) const {
  const Key key = new_key();
  // The host is both the common name and the only DNS subjectAltName entry.
  const Cert cert =
      make_certificate(CertRequest{host, "DNS:" + host, false, from, until}, key.get(), keys_->cert.get(), keys_->key.get());
  return {cert_text(cert.get()), key_text(key.get())};
}

TlsIdentity TestAuthority::issue_named(const std::string& common_name, const std::string& alt_names) const {
  const Key key = new_key();
  const CertRequest request{common_name, alt_names, false, std::chrono::hours(-1), std::chrono::hours(24 * 30)};
  const Cert cert = make_certificate(request, key.get(), keys_->cert.get(), keys_->key.get());
  return {cert_text(cert.get()), key_text(key.get())};
}

// Signed with its own fresh key but marked CA:FALSE, so no client can use it as an authority to
// verify it.
TlsIdentity self_signed(const std::string& host) {
  const Key key = new_key();
  const Cert cert =
      make_certificate(CertRequest{host, "DNS:" + host, false, std::chrono::hours(-1), std::chrono::hours(24 * 30)},
                       key.get(), nullptr, key.get());
  return {cert_text(cert.get()), key_text(key.get())};
}

}  // namespace qn::test
