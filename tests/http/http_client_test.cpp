// The HTTP client against a real server on 127.0.0.1.
#include "platform/http/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "support/endless_body_server.h"
#include "support/loopback_server.h"
#include "support/test_values.h"

namespace qn {
namespace {

using test::LoopbackServer;
using test::Reply;

struct Outcome {
  std::expected<void, HttpError> result;
  std::optional<HttpHead> head;
  std::string body;
  std::vector<std::size_t> chunk_sizes;
};

HttpClient client() { return *HttpClient::create({"quor-nelith-launcher/0.1.0", 15}); }

Outcome fetch(const std::string& url, bool read_body = true) {
  Outcome o{};
  o.result = client().get(
      url, {{"Cache-Control", "no-cache"}},
      [&](const HttpHead& h) {
        o.head = h;
        return read_body;
      },
      [&](std::span<const std::uint8_t> c) {
        o.body.append(reinterpret_cast<const char*>(c.data()), c.size());
        o.chunk_sizes.push_back(c.size());
        return true;
      });
  return o;
}

TEST(HttpClient, SendsTheLauncherHeadersAndStreamsTheBody) {
  LoopbackServer server;
  const std::string body(300000, 'x');
  server.route("/a", Reply::ok(body).in_pieces(100000));
  server.route("/c", Reply::ok(body).chunked(100000).header("Content-Encoding", "gzip"));
  Outcome a = fetch(server.url("/a"));
  ASSERT_TRUE(a.result);
  EXPECT_EQ(a.head->status, 200);
  EXPECT_EQ(a.head->content_length, 300000u);
  EXPECT_EQ(a.body, body);
  // Pieces the server flushed arrive whole rather than in libcurl's 16 KiB slices (TCP may still
  // split one now and then).
  EXPECT_LT(a.chunk_sizes.size(), 10u);
  EXPECT_GT(*std::max_element(a.chunk_sizes.begin(), a.chunk_sizes.end()), 16384u);
  const auto request = server.requests_for("/a").at(0);
  EXPECT_EQ(request.header("user-agent"), "quor-nelith-launcher/0.1.0");
  EXPECT_EQ(request.header("accept"), "*/*");
  EXPECT_EQ(request.header("cache-control"), "no-cache");
  EXPECT_FALSE(request.has_header("accept-encoding"));
  EXPECT_EQ(request.version, "HTTP/1.1");

  Outcome c = fetch(server.url("/c"));
  ASSERT_TRUE(c.result);
  EXPECT_FALSE(c.head->content_length);
  EXPECT_EQ(c.body, body);  // not decoded
}

TEST(HttpClient, FollowsRedirectsAndReportsTheFinalHead) {
  LoopbackServer server;
  server.route("/final", Reply::status(404, "nope"));
  server.route("/r1", Reply::redirect(302, server.url("/r2")));
  server.route("/r2", Reply::redirect(307, "/final"));
  Outcome o = fetch(server.url("/r1"), false);
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.head->status, 404);
  EXPECT_EQ(o.head->url, server.url("/final"));
  EXPECT_TRUE(o.body.empty());
}

// The response whose status is judged is the one whose body is read: only 301, 302, 303, 307 and
// 308 with a Location are hops, and a hop's own body is never read.
TEST(HttpClient, OnlyTheFiveRedirectStatusesAreHops) {
  LoopbackServer server;
  server.route("/other", Reply::ok("elsewhere"));
  struct Case {
    const char* what;
    Reply reply;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"300 with a Location", Reply::status(300, "choices").header("Location", "/other"), 300, "choices"},
      {"304 with a Location", Reply::status(304).header("Location", "/other"), 304, ""},
      {"305 with a Location", Reply::status(305, "use proxy").header("Location", "/other"), 305, "use proxy"},
      {"301 without a Location", Reply::status(301, "moved"), 301, "moved"},
      {"302 with an empty Location", Reply::status(302, "found").header("Location", ""), 302, "found"},
      {"301", Reply::redirect(301, "/other"), 200, "elsewhere"},
      {"302", Reply::redirect(302, "/other"), 200, "elsewhere"},
      {"303", Reply::redirect(303, "/other"), 200, "elsewhere"},
      {"307", Reply::redirect(307, "/other"), 200, "elsewhere"},
      {"308", Reply::redirect(308, server.url("/other")), 200, "elsewhere"},
      {"302 whose body never comes", Reply::redirect(302, "/other").declare_length(1000).stall_after(0), 200,
       "elsewhere"},
  };
  for (const auto& c : cases) {
    server.route("/case", c.reply);
    const std::size_t before = server.request_count("/other");
    Outcome o = fetch(server.url("/case"));
    ASSERT_TRUE(o.result) << c.what << ": " << o.result.error().text;
    EXPECT_EQ(o.head->status, c.status) << c.what;
    EXPECT_EQ(o.body, c.body) << c.what;
    const bool hop = c.status == 200;
    EXPECT_EQ(o.head->url, server.url(hop ? "/other" : "/case")) << c.what;
    EXPECT_EQ(server.request_count("/other") - before, hop ? 1u : 0u) << c.what;
  }
}

