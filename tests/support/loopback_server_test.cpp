/*
 * Tests LoopbackServer by speaking raw HTTP/1.1 to it over loopback sockets. raw_exchange
 * connects, sends one request and reads until the server closes or a 10-second receive time-out
 * passes; get and body_of build requests and split responses on top of it. Each test sets routes,
 * a handler or a served folder on a fresh server, then checks status lines, headers, body framing,
 * the recorded requests, and how stalls and stop interact. Since each exchange reads to end of
 * stream, a reply only counts as complete once the server closes the connection.
 */
#include "loopback_server.h"
#include "loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace qn::test {
namespace {

// What a raw client saw: every read as it came, and whether the connection ended cleanly.
struct RawExchange {
  // Every received byte, concatenated in arrival order.
  std::string bytes;
  // The size of each recv that returned data, so a test can see how the server's writes were split
  // into reads.
  std::vector<std::size_t> read_sizes;
  // True when connecting failed or a recv returned an error, which includes hitting the receive
  // time-out; false after a clean end of stream.
  bool reset = false;
};

// Sends the whole request with one send call and then reads until recv returns zero or fails; a
// failed connect returns an empty exchange marked reset.
RawExchange raw_exchange(std::uint16_t port, const std::string& request) {
  RawExchange result;
  const int fd = connect_loopback(port);
  if (fd < 0) {
    result.reset = true;
    return result;
  }
  // With this time-out a server that never closes ends the loop after 10 seconds with reset set,
  // instead of blocking the test forever.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // A 1 MiB buffer, large enough that one recv can take everything the socket holds at that
  // moment.
  char buffer[1 << 20];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A negative result is an error or the time-out and counts as reset; zero is the peer's
    // orderly close.
    if (n < 0) result.reset = true;
    if (n <= 0) break;
    result.bytes.append(buffer, static_cast<std::size_t>(n));
    result.read_sizes.push_back(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

// Each line in `extra` must end in CRLF; the final CRLF appended here is the blank line that ends
// the head.
std::string get(std::uint16_t port, const std::string& path, const std::string& extra = {}) {
  return raw_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n").bytes;
}

// Everything after the first blank line; the response is expected to contain one.
std::string body_of(const std::string& response) {
  return response.substr(response.find("\r\n\r\n") + 4);
}

// Checks status lines, Content-Length, custom headers and Connection: close for each kind of
// canned reply, plus the 404 for a path with no route.
TEST(LoopbackServer, AnswersRoutesWithTheirStatusHeadersAndBody) {
  LoopbackServer server;
  server.route("/a", Reply::ok("hello").header("X-Test", "1"));
  server.route("/gone", Reply::status(500, "boom"));
  // The Location value is passed through unchanged, even with a scheme other than http.
  server.route("/moved", Reply::redirect(302, "file:///etc/passwd"));
  server.route("/empty", Reply::status(204));

  // The query string takes no part in matching, so "/a?x=1" is served by the "/a" route.
  const std::string a = get(server.port(), "/a?x=1");
  EXPECT_EQ(a.substr(0, a.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_NE(a.find("\r\nContent-Length: 5\r\n"), std::string::npos);
  EXPECT_NE(a.find("\r\nX-Test: 1\r\n"), std::string::npos);
  EXPECT_NE(a.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_EQ(body_of(a), "hello");

  const std::string gone = get(server.port(), "/gone");
  EXPECT_EQ(gone.substr(0, gone.find("\r\n")), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(body_of(gone), "boom");

  const std::string moved = get(server.port(), "/moved");
  EXPECT_NE(moved.find("\r\nLocation: file:///etc/passwd\r\n"), std::string::npos);

  const std::string empty = get(server.port(), "/empty");
  // A 204 reply carries no Content-Length header and no body.
  EXPECT_EQ(empty.find("Content-Length"), std::string::npos);
  EXPECT_EQ(body_of(empty), "");

  const std::string missing = get(server.port(), "/nothing");
  EXPECT_EQ(missing.substr(0, missing.find("\r\n")), "HTTP/1.1 404 Not Found");
}

// Requests are recorded in arrival order, header lookup ignores case, and request_count counts by
// path without the query.
TEST(LoopbackServer, RecordsEveryRequestWithItsHeaders) {
  LoopbackServer server;
  get(server.port(), "/feed?t=1", "Cache-Control: no-cache\r\nAccept: */*\r\n");
  get(server.port(), "/other");
  const auto all = server.requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].method, "GET");
  EXPECT_EQ(all[0].target, "/feed?t=1");
  EXPECT_EQ(all[0].path, "/feed");
  EXPECT_EQ(all[0].header("cache-control"), "no-cache");
  EXPECT_FALSE(all[1].has_header("Cache-Control"));
  EXPECT_EQ(server.request_count("/feed"), 1u);
  EXPECT_EQ(server.request_count("/archive.zip"), 0u);
}

// chunked(4) splits the 10-byte body into chunks of 4, 4 and 2 plus the closing zero chunk;
// declare_length(10) announces 10 bytes but sends 3; without_length sends no length header;
// break_after(n) closes after n body bytes while still declaring the full length.
TEST(LoopbackServer, FramesBodiesAsAsked) {
  LoopbackServer server;
  server.route("/chunked", Reply::ok("abcdefghij").chunked(4));
  server.route("/lying", Reply::ok("abc").declare_length(10));
  server.route("/unframed", Reply::ok("abc").without_length());
  server.route("/cut", Reply::ok("abcdefghij").break_after(4));
  server.route("/cut-chunked", Reply::ok("abcdefghij").chunked(4).break_after(6));

  EXPECT_EQ(body_of(get(server.port(), "/chunked")), "4\r\nabcd\r\n4\r\nefgh\r\n2\r\nij\r\n0\r\n\r\n");
  const std::string lying = get(server.port(), "/lying");
  EXPECT_NE(lying.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(body_of(lying), "abc");
  const std::string unframed = get(server.port(), "/unframed");
  EXPECT_EQ(unframed.find("Content-Length"), std::string::npos);
  EXPECT_EQ(body_of(unframed), "abc");
  const std::string cut = get(server.port(), "/cut");
  EXPECT_NE(cut.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(body_of(cut), "abcd");
  // break_after counts payload bytes, not encoded bytes: 6 payload bytes are "abcd" plus "ef", so
  // the connection ends inside the second chunk, after 14 bytes of chunked encoding.
  EXPECT_EQ(body_of(get(server.port(), "/cut-chunked")), "4\r\nabcd\r\n4\r\nef");
}

TEST(LoopbackServer, SendsPiecesAsSeparateReads) {
  LoopbackServer server;
  // 40000 bytes sent as four 10000-byte pieces with 100 ms pauses between them.
  server.route("/pieces", Reply::ok(std::string(40000, 'x')).in_pieces(10000, std::chrono::milliseconds(100)));
  const auto seen = raw_exchange(server.port(), "GET /pieces HTTP/1.1\r\n\r\n");
  // The head and the first piece may share a read, and a busy machine may merge or split reads,
  // but the pauses keep the pieces from arriving all at once.
  EXPECT_GE(seen.read_sizes.size(), 2u);
  // The body length is the total received minus the head and its blank line.
  EXPECT_EQ(seen.bytes.size() - seen.bytes.find("\r\n\r\n") - 4, 40000u);
}

TEST(LoopbackServer, ClosesWithoutAnswer) {
  LoopbackServer server;
  server.route("/drop", Reply::close_without_answer());
  const auto seen = raw_exchange(server.port(), "GET /drop HTTP/1.1\r\n\r\n");
  // The client sees the connection close without a single byte, yet the request is still recorded.
  EXPECT_EQ(seen.bytes, "");
  EXPECT_EQ(server.request_count("/drop"), 1u);
}

// For each stall kind, the client runs on its own thread, stays blocked while the server stalls,
// and is released by stop within 5 seconds with whatever was sent before the stall.
TEST(LoopbackServer, StopEndsStalledConnections) {
  for (const auto& reply : {Reply::stall_before_head(), Reply::ok("abcdef").stall_after(0),
                            Reply::ok("abcdef").stall_after(3)}) {
    LoopbackServer server;
    server.route("/stall", reply);
    auto client = std::async(std::launch::async, [&] {
      return raw_exchange(server.port(), "GET /stall HTTP/1.1\r\n\r\n");
    });
    // Waiting for the recorded request makes sure the server has reached the stall before the 100
    // ms check.
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(client.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    server.stop();
    ASSERT_EQ(client.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const std::string seen = client.get().bytes;
    if (reply.action == Reply::Action::stall_before_head) {
      EXPECT_EQ(seen, "");
    } else {
      // For stall_after(n) the client keeps the first n body bytes, so stall_after(0) yields an
      // empty body and stall_after(3) yields "abc".
      EXPECT_EQ(body_of(seen), reply.body.substr(0, *reply.body_limit));
    }
  }
}

TEST(LoopbackServer, ServesFilesFromAFolder) {
  // The process id in the folder name keeps concurrent runs of the test binary apart.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("qn-loopback-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "sub");
  // Three bytes including a NUL, to show that file bodies are passed on byte for byte.
  std::ofstream(folder / "sub" / "file.bin", std::ios::binary) << std::string("\0\1\2", 3);
  LoopbackServer server;
  server.serve_directory("/files", folder);
  EXPECT_EQ(body_of(get(server.port(), "/files/sub/file.bin")), std::string("\0\1\2", 3));
  // substr(9, 3) takes the status code from "HTTP/1.1 NNN ...".
  EXPECT_EQ(get(server.port(), "/files/sub/missing").substr(9, 3), "404");
  // A path that climbs out of the served folder with ".." gets 404, as do a missing file and a
  // directory.
  EXPECT_EQ(get(server.port(), "/files/../etc/passwd").substr(9, 3), "404");
  EXPECT_EQ(get(server.port(), "/files/sub").substr(9, 3), "404");
  std::filesystem::remove_all(folder);
}

TEST(LoopbackServer, HandlersSeeTheRequest) {
  LoopbackServer server;
  // The handler gets the recorded request; header returns an optional, so value_or covers an
  // absent header.
  server.route("/echo", Handler([](const RecordedRequest& request) {
                 return Reply::ok(request.header("X-Name").value_or("none"));
               }));
  EXPECT_EQ(body_of(get(server.port(), "/echo", "X-Name: ann\r\n")), "ann");
}

}  // namespace
}  // namespace qn::test
