#include "http/connection_pool.h"

#include <algorithm>

#include "platform/platform.h"

namespace agent::http {

ConnectionPool::ConnectionPool(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {
  closer_ = std::thread([this] {
    // A thread's exception would end the process. Should waiting ever fail, libcurl's own age
    // check still closes a connection that has been idle too long, when it is next looked at.
    try {
      close_idle_connections();
    } catch (...) {
    }
  });
}

ConnectionPool::~ConnectionPool() { stop(); }

void ConnectionPool::stop() {
  if (!closer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  closer_.join();
}

// A new connection comes due before anything the closer may be waiting for (it may be waiting
// for nothing at all), so it is told; connections are opened rarely, unlike requests.
void ConnectionPool::opened(Socket socket) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    last_used_[socket] = now;
    wake = now + idle_limit_ < closer_wakes_at_;
  }
  if (wake) wake_.notify_all();
}

void ConnectionPool::closed(Socket socket) {
  std::lock_guard lock(mutex_);
  last_used_.erase(socket);
}

// A transfer's start needs no wake-up: the closer looks at `transferring_` whenever it wakes.
void ConnectionPool::transfer_started() {
  std::lock_guard lock(mutex_);
  transferring_ = true;
}

void ConnectionPool::transfer_ended(std::optional<Socket> active) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    transferring_ = false;
    if (active) {
      if (auto found = last_used_.find(*active); found != last_used_.end()) {
        found->second = Clock::now();
      }
    }
    for (const auto& [socket, used] : last_used_) {
      wake = wake || used + idle_limit_ < closer_wakes_at_;
    }
  }
  if (wake) wake_.notify_all();
}

size_t ConnectionPool::size() const {
  std::lock_guard lock(mutex_);
  return last_used_.size();
}

// Runs on its own thread for the pool's life, asleep until the next connection comes due.
void ConnectionPool::close_idle_connections() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto due = Clock::time_point::max();
    if (!transferring_) {
      for (const auto& [socket, used] : last_used_) due = std::min(due, used + idle_limit_);
    }
    closer_wakes_at_ = due;
    if (due == Clock::time_point::max()) {
      wake_.wait(lock);
      continue;
    }
    wake_.wait_until(lock, due);
    closer_wakes_at_ = Clock::time_point::max();
    if (stopping_ || transferring_) continue;
    const auto now = Clock::now();
    for (auto it = last_used_.begin(); it != last_used_.end();) {
      if (now - it->second < idle_limit_) {
        ++it;
        continue;
      }
      platform::shutdown_socket(it->first);
      it = last_used_.erase(it);
    }
  }
}

}  // namespace agent::http
