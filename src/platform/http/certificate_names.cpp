#include "platform/http/certificate_names.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace qn {
namespace {

using AltNames = std::unique_ptr<GENERAL_NAMES, decltype([](GENERAL_NAMES* names) { GENERAL_NAMES_free(names); })>;

// Whether the certificate names a DNS host or an IP address in subjectAltName; without one,
// libcurl's host check would fall back to the subject's common name.
bool names_a_host(X509* cert) {
  const AltNames names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  if (!names) return false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_DNS || name->type == GEN_IPADD) return true;
  }
  return false;
}

// Runs for each certificate of the chain, the server's own last (depth 0). libcurl reads the
// verification result after the handshake, so an error set here fails the connection.
int verify(int preverified, X509_STORE_CTX* store) {
  if (preverified != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
  X509* leaf = X509_STORE_CTX_get_current_cert(store);
  if (leaf != nullptr && names_a_host(leaf)) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

}  // namespace

CURLcode require_subject_alt_names(CURL*, void* ssl_ctx, void*) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (ctx == nullptr) return CURLE_SSL_CERTPROBLEM;
  // Keep the mode libcurl chose; only add the check.
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), verify);
  return CURLE_OK;
}

}  // namespace qn
