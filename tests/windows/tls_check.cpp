// A Windows test executable, never shipped: the agent's own HTTP client (the same sources the
// product is built from) trusting only the roots in a PEM file, so the Wine test can complete a
// TLS handshake with a throw-away authority. Usage: halvix-tls-check ROOTS.pem URL
// Prints "status N" and the body, or "error: " and the error chain, each ending in a line
// feed (and no carriage return, as the agent writes); exit status 0 or 1.

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "http/http_client.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc != 3) {
    std::fprintf(stderr, "usage: halvix-tls-check ROOTS.pem URL\n");
    return 2;
  }
  agent::Result<std::string> roots = agent::platform::read_file(argv[1], size_t{1} << 20);
  if (!roots.ok()) {
    std::printf("error: %s\n", roots.error().chain().c_str());
    return 1;
  }
  agent::http::ClientOptions options;
  options.timeout = std::chrono::seconds(10);
  options.ca_bundle_pem = std::move(roots.value());
  agent::Result<agent::http::HttpClient> client = agent::http::HttpClient::create(options);
  if (!client.ok()) {
    std::printf("error: %s\n", client.error().chain().c_str());
    return 1;
  }
  agent::http::Request request;
  request.url = argv[2];
  agent::Result<agent::http::Response> response = client->send(request);
  if (!response.ok()) {
    std::printf("error: %s\n", response.error().chain().c_str());
    return 1;
  }
  std::printf("status %d\n%s\n", response->status, response->body.c_str());
  return 0;
}
