// HTTPS against throw-away certificate authorities made with the openssl command for this run.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "http/http_client.h"
#include "http_test_server.h"
#include "scoped_env.h"
#include "support/temp_dir.h"
#include "tinyproxy.h"

namespace agent::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps the PEM bytes as they are. A file that cannot be opened reads as an empty
// string, so a missing certificate shows up later, in the handshake.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The assertion leaves only this function: the test is marked as failed, but the caller goes on to
// its next command. The command's output is discarded, so the failure message carries the command
// itself.
void run(const std::string& command) {
  ASSERT_EQ(0, std::system((command + " >/dev/null 2>&1").c_str())) << command;
}

// A root, an intermediate under it and three server certificates: one for 127.0.0.1 from the
// intermediate, one for another name from the intermediate, and a self-signed one.
class Certificates {
 public:
  // The order matters: the extension files and the root come first, then the intermediate signed
  // by the root, then the server certificates signed by the intermediate. Each command changes
  // into the directory itself, because each std::system() call starts a new shell.
  void make() {
    // -nodes leaves the keys without a passphrase, so neither openssl nor the servers stop to ask
    // for one.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    write("ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
    // The subject alternative names are what the client compares with the host in the URL, so the
    // loopback address has to be listed as an IP entry.
    write("leaf.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                      "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // Differs from the leaf in its name alone, so a handshake with it can fail only on the name
    // check, not on trust.
    write("other.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                       "subjectAltName=DNS:other.example\n");
    const std::string at = "cd " + dir.string() + " && openssl ";
    run(at + "req -x509" + key +
        " -keyout ca.key -out ca.pem -days 2 -subj /CN=Halvix-Test-Root"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
    run(at + "req" + key + " -keyout int.key -out int.csr -subj /CN=Halvix-Test-Intermediate");
    run(at + "x509 -req -in int.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2"
             " -extfile ca.ext -out int.pem");
    for (const std::string name : {"leaf", "other"}) {
      run(at + "req" + key + " -keyout " + name + ".key -out " + name + ".csr -subj /CN=" + name);
      run(at + "x509 -req -in " + name +
          ".csr -CA int.pem -CAkey int.key -set_serial 3 -days 2"
          " -extfile " +
          name + ".ext -out " + name + ".pem");
      // The server's own certificate must come first in a chain file, followed by its issuer. The
      // intermediate is included because clients here are given the root alone and could not link
      // the two otherwise.
      write(name + "-chain.pem", read_text(dir / (name + ".pem")) + read_text(dir / "int.pem"));
    }
    // Carries the right address, so the name check would pass and the missing trust is what gets
    // it refused.
    run(at + "req -x509" + key +
        " -keyout self.key -out self.pem -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1");
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  agent::testing::TempDir temp{"tls"};
  // Initialised from `temp`, so it must stay declared after it.
  const fs::path dir = temp.path();

 private:
  // The stream is a temporary: it is flushed and closed at the end of the statement, before an
  // openssl command reads the file.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
};

// An HTTPS server on 127.0.0.1 answering every GET with "secure" (or a redirect when told).
class TlsServer {
 public:
  // The callback sets up the TLS context while server_ is being constructed. When it returns false
  // the server is not valid, which valid() reports, so tests assert valid() before they connect. A
  // max_version of 0 leaves the protocol versions at the library's defaults.
  TlsServer(std::string chain, std::string key, int max_version = 0)
      : server_([=](SSL_CTX& context) {
          if (max_version != 0) {
            // Old protocol versions need the lowest security level in OpenSSL 3.
            SSL_CTX_set_security_level(&context, 0);
            SSL_CTX_set_cipher_list(&context, "DEFAULT@SECLEVEL=0");
            // The same version as minimum and maximum leaves the server exactly one protocol to
            // offer.
            SSL_CTX_set_min_proto_version(&context, max_version);
            SSL_CTX_set_max_proto_version(&context, max_version);
          }
          return SSL_CTX_use_certificate_chain_file(&context, chain.c_str()) == 1 &&
                 SSL_CTX_use_PrivateKey_file(&context, key.c_str(), SSL_FILETYPE_PEM) == 1;
        }) {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      // Overwritten by each GET: after a redirect within this server it holds the referer of the
      // landing request, not that of /jump.
      seen_referer_ = request.get_header_value("referer");
      if (!redirect_to_.empty() && request.path == "/jump") {
        response.status = 302;
        response.set_header("location", redirect_to_);
        return;
      }
      response.set_content("secure", "text/plain");
    });
    // Bound before the thread starts, so port_ and url() are usable as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() has to come first: listen_after_bind() returns only once the server is stopped, so
  // joining before that would wait forever.
  ~TlsServer() {
    server_.stop();
    thread_.join();
  }
  bool valid() const { return server_.is_valid() && port_ > 0; }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  // To be called between requests: the handler reads the target on a server thread, without a
  // lock.
  void redirect_to(std::string url) { redirect_to_ = std::move(url); }
  std::string seen_referer() const { return seen_referer_; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::string redirect_to_;
  std::string seen_referer_;
};

// Making the certificates takes eight openssl runs, so they are made once and shared by the whole
// suite. The tests only read them; each test starts its own servers and clients.
class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_ = new Certificates;
    certificates_->make();
  }
  static void TearDownTestSuite() { delete certificates_; }

  // A client that trusts only the test root (or the built-in roots when `test_root` is false).
  static HttpClient client(bool test_root = true) {
    agent::testing::ScopedEnv env;
    // A proxy set on the machine that runs the tests would otherwise come between the client and
    // the loopback servers.
    env.clear_proxies();
    ClientOptions options;
    options.timeout = 5s;
    if (test_root) options.ca_bundle_pem = read_text(certificates_->path("ca.pem"));
    Result<HttpClient> made = HttpClient::create(options);
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // a client.
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
  }
  // Success becomes text as well, so a test can compare either outcome with one string: "no error,
  // status 200" or the whole error chain.
  static std::string get_error(HttpClient& client, const std::string& url) {
    Request request;
    request.url = url;
    Result<Response> response = client.send(request);
    if (response.ok()) return "no error, status " + std::to_string(response->status);
    return response.error().chain();
  }
  static std::string path(const std::string& name) { return certificates_->path(name); }

  static Certificates* certificates_;
};
Certificates* Tls::certificates_ = nullptr;

TEST_F(Tls, ChainToTheTrustedRootSucceeds) {
  // The client holds only the root; the server sends its certificate and the intermediate, which
  // complete the chain.
  TlsServer server(path("leaf-chain.pem"), path("leaf.key"));
  ASSERT_TRUE(server.valid());
  HttpClient https = client();
  Request request;
  request.url = server.url("/hello");
  Result<Response> response = https.send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ(200, response->status);
  EXPECT_EQ("secure", response->body);
}

// The roots are read once per client; every new connection of that client is still checked
// against them, whichever comes first, and a refused one leaves the next unharmed.
TEST_F(Tls, EveryNewConnectionOfAClientIsCheckedAgainstItsRoots) {
  // Each server has its own port, so turning to one not yet used always takes a new connection and
  // a new handshake.
  TlsServer first(path("leaf-chain.pem"), path("leaf.key"));
  TlsServer self_signed(path("self.pem"), path("self.key"));
  TlsServer second(path("leaf-chain.pem"), path("leaf.key"));
  ASSERT_TRUE(first.valid() && self_signed.valid() && second.valid());
  const std::string refused = "error sending request for url (" + self_signed.url("/") +
                              "): SSL peer certificate or SSH remote key was not OK: SSL "
                              "certificate problem: self-signed certificate";
  for (const bool refused_first : {false, true}) {
    SCOPED_TRACE(refused_first ? "refused first" : "trusted first");
    // A new client for each order, because the roots are parsed at a client's first TLS
    // connection. In one order that connection succeeds; in the other it is refused, and the
    // parsed roots must still serve the next one.
    HttpClient https = client();
    if (refused_first) {
      EXPECT_EQ(refused, get_error(https, self_signed.url("/")));
    }
    EXPECT_EQ("no error, status 200", get_error(https, first.url("/")));
    EXPECT_EQ("no error, status 200", get_error(https, second.url("/")));
    // A trusted connection made earlier must not soften the check of a later server.
    EXPECT_EQ(refused, get_error(https, self_signed.url("/")));
    EXPECT_EQ("no error, status 200", get_error(https, second.url("/")));
  }
}

// Roots that cannot be read do not fail the client's creation, nor any plain-http request, but
// every handshake: nothing is trusted instead of them.
TEST_F(Tls, RootsWithoutACertificateFailEveryHandshake) {
  TlsServer server(path("leaf-chain.pem"), path("leaf.key"));
  ASSERT_TRUE(server.valid());
  // With OpenSSL these bundles end in the same error: add_to() returns CURLE_SSL_CACERT_BADFILE
  // both when parsing fails and when parsing yields nothing to add.
  for (const std::string roots : {"", "not a certificate\n", "-----BEGIN CERTIFICATE-----\n"}) {
    SCOPED_TRACE(roots);
    agent::testing::ScopedEnv env;
    env.clear_proxies();
    ClientOptions options;
    options.timeout = 5s;
    options.ca_bundle_pem = roots;
    Result<HttpClient> https = HttpClient::create(options);
    ASSERT_TRUE(https.ok()) << https.error().chain();
    // The second attempt shows that a failed first one leaves nothing behind that would let a
    // later handshake through.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ("error sending request for url (" + server.url("/") +
                    "): Problem with the SSL CA "
                    "cert (path? access rights?): error signaled by ssl ctx callback",
                get_error(https.value(), server.url("/")));
    }
  }
}

