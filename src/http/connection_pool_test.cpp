#include "http/connection_pool.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace agent::http {
namespace {

using namespace std::chrono_literals;

// A connected pair of sockets: the pool is given `near`; `far` sees end-of-file once the pool
// has shut `near` down.
struct SocketPair {
  SocketPair() { EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds)); }
  ~SocketPair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  ConnectionPool::Socket near() const { return fds[0]; }
  // Whether `far` reads end-of-file within `limit`.
  bool far_sees_end(std::chrono::milliseconds limit) const {
    pollfd wait{fds[1], POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(limit.count())) != 1) return false;
    char byte = 0;
    return ::recv(fds[1], &byte, 1, MSG_DONTWAIT) == 0;
  }
  int fds[2] = {-1, -1};
};

TEST(ConnectionPool, ShutsAnIdleConnectionDownOnItsOwnAndForgetsIt) {
  ConnectionPool pool(100ms);
  SocketPair pair;
  // Time for the closer to fall asleep with nothing to wait for: a connection opened then,
  // with no transfer after it, must still wake it.
  std::this_thread::sleep_for(100ms);
  pool.opened(pair.near());
  EXPECT_EQ(1u, pool.size());
  EXPECT_TRUE(pair.far_sees_end(20s));
  EXPECT_EQ(0u, pool.size());
}

TEST(ConnectionPool, LeavesEverySocketAloneWhileATransferRuns) {
  ConnectionPool pool(50ms);
  SocketPair pair;
  pool.opened(pair.near());
  pool.transfer_started();
  // Far past the limit: still open, since a transfer may be using it.
  EXPECT_FALSE(pair.far_sees_end(500ms));
  EXPECT_EQ(1u, pool.size());
  pool.transfer_ended(pair.near());
  EXPECT_TRUE(pair.far_sees_end(20s));
}

TEST(ConnectionPool, ForgetsAClosedConnectionAndStopsCleanly) {
  SocketPair pair;
  {
    ConnectionPool pool(1h);
    pool.opened(pair.near());
    pool.closed(pair.near());
    EXPECT_EQ(0u, pool.size());
    pool.opened(pair.near());
    pool.stop();
    pool.closed(pair.near());  // after stop(), as libcurl's clean-up does
    EXPECT_EQ(0u, pool.size());
  }
  // Never shut down by the pool.
  EXPECT_FALSE(pair.far_sees_end(0ms));
}

}  // namespace
}  // namespace agent::http
