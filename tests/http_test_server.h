#pragma once

// A loopback HTTP/1.1 server for tests that must see exactly what a client sends. Each request
// is recorded as it arrived (method, target, header names as sent, body and the raw bytes);
// the handler decides the answer, which can also be raw bytes, a stall, a trickle or a cut
// connection. Connections are kept alive, so tests can count how many were opened.
//
//   TestServer server([](const RecordedRequest&) { return reply(200, "hello"); });
//   ... send to server.url("/path") ...
//   EXPECT_EQ("GET", server.requests()[0].method);

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace agent::testing {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // as on the request line
  std::string version;                                       // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // names exactly as sent
  std::string body;
  std::string raw;     // the head and body bytes exactly as received
  int connection = 0;  // 1 for the first accepted connection, 2 for the next, ...

  // The value of the first header with this name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
};

struct TestReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // content-length is added
  std::string body;
  // When set, these bytes are sent instead of a response made from the fields above.
  std::optional<std::string> raw;
  std::chrono::milliseconds delay{0};    // before anything is sent
  std::chrono::milliseconds trickle{0};  // between single bytes of the body (or of `raw`)
  bool close = false;                    // close the connection after sending
};

// The common case: a status, a body and perhaps a few headers.
inline TestReply reply(int status, std::string body = {},
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
  TestReply out;
  out.status = status;
  out.body = std::move(body);
  out.headers = std::move(headers);
  return out;
}

class TestServer {
 public:
  using Handler = std::function<TestReply(const RecordedRequest&)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
      std::abort();
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  ~TestServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    wake_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    accept_thread_.join();
    for (std::thread& thread : connection_threads_) thread.join();
  }

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Every request so far, copied: for polling, count() is the cheap question.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // How many requests for `target` (as on the request line) have arrived so far.
  size_t count(std::string_view target) const {
    std::lock_guard lock(mutex_);
    return count_locked(target);
  }
  // Waits (at most `limit`) until `count` requests for `target` have arrived; false if they
  // have not.
  bool wait_for_requests(std::string_view target, size_t count,
                         std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return count_locked(target) >= count; });
  }
  int connections() const { return connections_.load(); }
  // Connections the client ended (the server saw the end of its stream), so far.
  int closed_by_client() const { return closed_by_client_.load(); }
  // Waits (at most `limit`) until the client has ended `count` connections; false if it has not.
  bool wait_for_client_close(int count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (closed_by_client_.load() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  void accept_loop() {
    while (true) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_fds_.push_back(fd);
      const int number = ++connections_;
      connection_threads_.emplace_back([this, fd, number] { serve(fd, number); });
    }
  }

  // Sleeps unless the server is stopping; false when it is.
  bool pause(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, time, [this] { return stopping_; });
  }

  bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  // Reads one request from `pending` (topped up from the socket); false at end of stream.
  bool read_request(int fd, std::string& pending, RecordedRequest& request) {
    char buffer[16384];
    size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      pending.append(buffer, static_cast<size_t>(got));
    }
    const std::string head = pending.substr(0, head_end + 4);
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    size_t first = request_line.find(' ');
    size_t second = request_line.find(' ', first + 1);
    request.method = request_line.substr(0, first);
    request.target = request_line.substr(first + 1, second - first - 1);
    request.version = second == std::string::npos ? "" : request_line.substr(second + 1);
    size_t content_length = 0;
    for (size_t at = line_end + 2; at < head_end;) {
      size_t end = head.find("\r\n", at);
      std::string line = head.substr(at, end - at);
      at = end + 2;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      request.headers.emplace_back(line.substr(0, colon), value);
      if (lower(line.substr(0, colon)) == "content-length") content_length = std::stoul(value);
    }
    while (pending.size() < head.size() + content_length) {
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      pending.append(buffer, static_cast<size_t>(got));
    }
    request.body = pending.substr(head.size(), content_length);
    request.raw = pending.substr(0, head.size() + content_length);
    pending.erase(0, head.size() + content_length);
    return true;
  }

  std::string render(const TestReply& reply, bool head_request) {
    if (reply.raw) return *reply.raw;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "content-length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
    if (!head_request) out += reply.body;
    return out;
  }

  void serve(int fd, int number) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string pending;
    while (true) {
      RecordedRequest request;
      request.connection = number;
      if (!read_request(fd, pending, request)) {
        std::lock_guard lock(mutex_);
        if (!stopping_) ++closed_by_client_;
        break;
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      arrived_.notify_all();
      const TestReply reply = handler_(request);
      if (reply.delay.count() > 0 && !pause(reply.delay)) break;
      const std::string bytes = render(reply, request.method == "HEAD");
      bool sent = true;
      if (reply.trickle.count() > 0) {
        const size_t body_start = reply.raw ? 0 : bytes.size() - reply.body.size();
        sent = send_all(fd, std::string_view(bytes).substr(0, body_start));
        for (size_t i = body_start; sent && i < bytes.size(); ++i) {
          sent = pause(reply.trickle) && send_all(fd, std::string_view(bytes).substr(i, 1));
        }
      } else {
        sent = send_all(fd, bytes);
      }
      if (!sent || reply.close) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(mutex_);
    open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
    ::close(fd);
  }

  size_t count_locked(std::string_view target) const {
    return static_cast<size_t>(
        std::count_if(requests_.begin(), requests_.end(),
                      [&](const RecordedRequest& request) { return request.target == target; }));
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  mutable std::condition_variable arrived_;
  bool stopping_ = false;
  std::vector<int> open_fds_;
  std::vector<std::thread> connection_threads_;
  std::vector<RecordedRequest> requests_;
  std::atomic<int> connections_{0};
  std::atomic<int> closed_by_client_{0};
};

}  // namespace agent::testing
