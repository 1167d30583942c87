// The HTTP client against a real server on 127.0.0.1.
#include "platform/http/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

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
