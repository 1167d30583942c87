#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests: an ephemeral port, its own threads, one request
// per connection (every answer carries "Connection: close"), every request recorded.
//
// Usage:
//   qn::test::LoopbackServer server;                       // listening once constructed
//   server.route("/feed", qn::test::Reply::ok("{...}"));   // 200 with Content-Length
//   server.route("/big", qn::test::Reply::ok(body).in_pieces(100000));   // separate pieces
//   server.route("/chunked", qn::test::Reply::ok(body).chunked(4096));   // Transfer-Encoding
//   server.route("/t", qn::test::Reply::ok(body).trailers("X-Sum: 1\r\n"));  // chunked + trailer
//   server.route("/gone", qn::test::Reply::status(404));   // any status, empty body
//   server.route("/r", qn::test::Reply::redirect(302, server.url("/feed")));
//   server.route("/loop", qn::test::Reply::redirect(301, "/loop"));
//   server.route("/cut", qn::test::Reply::ok(body).break_after(500));     // closes mid-body
//   server.route("/lie", qn::test::Reply::ok(body).declare_length(body.size() + 10));
//   server.route("/hang", qn::test::Reply::stall_before_head());         // never answers
//   server.route("/slow", qn::test::Reply::ok(body).stall_after(0));     // head, then nothing
//   server.route("/drop", qn::test::Reply::close_without_answer());
//   server.serve_directory("/files", some_folder);           // GET /files/a/b -> some_folder/a/b
//   client.get(server.url("/feed"), ...);
//   server.requests_for("/feed")[0].header("cache-control") == "no-cache";
//   server.request_count("/archive.zip") == 0;
// Unrouted paths answer 404. A stalled connection holds its thread until `stop()` (also run by
// the destructor), which closes every connection, so a client waiting on it sees the connection
// end and a test never hangs at shutdown. `wait_for_requests(n)` lets a test wait until a
// request has arrived (for example before it stops a stalled server).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qn::test {

/// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // the request target as sent, query included
  std::string path;    // the target without its query
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order

  /// The first header of this name (compared without letter case), if any.
  std::optional<std::string> header(const std::string& name) const;
  /// Whether a header of this name was sent.
  bool has_header(const std::string& name) const { return header(name).has_value(); }
};

/// How the server answers one path. Build with the static makers, refine with the chained setters.
struct Reply {
  enum class Framing { content_length, chunked, until_close };
  enum class Action { answer, stall_before_head, close_without_answer };

  Action action = Action::answer;
  int status_code = 200;
  std::string reason;  // empty: the standard phrase
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Framing framing = Framing::content_length;
  std::optional<std::uint64_t> declared_length;  // Content-Length to send instead of body.size()
  std::size_t piece_size = 0;                    // 0: the body in one write
  std::chrono::milliseconds piece_pause{25};     // pause after each piece but the last
  std::optional<std::size_t> body_limit;         // send only this many body bytes, then...
  bool stall_at_limit = false;                   // ...stall (true) or close the connection (false)
  std::string trailer;                           // chunked only: the lines after the last chunk

  /// 200 with this body and its Content-Length.
  static Reply ok(std::string body);
  /// Any status with an optional body (Content-Length: 0 when empty).
  static Reply status(int code, std::string body = {});
  /// A redirect: the status (any 3xx) with a Location header.
  static Reply redirect(int code, std::string location);
  /// Reads the request and never answers.
  static Reply stall_before_head();
  /// Reads the request and closes the connection without a byte of answer.
  static Reply close_without_answer();

  /// Adds a response header.
  Reply& header(std::string name, std::string value);
  /// Sends `Content-Length: n` whatever the body's real size.
  Reply& declare_length(std::uint64_t n);
  /// Sends neither Content-Length nor chunked framing: the body ends when the connection closes.
  Reply& without_length();
  /// Uses Transfer-Encoding: chunked; each HTTP chunk holds `chunk_bytes` (0: the whole body).
  Reply& chunked(std::size_t chunk_bytes = 0);
  /// Uses chunked framing and sends `lines` (each ending in CRLF) as the trailer after the body.
  Reply& trailers(std::string lines);
  /// Writes the body in pieces of `bytes`, flushing and pausing between them so that a client
  /// receives them as separate reads.
  Reply& in_pieces(std::size_t bytes, std::chrono::milliseconds pause = std::chrono::milliseconds(25));
  /// Sends the head and the first `bytes` of the body, then closes the connection.
  Reply& break_after(std::size_t bytes);
  /// Sends the head and the first `bytes` of the body, then stalls until the server stops.
  Reply& stall_after(std::size_t bytes);
};

/// Builds the reply for a request; for routes whose answer depends on the request.
using Handler = std::function<Reply(const RecordedRequest&)>;

class LoopbackServer {
 public:
  /// Binds 127.0.0.1 on an ephemeral port and starts accepting; aborts the test program when the
  /// socket cannot be set up (a broken test machine, not a test result).
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  /// The port the server listens on.
  std::uint16_t port() const { return port_; }
  /// "http://127.0.0.1:{port}" followed by `path`.
  std::string url(const std::string& path = "/") const;

  /// Answers requests for exactly `path` (query ignored) with `reply`; replaces an earlier route.
  void route(const std::string& path, Reply reply);
  /// Answers requests for exactly `path` with whatever `handler` builds.
  void route(const std::string& path, Handler handler);
  /// Serves the files below `folder` under the URL prefix (e.g. "/files"): 200 with the file's
  /// bytes, 404 when there is none or the path climbs out with "..".
  void serve_directory(const std::string& prefix, const std::filesystem::path& folder);

  /// Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  /// The requests for exactly `path` (query ignored).
  std::vector<RecordedRequest> requests_for(const std::string& path) const;
  /// How many requests for exactly `path` arrived.
  std::size_t request_count(const std::string& path) const;
  /// Waits until at least `count` requests have arrived in total; false on time-out.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  /// Stops accepting, closes every open connection (stalled ones included) and joins all threads.
  /// Idempotent; the destructor calls it.
  void stop();

 private:
  struct Route {
    Handler handler;
  };
  struct Connection {
    int fd = -1;
    std::thread thread;
    bool done = false;
  };

  void accept_loop();
  void serve(int fd);
  Reply reply_for(const RecordedRequest& request);
  bool send_reply(int fd, const Reply& reply, const std::string& method);
  void wait_until_stopped();
  void reap_finished_locked();

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::vector<std::pair<std::string, std::filesystem::path>> folders_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace qn::test
