// HTTPS end to end with the real launcher and the system's own certificate checks: the launcher
// runs in a private mount namespace whose CA bundle (libcurl's built-in path) also holds a test
// authority and whose /etc/hosts names the test host as 127.0.0.1; a TLS endpoint on 127.0.0.1
// presents a certificate made for each case.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/loopback_server.h"
#include "support/run_process.h"
#include "support/tar_builder.h"
#include "support/test_certificates.h"
#include "support/test_values.h"
#include "support/tls_front.h"
#include "support/zip_builder.h"
#include "tls/forward_proxy.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kHost = "feed.quor-nelith.test";
const char* kFeedPath = "/api/releases/latest";
const char* kBuildPath = "/builds/game-1.0.tgz";

// The CA bundle libcurl reads when the program sets none: the file the test replaces.
std::string builtin_ca_bundle() {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  char* path = nullptr;
  if (!easy || curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &path) != CURLE_OK || path == nullptr) return {};
  return path;
}

std::string https_url(const TlsFront& front, const std::string& path) {
  return "https://" + kHost + ":" + std::to_string(front.port()) + path;
}

class Https : public ::testing::Test {
 protected:
  Https() {
    std::string pattern = (fs::temp_directory_path() / "qn-https-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    home_ = root_ / "data";
  }
  ~Https() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void SetUp() override {
    system_bundle_ = builtin_ca_bundle();
    ASSERT_FALSE(system_bundle_.empty()) << "libcurl names no built-in CA bundle";
    ASSERT_TRUE(fs::is_regular_file(system_bundle_)) << system_bundle_;
    write_bytes(root_ / "ca-bundle.crt", read_bytes(system_bundle_) + "\n" + authority_.cert_pem());
    write_bytes(root_ / "hosts", "127.0.0.1 localhost\n::1 localhost\n127.0.0.1 " + kHost + "\n");

    // The namespace works here, and the machine's own files are untouched by it.
    const ProcessOutput probe = run({"/bin/cat", "/etc/hosts"}, {});
    ASSERT_EQ(probe.exit_code, 0) << "a private mount namespace is needed (run as root): " << probe.err;
    ASSERT_EQ(probe.out, read_bytes(root_ / "hosts"));
    ASSERT_NE(read_bytes("/etc/hosts"), probe.out);
  }

  // Runs `args` inside the private namespace with the launcher's data directory and `feed`.
  ProcessOutput run(const std::vector<std::string>& args, const std::string& feed, const std::string& https_proxy = "") {
    ProcessOptions options;
    options.args = {QN_PRIVATE_MOUNTS_PATH, (root_ / "ca-bundle.crt").string(), system_bundle_,
                    (root_ / "hosts").string(), "/etc/hosts", "--"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env["QUOR_NELITH_HOME"] = home_.string();
    options.env["QUOR_RELEASE_FEED"] = feed;
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                              "no_proxy", "NO_PROXY"}) {
      options.env[proxy] = std::nullopt;
    }
    if (!https_proxy.empty()) options.env["https_proxy"] = https_proxy;
    options.timeout = 30s;
    return run_process(options);
  }
  ProcessOutput launcher(const char* mode, const std::string& feed, const std::string& https_proxy = "") {
    return run({QN_LAUNCHER_PATH, mode}, feed, https_proxy);
  }

  // Publishes release 1.0 on the backend, its build at `build_url`.
  void publish(const std::string& build_url) {
    backend_.route(kBuildPath, Reply::ok(build_));
    backend_.route(kFeedPath, Reply::ok(R"({"version":"1.0","game":{"macos-universal":{"file":"builds/game-1.0.tgz","url":")" +
                                        build_url + R"(","size":)" + std::to_string(build_.size()) +
                                        R"(,"sha256":")" + sha256_hex(build_) + R"("}}})"));
  }

  std::string status_lines(const std::string& feed, const std::string& installed) const {
    return "data      " + home_.string() + "\nfeed      " + feed + "\ninstalled " + installed + "\n";
  }

  fs::path root_;
  fs::path home_;
  std::string system_bundle_;
  TestAuthority authority_{"Quor Nelith Test Root"};
  LoopbackServer backend_;
  TlsFront front_{authority_.issue(kHost), backend_.port()};
  const std::string build_ = gzip_member(tar_bytes({tar_file("quor-nelith", "#!/bin/sh\nexit 0\n", 0755),
                                                    tar_file("build.txt", "1.0")}));
};

