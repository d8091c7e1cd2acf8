/*
 * Picks a port, writes the configuration that names it, spawns the proxy and polls until it takes
 * a connection or five seconds pass. A proxy that does not start raises no error here, so a test
 * checks running() before relying on url() or log().
 */
#pragma once

// A real forward proxy on loopback for tests: Debian's tinyproxy, started in the foreground
// with its own configuration in a temporary directory and stopped by its pid.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace agent::testing {

class Tinyproxy {
 public:
  Tinyproxy() {
    port_ = free_port();
    // The unnamed stream dies at the end of this statement, so the file is flushed and closed
    // before the proxy is spawned to read it.
    std::ofstream(dir_ / "tinyproxy.conf")
        << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
        << "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" << (dir_ / "log").string() << "\"\n";
    const std::string config = (dir_ / "tinyproxy.conf").string();
    char* argv[] = {const_cast<char*>("tinyproxy"), const_cast<char*>("-d"),
                    const_cast<char*>("-c"), const_cast<char*>(config.c_str()), nullptr};
    // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling or
    // reaping anything.
    if (::posix_spawnp(&pid_, "tinyproxy", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    // Ready once it accepts connections.
    if (pid_ > 0) wait_until([this] { return accepts(); }, std::chrono::seconds(5));
  }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;
  ~Tinyproxy() {
    // kill() with -1 would signal every process it may reach. Members are destroyed after this
    // body, so the proxy has exited before its folder is removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  bool running() const { return pid_ > 0 && accepts(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Reads the file afresh on each call, so tests can poll it; a missing file gives an empty
  // string.
  std::string log() const {
    std::ifstream in(dir_ / "log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // Binding to port 0 makes the kernel choose a port, which getsockname() reads back.
  static int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }
  // Each probe is a real connection that closes without sending a request.
  bool accepts() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  TempDir temp_{"proxy"};
  // Initialised from temp_, so it must stay declared after it.
  const std::filesystem::path dir_ = temp_.path();
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace agent::testing
