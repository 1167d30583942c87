#pragma once
// Certificates made at run time for TLS tests: a test certificate authority, server certificates
// it issues (valid, expired, for another host) and self-signed ones. Keys are EC P-256.
//
// Usage:
//   qn::test::TestAuthority ca("Quor Test CA");
//   qn::test::TlsIdentity good = ca.issue("feed.test");
//   qn::test::TlsIdentity expired = ca.issue("feed.test", -48h, -24h);
//   qn::test::TlsIdentity alone = qn::test::self_signed("feed.test");
//   qn::test::TlsIdentity cn_only = ca.issue_named("feed.test", "");
//   write_bytes(bundle, system_bundle + ca.cert_pem());
#include <chrono>
#include <memory>
#include <string>

namespace qn::test {

/// A server's certificate and private key, both PEM.
struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

/// A certificate authority with a self-signed root certificate valid from an hour ago for a
/// year; aborts the test program when OpenSSL fails (a broken machine, not a test result).
class TestAuthority {
 public:
  explicit TestAuthority(const std::string& name);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  /// The root certificate, PEM.
  std::string cert_pem() const;
  /// A server certificate for `host` (subject alternative name and common name), valid from
  /// `from` to `until` relative to now, signed by this authority.
  TlsIdentity issue(const std::string& host, std::chrono::seconds from = std::chrono::hours(-1),
                    std::chrono::seconds until = std::chrono::hours(24 * 30)) const;
  /// A server certificate, valid now, with `common_name` as its subject's common name and
  /// `alt_names` in OpenSSL's configuration form ("DNS:a.test,IP:127.0.0.1"); empty: no
  /// subjectAltName extension at all.
  TlsIdentity issue_named(const std::string& common_name, const std::string& alt_names) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
};

/// A server certificate for `host`, valid now, signed with its own key.
TlsIdentity self_signed(const std::string& host);

}  // namespace qn::test