TEST_F(Https, AValidCertificateServesTheStatusAndTheUpdate) {
  const std::string feed = https_url(front_, kFeedPath);
  publish(https_url(front_, kBuildPath));

  const ProcessOutput status = launcher("--status", feed);
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(status.out, status_lines(feed, "none") + "latest    1.0\n");
  EXPECT_EQ(status.exit_code, 0);

  const ProcessOutput update = launcher("--update", feed);
  EXPECT_EQ(update.err, "");
  EXPECT_EQ(update.out, status_lines(feed, "none") + "latest    1.0\ndownload ...\nverify ...\ninstalled 1.0 to " +
                            (home_ / "game").string() + "\n");
  EXPECT_EQ(update.exit_code, 0);
  EXPECT_EQ(read_bytes(home_ / "game" / "build.txt"), "1.0");
  EXPECT_EQ(read_bytes(home_ / "state.json"),
            "{\n  \"installedVersion\": \"1.0\",\n  \"installedFile\": \"builds/game-1.0.tgz\"\n}");

  // Every request went through TLS: three handshakes, no refusal.
  EXPECT_EQ(backend_.request_count(kFeedPath), 2u);
  EXPECT_EQ(backend_.request_count(kBuildPath), 1u);
  EXPECT_EQ(front_.completed_handshakes(), 3u);
  EXPECT_EQ(front_.refused_handshakes(), 0u);
}

TEST_F(Https, APlainFeedRedirectingToHttpsIsFollowed) {
  const std::string plain_feed = "http://" + kHost + ":" + std::to_string(backend_.port()) + "/old/feed";
  backend_.route("/old/feed", Reply::redirect(301, https_url(front_, kFeedPath)));
  publish(https_url(front_, kBuildPath));

  const ProcessOutput status = launcher("--status", plain_feed);
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(status.out, status_lines(plain_feed, "none") + "latest    1.0\n");
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(backend_.request_count("/old/feed"), 1u);
  EXPECT_EQ(backend_.request_count(kFeedPath), 1u);
  EXPECT_EQ(front_.completed_handshakes(), 1u);
}

struct Refusal {
  const char* name;
  TlsIdentity (*identity)(const TestAuthority& trusted);
};

const Refusal kRefusals[] = {
    // libcurl's own host check falls back to the common name when subjectAltName names no host.
    {"a certificate named only by its common name",
     [](const TestAuthority& trusted) { return trusted.issue_named(kHost, ""); }},
    {"a certificate whose alternative names hold only an e-mail address",
     [](const TestAuthority& trusted) { return trusted.issue_named(kHost, "email:ops@quor-nelith.test"); }},
    {"a certificate for another host",
     [](const TestAuthority& trusted) { return trusted.issue("elsewhere.quor-nelith.test"); }},
    {"an expired certificate",
     [](const TestAuthority& trusted) { return trusted.issue(kHost, -48h, -24h); }},
    {"a self-signed certificate", [](const TestAuthority&) { return self_signed(kHost); }},
    {"a certificate from an unknown authority",
     [](const TestAuthority&) { return TestAuthority("Quor Nelith Unknown Root").issue(kHost); }},
};

TEST_F(Https, BadCertificatesAreRefusedForTheFeedAndForTheDownload) {
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.name);
    TlsFront bad(refusal.identity(authority_), backend_.port());
    const std::size_t requests_before = backend_.requests().size();

    // The feed behind the bad certificate: the status report stops at the release request.
    const std::string bad_feed = https_url(bad, kFeedPath);
    publish(https_url(front_, kBuildPath));
    const ProcessOutput status = launcher("--status", bad_feed);
    EXPECT_EQ(status.out, status_lines(bad_feed, "none"));
    EXPECT_EQ(status.err, "error: Couldn't reach the release server (error sending request for url (" + bad_feed + "))\n");
    EXPECT_EQ(status.exit_code, 1);

    // A good feed whose build lies behind the bad certificate: the update stops before a byte
    // of it is written.
    const std::string feed = https_url(front_, kFeedPath);
    const std::string bad_build = https_url(bad, kBuildPath);
    publish(bad_build);
    const ProcessOutput update = launcher("--update", feed);
    EXPECT_EQ(update.out, status_lines(feed, "none") + "latest    1.0\n");
    EXPECT_EQ(update.err, "error: Download failed: error sending request for url (" + bad_build + ")\n");
    EXPECT_EQ(update.exit_code, 1);
    EXPECT_FALSE(fs::exists(home_ / "game"));
    EXPECT_FALSE(fs::exists(home_ / "state.json"));
    EXPECT_FALSE(fs::exists(home_ / "downloads" / "game-1.0.tgz.part"));
    EXPECT_FALSE(fs::exists(home_ / "downloads" / "game-1.0.tgz"));

    // The launcher reached the bad endpoint twice and sent it nothing: it broke the handshake
    // off, or (for the host name, which is checked once the handshake is done) hung up.
    EXPECT_EQ(bad.completed_handshakes() + bad.refused_handshakes(), 2u);
    EXPECT_EQ(backend_.requests().size(), requests_before + 1) << "only the good feed was asked";
  }
}