TEST_F(Tls, SelfSignedServerFails) {
  // The certificate names the right address, so the refusal comes from trust alone.
  TlsServer server(path("self.pem"), path("self.key"));
  ASSERT_TRUE(server.valid());
  HttpClient https = client();
  EXPECT_EQ("error sending request for url (" + server.url("/") +
                "): SSL peer certificate or SSH remote key was not OK: SSL certificate problem: "
                "self-signed certificate",
            get_error(https, server.url("/")));
}

TEST_F(Tls, CertificateForAnotherNameFails) {
  // The chain leads to the trusted root, so the refusal comes from the name alone.
  TlsServer server(path("other-chain.pem"), path("other.key"));
  ASSERT_TRUE(server.valid());
  HttpClient https = client();
  EXPECT_EQ("error sending request for url (" + server.url("/") +
                "): SSL peer certificate or SSH remote key was not OK: SSL: no alternative "
                "certificate subject name matches target host name '127.0.0.1'",
            get_error(https, server.url("/")));
}

TEST_F(Tls, Tls11OnlyServerFails) {
  // Certificate and name are those of the succeeding case; only the protocol version differs.
  TlsServer server(path("leaf-chain.pem"), path("leaf.key"), TLS1_1_VERSION);
  ASSERT_TRUE(server.valid());
  // The server does speak TLS 1.1 to a client that allows it.
  run("openssl s_client -connect 127.0.0.1:" + std::to_string(server.port()) +
      " -tls1_1 -cipher DEFAULT@SECLEVEL=0 -CAfile " + path("ca.pem") +
      " -verify_return_error </dev/null");
  HttpClient https = client();
  const std::string error = get_error(https, server.url("/"));
  // The end of the message is OpenSSL's own wording, so only the fixed beginning is compared
  // exactly, and the rest is searched for the reason.
  EXPECT_TRUE(error.starts_with("error sending request for url (" + server.url("/") +
                                "): SSL connect error: "))
      << error;
  EXPECT_NE(std::string::npos, error.find("protocol version")) << error;
}

