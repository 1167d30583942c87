/*
 * Streams bytes into an OpenSSL SHA-256 context, renders the 32-byte result as lower-case hex, and
 * hashes a file or descriptor by reading it to the end in 8,192-byte pieces. Any OpenSSL failure
 * aborts the process, so only opening and reading report failures as results. Digest texts are
 * compared with case folded for ASCII letters only.
 */
#include "install/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/fs/file_io.h"
#include "platform/fs/os_error.h"

namespace qn {
namespace {

EVP_MD_CTX* context(void* raw) { return static_cast<EVP_MD_CTX*>(raw); }

[[noreturn]] void digest_unavailable() {
  // Only an exhausted process gets here: OpenSSL's SHA-256 needs nothing but memory.
  std::fputs("SHA-256 is unavailable\n", stderr);
  std::abort();
}

// Folds A..Z alone, whatever the locale, so the bytes of a multibyte UTF-8 letter such as É never
// equal those of é.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr || EVP_DigestInit_ex(context(context_), EVP_sha256(), nullptr) != 1) {
    digest_unavailable();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context(context_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // An empty span never reaches EVP_DigestUpdate, so a zero-length piece changes nothing.
  if (!bytes.empty() && EVP_DigestUpdate(context(context_), bytes.data(), bytes.size()) != 1) {
    digest_unavailable();
  }
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // A length other than 32 counts as a failure as well and aborts.
  if (EVP_DigestFinal_ex(context(context_), digest.data(), &length) != 1 || length != digest.size()) {
    digest_unavailable();
  }
  return digest;
}

std::string digest_hex(std::span<const std::uint8_t, 32> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (const std::uint8_t byte : digest) {
    // High nibble first: the byte 0xba gives 'b' then 'a'.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  auto fd = open_regular_file(AT_FDCWD, path, true);
  if (!fd) return fail(fd.error());
  return sha256_fd(fd->get());
}

Result<std::string> sha256_fd(int fd) {
  Sha256 sha;
  std::array<std::uint8_t, 8192> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    // End of file; a file with no bytes yields the digest of empty input.
    if (n == 0) break;
    sha.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
  }
  return digest_hex(sha.finish());
}

bool digests_match(std::string_view a, std::string_view b) {
  // Unequal lengths never match, so a prefix such as "sha256:" or a trailing space fails here.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

}  // namespace qn