TEST_F(Https, TheHostIsNamedBySubjectAltNameAlone) {
  TlsFront front(authority_.issue_named("elsewhere.quor-nelith.test", "DNS:" + kHost), backend_.port());
  const std::string feed = https_url(front, kFeedPath);
  publish(https_url(front, kBuildPath));
  const ProcessOutput status = launcher("--status", feed);
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(status.out, status_lines(feed, "none") + "latest    1.0\n");
  EXPECT_EQ(status.exit_code, 0);
}

TEST_F(Https, HttpsNeverHandsOverToPlainHttp) {
  const std::string plain = "http://" + kHost + ":" + std::to_string(backend_.port());
  backend_.route("/moved/feed", Reply::redirect(302, plain + kFeedPath));
  backend_.route("/moved/build", Reply::redirect(308, plain + kBuildPath));
  struct Case {
    const char* what;
    const char* mode;
    std::string feed, build, out_tail, err;
  };
  const std::string good_feed = https_url(front_, kFeedPath);
  const Case cases[] = {
      {"the feed", "--status", https_url(front_, "/moved/feed"), https_url(front_, kBuildPath), "",
       "error: Couldn't reach the release server (error following redirect for url (" + plain + kFeedPath + "))\n"},
      {"the download", "--update", good_feed, https_url(front_, "/moved/build"), "latest    1.0\n",
       "error: Download failed: error following redirect for url (" + plain + kBuildPath + ")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    publish(c.build);
    const std::size_t feeds_before = backend_.request_count(kFeedPath);
    const ProcessOutput r = launcher(c.mode, c.feed);
    EXPECT_EQ(r.out, status_lines(c.feed, "none") + c.out_tail);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 1);
    // The plain target was never asked: only the good feed, over TLS, was.
    EXPECT_EQ(backend_.request_count(kFeedPath) - feeds_before, c.feed == good_feed ? 1u : 0u);
    EXPECT_EQ(backend_.request_count(kBuildPath), 0u);
    EXPECT_FALSE(fs::exists(home_ / "game"));
    EXPECT_FALSE(fs::exists(home_ / "downloads" / "game-1.0.tgz.part"));
  }
}

// Through a real forward proxy (CONNECT tunnels): the proxy's own answer to CONNECT is no
// response of the server, so the status and headers judged are the server's.
TEST_F(Https, AForwardProxyCarriesTheFeedAndTheDownload) {
  fs::create_directories(root_ / "proxy");
  ForwardProxy proxy(root_ / "proxy", {QN_PRIVATE_MOUNTS_PATH, (root_ / "hosts").string(), "/etc/hosts", "--"});
  const std::string feed = https_url(front_, kFeedPath);
  const std::string missing = https_url(front_, "/builds/missing.tgz");
  struct Case {
    const char* what;
    const char* mode;
    std::string build;       // the build's URL in the feed; empty: no release published
    std::string out_tail, err;
    int code;
    std::size_t tunnels;     // CONNECTs the proxy made
  };
  const Case cases[] = {
      {"the status", "--status", https_url(front_, kBuildPath), "latest    1.0\n", "", 0, 1},
      {"no release yet", "--status", "", "", "error: No release has been published yet\n", 1, 1},
      {"a download that is not there", "--update", missing, "latest    1.0\n",
       "error: Download failed: HTTP status client error (404 Not Found) for url (" + missing + ")\n", 1, 2},
      {"the update", "--update", https_url(front_, kBuildPath),
       "latest    1.0\ndownload ...\nverify ...\ninstalled 1.0 to " + (home_ / "game").string() + "\n", "", 0, 2},
  };
  std::size_t tunnels = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.build.empty()) {
      backend_.route(kFeedPath, Reply::status(404, R"({"version":"9.9"})"));
    } else {
      publish(c.build);
    }
    const ProcessOutput r = launcher(c.mode, feed, proxy.url());
    EXPECT_EQ(r.out, status_lines(feed, "none") + c.out_tail);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_FALSE(fs::exists(home_ / "downloads" / "missing.tgz.part"));
    EXPECT_FALSE(fs::exists(home_ / "downloads" / "missing.tgz"));
    tunnels += c.tunnels;
    const std::string log = proxy.log();
    std::size_t seen = 0;
    const std::string connect = "CONNECT " + kHost + ":" + std::to_string(front_.port());
    for (auto at = log.find(connect); at != std::string::npos; at = log.find(connect, at + 1)) ++seen;
    EXPECT_EQ(seen, tunnels) << log;
  }
  EXPECT_EQ(read_bytes(home_ / "game" / "build.txt"), "1.0");
  EXPECT_EQ(front_.completed_handshakes(), tunnels);
}

}  // namespace
}  // namespace qn::test
