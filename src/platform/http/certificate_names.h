#pragma once
// Server certificates must name their hosts in subjectAltName, as browsers require: a leaf that
// names a host only in its subject's common name is refused during the handshake.
#include <curl/curl.h>

namespace qn {

/// A CURLOPT_SSL_CTX_FUNCTION: makes every handshake on `ssl_ctx` (an OpenSSL SSL_CTX) refuse a
/// server certificate without a DNS or IP subjectAltName; fails with CURLE_SSL_CERTPROBLEM when
/// the context cannot take the check.
CURLcode require_subject_alt_names(CURL* easy, void* ssl_ctx, void* user);

}  // namespace qn