TEST_F(Tls, BuiltInRootsDoNotTrustTheTestRootWhateverTheEnvironmentSays) {
  TlsServer server(path("leaf-chain.pem"), path("leaf.key"));
  ASSERT_TRUE(server.valid());
  agent::testing::ScopedEnv env;
  // Variables that curl's command-line tool or OpenSSL's default lookup takes trusted certificates
  // from. They point at the test root's files, so a client that heeded them could accept this
  // server.
  env.set("CURL_CA_BUNDLE", path("ca.pem"));
  env.set("SSL_CERT_FILE", path("ca.pem"));
  env.set("SSL_CERT_DIR", certificates_->dir.string());
  HttpClient https = client(/*test_root=*/false);
  // The server's chain stops at the intermediate, whose issuer, the test root, is not among the
  // built-in roots.
  EXPECT_EQ("error sending request for url (" + server.url("/") +
                "): SSL peer certificate or SSH remote key was not OK: SSL certificate problem: "
                "unable to get local issuer certificate",
            get_error(https, server.url("/")));
}

TEST_F(Tls, RefererIsKeptBetweenHttpsUrlsButNotSentToHttp) {
  agent::testing::TestServer plain(
      [](const agent::testing::RecordedRequest&) { return agent::testing::reply(200, "plain"); });
  TlsServer server(path("leaf-chain.pem"), path("leaf.key"));
  ASSERT_TRUE(server.valid());
  HttpClient https = client();

  // First leg, https to https: the landing request may carry the full URL of the page that
  // redirected it.
  server.redirect_to(server.url("/landing"));
  Request request;
  request.url = server.url("/jump");
  Result<Response> response = https.send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ(server.url("/landing"), response->url);
  EXPECT_EQ(server.url("/jump"), server.seen_referer());

  // Second leg, https to http: a referer here would show the https URL to anyone on the
  // unencrypted connection. The same request is sent again, and only the redirect's target has
  // changed.
  server.redirect_to(plain.url("/down"));
  response = https.send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ("plain", response->body);
  // Exactly one request must have arrived, so the one looked at next is the one that followed the
  // redirect.
  ASSERT_EQ(1u, plain.requests().size());
  EXPECT_EQ(std::nullopt, plain.requests()[0].header("referer"));
}

