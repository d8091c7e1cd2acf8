// Name resolution counts against the request's time limit. The resolver here never answers: a
// UDP socket on a loopback address of a private network namespace, named by a resolv.conf that
// a private mount namespace puts in place (and that tells the system resolver to wait 30 s, 5
// times over). The test runs itself again inside those namespaces.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "http/http_client.h"
#include "scoped_env.h"
#include "support/temp_dir.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInside = "HALVIX_TEST_IN_PRIVATE_NETWORK";

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A new network namespace starts with its loopback interface down.
bool bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

TEST(NameResolution, ResolverThatNeverAnswersIsAbandonedAtTheRequestLimit) {
  if (std::getenv(kInside) == nullptr) {
    testing::TempDir dir;
    const std::string resolv =
        dir.write("resolv.conf", "nameserver 127.0.0.53\noptions timeout:30 attempts:5\n");
    const std::string unshare = ::geteuid() == 0 ? "unshare --net --mount --propagation private"
                                                 : "unshare --user --map-root-user --net --mount "
                                                   "--propagation private";
    const std::string command =
        unshare + " sh -c 'mount --bind " + resolv + " /etc/resolv.conf && exec env " + kInside +
        "=1 " + self_path() +
        " --gtest_filter=NameResolution.ResolverThatNeverAnswersIsAbandonedAtTheRequestLimit'";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    return;
  }

  ASSERT_TRUE(bring_loopback_up());
  // The resolver: takes every query, answers none.
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  ASSERT_EQ(1, ::inet_pton(AF_INET, "127.0.0.53", &address.sin_addr));
  ASSERT_EQ(0, ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address));

  testing::ScopedEnv env;
  env.clear_proxies();
  http::ClientOptions options;
  options.timeout = 1s;
  Result<http::HttpClient> client = http::HttpClient::create(options);
  ASSERT_TRUE(client.ok());
  http::Request request;
  request.url = "http://api.halvix.test/v1/agents/heartbeat";
  const auto start = std::chrono::steady_clock::now();
  Result<http::Response> response = client->send(request);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().chain().starts_with(
      "error sending request for url (http://api.halvix.test/v1/agents/heartbeat): operation "
      "timed out: Resolving timed out after "))
      << response.error().chain();
  // The system resolver alone would wait 150 s; the limit is 1 s. The margin is for a loaded
  // machine, not a measurement.
  EXPECT_LT(took, 20s);
  ::close(silent);
}

}  // namespace
}  // namespace agent
