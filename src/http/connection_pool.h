#pragma once

// The client's kept-alive connections and when each last carried a request. libcurl only looks
// at a pooled connection's age when it next makes a request, so a thread of the pool's own ends
// connections that have been idle too long on time (it shuts the socket down; libcurl then
// finds it dead and closes it itself). It never touches a socket while a transfer runs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace agent::http {

class ConnectionPool {
 public:
  using Socket = std::intptr_t;
  using Clock = std::chrono::steady_clock;

  // Starts the idle closer; `idle_limit` is how long a connection may carry no request.
  explicit ConnectionPool(std::chrono::milliseconds idle_limit);
  // Stops the idle closer (stop()). The sockets still open are libcurl's to close.
  ~ConnectionPool();
  // Stops the idle closer: from now on no socket is shut down by the pool. The pool still
  // takes opened() and closed().
  void stop();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection was opened (it counts as just used) or closed.
  void opened(Socket socket);
  void closed(Socket socket);
  // A transfer starts, or ends on `active` (the connection it used, if any: that one was just
  // used). Between the two the closer leaves every socket alone.
  void transfer_started();
  void transfer_ended(std::optional<Socket> active);

  // How many connections are open, as the pool knows them.
  size_t size() const;

 private:
  void close_idle_connections();

  const std::chrono::milliseconds idle_limit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<Socket, Clock::time_point> last_used_;
  bool transferring_ = false;
  bool stopping_ = false;
  // When the closer wakes next by itself (max while it waits to be told). A transfer wakes it
  // only to move that earlier: two wake-ups per request would cost more than the request's own
  // work on a fast network.
  Clock::time_point closer_wakes_at_ = Clock::time_point::max();
  std::thread closer_;
};

}  // namespace agent::http