TEST_F(Tls, HttpsGoesThroughTheProxyInATunnel) {
  agent::testing::Tinyproxy proxy;
  ASSERT_TRUE(proxy.running());
  TlsServer server(path("leaf-chain.pem"), path("leaf.key"));
  ASSERT_TRUE(server.valid());
  agent::testing::ScopedEnv env;
  env.clear_proxies();
  // Set after the clearing, which would remove it, and before the client is created. client()
  // cannot be used here, since it clears the proxies itself.
  env.set("HTTPS_PROXY", proxy.url());
  ClientOptions options;
  options.timeout = 5s;
  options.ca_bundle_pem = read_text(path("ca.pem"));
  Result<HttpClient> https = HttpClient::create(options);
  ASSERT_TRUE(https.ok());
  Request request;
  request.url = server.url("/tunnel");
  request.headers = {{"authorization", "Bearer for-the-server-only"}};
  Result<Response> response = https->send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ("secure", response->body);
  const std::string log = proxy.log();
  // The server would answer "secure" over a direct connection too; the CONNECT entry with the
  // server's port proves that the request took the proxy.
  EXPECT_NE(std::string::npos, log.find("CONNECT 127.0.0.1:" + std::to_string(server.port())))
      << log;
}

// An https proxy is checked as a server is: a chain to the client's roots and its name. The
// proxy here answers a plain request itself, as a proxy with a cache would.
TEST_F(Tls, HttpsProxyIsVerifiedAgainstTheClientsRoots) {
  // A plain TlsServer can play the proxy because its handler matches any path, including the
  // absolute URL that a proxy is sent.
  TlsServer proxy(path("leaf-chain.pem"), path("leaf.key"));
  ASSERT_TRUE(proxy.valid());
  TlsServer other_name(path("other-chain.pem"), path("other.key"));
  ASSERT_TRUE(other_name.valid());
  struct Case {
    std::string proxy;
    bool test_root;
    std::string want;  // "" for success
  };
  // The host lies in a range reserved for documentation, so an answer can only be the proxy's. The
  // URL is plain http, which needs no tunnel: the one handshake that can fail is the proxy's own.
  const std::string url = "http://203.0.113.9/via-proxy";
  // The first two rows use the same proxy and differ only in the client's roots; the third keeps
  // the test root and changes the name in the proxy's certificate.
  const Case cases[] = {
      {proxy.url(""), true, ""},
      {proxy.url(""), false,
       "error sending request for url (" + url +
           "): SSL peer certificate or SSH remote key was "
           "not OK: SSL certificate problem: unable to get local issuer certificate"},
      {other_name.url(""), true,
       "error sending request for url (" + url +
           "): SSL peer certificate or SSH remote key was "
           "not OK: SSL: no alternative certificate subject name matches target host name "
           "'127.0.0.1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy + (c.test_root ? " with the test root" : " with the built-in roots"));
    agent::testing::ScopedEnv env;
    env.clear_proxies();
    // HTTP_PROXY, since the variable is chosen by the scheme of the requested URL, not by that of
    // the proxy.
    env.set("HTTP_PROXY", c.proxy);
    ClientOptions options;
    options.timeout = 5s;
    if (c.test_root) options.ca_bundle_pem = read_text(path("ca.pem"));
    Result<HttpClient> made = HttpClient::create(options);
    ASSERT_TRUE(made.ok()) << made.error().chain();
    // Sent twice with one client: a refused proxy must be refused again, and an accepted one must
    // go on working.
    for (int i = 0; i < 2; ++i) {
      const std::string got = get_error(made.value(), url);
      EXPECT_EQ(c.want.empty() ? "no error, status 200" : c.want, got);
    }
  }
}

}  // namespace
}  // namespace agent::http