// Trailers come after the body; they are bounded like a header block, whatever their shape.
TEST(HttpClient, WhatFollowsTheBodyIsBounded) {
  LoopbackServer server;
  const std::string body(100000, 'b');
  const auto lines = [](std::size_t bytes) {
    std::string out;
    while (out.size() + 6 <= bytes) out += "a: bc\r\n";
    return out;
  };
  struct Case {
    const char* what;
    std::string trailer;
    bool ok;
  };
  const Case cases[] = {
      {"one trailer", "X-Checksum: 12ab\r\n", true},
      {"60,000 bytes of trailers", lines(60000), true},
      {"70,000 bytes of trailers", lines(70000), false},
  };
  for (const auto& c : cases) {
    server.route("/t", Reply::ok(body).chunked(30000).trailers(c.trailer));
    Outcome o = fetch(server.url("/t"));
    EXPECT_EQ(o.body, body) << c.what;
    ASSERT_EQ(bool(o.result), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_FALSE(o.result.error().before_head) << c.what;
      EXPECT_EQ(o.result.error().text, "error decoding response body for url (" + server.url("/t") + ")") << c.what;
    }
  }

  test::EndlessBodyServer endless("{}", "X-Pad: 0123456789\r\n", test::EndlessBodyServer::Mode::trailers);
  endless.end_after(16u << 20);  // a client without a bound fails below instead of running on
  Outcome o = fetch(endless.url("/t"));
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.body, "{}");
  EXPECT_EQ(o.result.error().text, "error decoding response body for url (" + endless.url("/t") + ")");
  // The client hung up long before the server's own end: the cap, plus what socket buffers hold.
  std::printf("[ trailers ] %llu bytes sent before the client hung up\n", static_cast<unsigned long long>(endless.bytes_sent()));
  EXPECT_LT(endless.bytes_sent(), 16u << 20);
}

TEST(HttpClient, FailureTexts) {
  LoopbackServer server;
  server.route("/loop", Reply::redirect(301, "/loop"));
  server.route("/file", Reply::redirect(302, "file:///etc/passwd"));
  server.route("/ftp", Reply::redirect(302, "ftp://127.0.0.1/x"));
  server.route("/drop", Reply::close_without_answer());
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/api/releases/latest";
  struct Case { std::string url, text; };
  const Case cases[] = {
      {"", "builder error"},
      {"file:///etc/passwd", "builder error for url (file:///etc/passwd)"},
      {dead, "error sending request for url (" + dead + ")"},
      {"http://ann:secret@127.0.0.1:" + dead.substr(17), "error sending request for url (" + dead + ")"},
      {server.url("/drop"), "error sending request for url (" + server.url("/drop") + ")"},
      {server.url("/loop"), "error following redirect for url (" + server.url("/loop") + ")"},
      {"http://u:p@127.0.0.1:" + std::to_string(server.port()) + "/file",
       "error following redirect for url (file:///etc/passwd)"},
      {server.url("/ftp"), "error following redirect for url (ftp://127.0.0.1/x)"},
  };
  for (const auto& c : cases) {
    Outcome o = fetch(c.url);
    ASSERT_FALSE(o.result) << c.url;
    EXPECT_TRUE(o.result.error().before_head) << c.url;
    EXPECT_EQ(o.result.error().text, c.text) << c.url;
  }
  EXPECT_EQ(server.request_count("/loop"), 11u);  // the first request and ten redirects
}

TEST(HttpClient, ABodyThatBreaksOffFailsAfterTheHead) {
  LoopbackServer server;
  server.route("/cut", Reply::ok(std::string(100000, 'y')).break_after(5000));
  Outcome o = fetch(server.url("/cut"));
  ASSERT_FALSE(o.result);
  EXPECT_FALSE(o.result.error().before_head);
  EXPECT_TRUE(o.head);
  EXPECT_EQ(o.body.size(), 5000u);
}

TEST(HttpClient, StoppingInAHandlerIsNoError) {
  LoopbackServer server;
  server.route("/big", Reply::ok(std::string(4 << 20, 'z')).in_pieces(512 * 1024, std::chrono::milliseconds(50)));
  std::size_t chunks = 0;
  auto r = client().get(server.url("/big"), {}, [](const HttpHead&) { return true; },
                        [&](std::span<const std::uint8_t>) { return ++chunks < 1; });
  EXPECT_TRUE(r);
  EXPECT_EQ(chunks, 1u);
}

TEST(HttpStatusText, NamesStatusAndUrl) {
  EXPECT_EQ(http_status_error_text(404, "http://h/x"), "HTTP status client error (404 Not Found) for url (http://h/x)");
  EXPECT_EQ(http_status_error_text(500, "http://h/x"),
            "HTTP status server error (500 Internal Server Error) for url (http://h/x)");
}

}  // namespace
}  // namespace qn
