// The built agent against an HTTPS API whose certificate comes from a throw-away authority:
// nothing in the environment (the CA variables OpenSSL and curl read, a .curlrc, proxies) makes
// the agent trust it, a proxy is used exactly as the proxy variables say, and credentials never
// follow a redirect to another host.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <functional>

#include "http/http_client.h"
#include "http_test_server.h"
#include "scoped_env.h"
#include "support/process.h"
#include "tinyproxy.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::isolated_agent_options;
using testing::lines_of;
using testing::has_line;
using testing::Process;
using testing::ProcessOptions;
using testing::read_text;
using testing::RecordedRequest;
using testing::reply;
using testing::TempDir;
using testing::TestServer;
using testing::wait_until;
using testing::write_text;

int shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// A root and a server certificate for 127.0.0.1 under it, the root also in a hashed folder
// (as SSL_CERT_DIR wants it), and a home folder whose .curlrc trusts the root and turns the
// check off altogether.
struct Authority {
  TempDir temp{"ca"};
  const fs::path dir = temp.path();
  void make() {
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    write_text(dir / "leaf.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                 "subjectAltName=IP:127.0.0.1\n");
    const std::string at = "cd " + dir.string() + " && openssl ";
    ASSERT_EQ(0, shell(at + "req -x509" + key +
                       " -keyout ca.key -out ca.pem -days 2"
                       " -subj /CN=Halvix-Throwaway-Root -addext basicConstraints=critical,CA:TRUE"
                       " -addext keyUsage=critical,keyCertSign"));
    ASSERT_EQ(0, shell(at + "req" + key + " -keyout leaf.key -out leaf.csr -subj /CN=127.0.0.1"));
    ASSERT_EQ(0, shell(at + "x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 7"
                            " -days 2 -extfile leaf.ext -out leaf.pem"));
    fs::create_directories(dir / "certs");
    fs::copy_file(dir / "ca.pem", dir / "certs" / "ca.pem");
    ASSERT_EQ(0, shell("openssl rehash " + (dir / "certs").string()));
    write_text(dir / "home" / ".curlrc",
               "insecure\ncacert = " + path("ca.pem") + "\ncapath = " + path("certs") + "\n");
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// An HTTPS server on 127.0.0.1 with the authority's certificate. It counts the requests that got
// through the handshake; GET /api/vcenter/vm is redirected when told.
class HttpsServer {
 public:
  explicit HttpsServer(const Authority& ca)
      : server_(ca.path("leaf.pem").c_str(), ca.path("leaf.key").c_str()) {
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
      ++requests_;
      if (!redirect_to_.empty() && request.path == "/api/vcenter/vm") {
        response.status = 302;
        response.set_header("location", redirect_to_);
        return;
      }
      response.set_content("{}", "application/json");
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HttpsServer() {
    server_.stop();
    thread_.join();
  }
  bool valid() const { return server_.is_valid() && port_ > 0; }
  std::string url(const std::string& path = "") const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  int requests() const { return requests_.load(); }
  void redirect_to(std::string url) { redirect_to_ = std::move(url); }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
  std::string redirect_to_;
};

class TlsEnvironment : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new Authority;
    ca_->make();
  }
  static void TearDownTestSuite() { delete ca_; }

  std::string config(const std::string& endpoint, const std::string& collectors = "") const {
    return "[agent]\nname = \"tls\"\ntenant_id = \"0F8FAD5B-D9CB-469F-A165-70867728950E\"\n"
           "[api]\nendpoint = \"" +
           endpoint +
           "\"\n[schedule]\nheartbeat_interval_seconds = 1\n"
           "collection_interval_seconds = 1\n" +
           collectors;
  }

  // Every variable that could point OpenSSL or a curl configuration at the throw-away root.
  std::vector<std::string> trusting_environment() const {
    return {"NO_COLOR=1",
            "CURL_CA_BUNDLE=" + ca_->path("ca.pem"),
            "SSL_CERT_FILE=" + ca_->path("ca.pem"),
            "SSL_CERT_DIR=" + ca_->path("certs"),
            "CURL_HOME=" + ca_->path("home"),
            "HOME=" + ca_->path("home")};
  }

  // Runs the agent with `config` and `env` until every line of `want` is logged; returns them all.
  std::vector<std::string> run_until(const std::string& config, std::vector<std::string> env,
                                     const std::vector<std::string>& want) {
    write_text(root_.path() / "work" / "agent.conf", config);
    ProcessOptions options = isolated_agent_options(root_.path());
    options.extra_env = std::move(env);  // a proxy variable set here is kept
    Process agent(options);
    const auto seen_all = [&] {
      const std::vector<std::string> lines = lines_of(read_text(options.stdout_path));
      return std::all_of(want.begin(), want.end(),
                         [&](const std::string& line) { return has_line(lines, line); });
    };
    wait_until(seen_all, 15s);
    agent.signal(SIGTERM);
    agent.wait();
    const std::vector<std::string> lines = lines_of(read_text(options.stdout_path));
    for (const std::string& line : want) {
      EXPECT_TRUE(has_line(lines, line)) << line << "\nnot in:\n" << read_text(options.stdout_path);
    }
    EXPECT_EQ("", read_text(options.stderr_path));
    return lines;
  }

  static std::string verification_failed(const HttpsServer& server) {
    const std::string url = server.url("/v1/agents/heartbeat");
    return "ERROR halvix_agent: Heartbeat failed: Failed to send heartbeat to " + url +
           ": error sending request for url (" + url +
           "): SSL peer certificate or SSH remote "
           "key was not OK: SSL certificate problem: unable to get local issuer certificate";
  }

  static Authority* ca_;
  TempDir root_;
};
Authority* TlsEnvironment::ca_ = nullptr;

TEST_F(TlsEnvironment, TheEnvironmentArmsCurlButTheAgentStillRefusesTheThrowawayRoot) {
  HttpsServer server(*ca_);
  ASSERT_TRUE(server.valid());
  // The environment does work on what reads it: the curl command trusts the server through the
  // .curlrc alone, and OpenSSL through the hashed folder.
  EXPECT_EQ(0, shell("env -u CURL_CA_BUNDLE -u SSL_CERT_FILE -u SSL_CERT_DIR HOME=" +
                     ca_->path("home") + " CURL_HOME=" + ca_->path("home") +
                     " curl --noproxy '*' -sSf -d '{}' " + server.url("/v1/agents/heartbeat")));
  EXPECT_EQ(0, shell("openssl verify -CApath " + ca_->path("certs") + " " + ca_->path("leaf.pem")));
  const int before = server.requests();
  EXPECT_EQ(1, before);

  run_until(config(server.url()), trusting_environment(), {verification_failed(server)});
  // Nothing was sent over the unverified connection.
  EXPECT_EQ(before, server.requests());
}

// Only the proxy variables and NO_COLOR may change what the agent does: OpenSSL's configuration
// file (here one that leaves TLS 1.3 only a cipher suite the server lacks, so the handshake
// would fail before the certificate is looked at) and libcurl's key log file are ignored.
TEST_F(TlsEnvironment, OpensslConfigurationAndKeyLogFileAreIgnored) {
  HttpsServer server(*ca_);
  ASSERT_TRUE(server.valid());
  const fs::path keys = root_.path() / "keys.log";
  const fs::path conf = root_.path() / "openssl.cnf";
  write_text(conf, "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
                   "[tls]\nCiphersuites = TLS_AES_128_CCM_8_SHA256\n");
  std::vector<std::string> env = trusting_environment();
  env.push_back("SSLKEYLOGFILE=" + keys.string());
  env.push_back("OPENSSL_CONF=" + conf.string());
  run_until(config(server.url()), env, {verification_failed(server)});
  EXPECT_FALSE(fs::exists(keys));
}

TEST_F(TlsEnvironment, NoProxyListingTheHostGoesDirect) {
  testing::Tinyproxy proxy;
  ASSERT_TRUE(proxy.running());
  HttpsServer server(*ca_);
  ASSERT_TRUE(server.valid());
  std::vector<std::string> env = trusting_environment();
  env.push_back("HTTPS_PROXY=" + proxy.url());
  env.push_back("NO_PROXY=localhost,127.0.0.1");
  run_until(config(server.url()), env, {verification_failed(server)});
  // The proxy's own start-up probe shows as a connection without a request; nothing more.
  EXPECT_EQ(std::string::npos, proxy.log().find("Request (file descriptor")) << proxy.log();
  EXPECT_EQ(std::string::npos, proxy.log().find(std::to_string(server.port()))) << proxy.log();
}

TEST_F(TlsEnvironment, HttpsGoesThroughTheProxyTunnelAndIsStillVerified) {
  testing::Tinyproxy proxy;
  ASSERT_TRUE(proxy.running());
  HttpsServer server(*ca_);
  ASSERT_TRUE(server.valid());
  std::vector<std::string> env = trusting_environment();
  env.push_back("HTTPS_PROXY=" + proxy.url());
  run_until(config(server.url()), env, {verification_failed(server)});
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(server.port());
  wait_until([&] { return proxy.log().find(connect) != std::string::npos; }, 2s);
  EXPECT_NE(std::string::npos, proxy.log().find(connect)) << proxy.log();
  EXPECT_EQ(0, server.requests());
}

// Credentials are for the host they were given for: a source that redirects to another port
// keeps working, but the other server sees none of them.
TEST_F(TlsEnvironment, RedirectsToAnotherHostCarryNoCredentials) {
  TestServer other([](const RecordedRequest& request) {
    if (request.target == "/api2/json/nodes") return reply(200, R"({"data":[]})");
    if (request.target.starts_with("/api/v1/hardware"))
      return reply(200, R"({"total":0,"rows":[]})");
    return reply(200, "[]");
  });
  const std::string away = other.url("");
  TestServer source([&](const RecordedRequest& request) {
    const std::string& target = request.target;
    if (target == "/api2/json/nodes" || target == "/api/vcenter/vm" ||
        target.starts_with("/api/v1/hardware")) {
      return reply(302, "", {{"location", away + target}});
    }
    if (target == "/api/session") return reply(201, "\"S3ssionId-77aa\"");
    if (target == "/v1/ingest") return reply(200, "{}");
    return reply(200, target == "/api/vcenter/host" ? "[]" : "");
  });
  const std::string base = source.url("");
  const std::string collectors = "[collectors.snipeit]\nurl = \"" + base +
                                 "\"\napi_token = \"SnipeTok-1\"\n"
                                 "[collectors.proxmox]\nurl = \"" +
                                 base +
                                 "\"\ntoken_id = \"a@pve!t\"\n"
                                 "token_secret = \"PveSecret-1\"\n[collectors.vmware]\nurl = \"" +
                                 base + "\"\nusername = \"u\"\npassword = \"VcPass-1\"\n";
  run_until(config(base, collectors), {"NO_COLOR=1"},
            {" INFO halvix_agent: Collected 0 records from SnipeIT",
             " INFO halvix_agent: Collected 0 records from Proxmox",
             " INFO halvix_agent: Collected 0 records from VMware"});

  std::vector<std::string> reached;
  for (const RecordedRequest& request : other.requests()) {
    SCOPED_TRACE(request.raw);
    reached.push_back(request.target);
    for (const char* name : {"authorization", "cookie", "vmware-api-session-id"}) {
      EXPECT_EQ(std::nullopt, request.header(name)) << name;
    }
    EXPECT_EQ(base + request.target, request.header("referer"));
  }
  std::sort(reached.begin(), reached.end());
  reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
  EXPECT_EQ((std::vector<std::string>{"/api/v1/hardware?limit=500&offset=0&sort=id&order=asc",
                                      "/api/vcenter/vm", "/api2/json/nodes"}),
            reached);
  // The source itself did get them.
  for (const RecordedRequest& request : source.requests()) {
    if (request.target == "/api/vcenter/vm") {
      EXPECT_EQ("S3ssionId-77aa", request.header("vmware-api-session-id"));
    }
  }
}

// The same from an HTTPS vCenter to a plain one, through the client the agent is made of: the
// agent binary itself never trusts a test root, so this is as far as a test can take it.
TEST_F(TlsEnvironment, HttpsRedirectToPlainHttpCarriesNoCredentialsAndNoReferer) {
  TestServer plain([](const RecordedRequest&) { return reply(200, "[]"); });
  HttpsServer server(*ca_);
  ASSERT_TRUE(server.valid());
  server.redirect_to(plain.url("/api/vcenter/vm"));
  testing::ScopedEnv env;
  env.clear_proxies();
  http::ClientOptions options;
  options.timeout = 5s;
  options.ca_bundle_pem = read_text(ca_->path("ca.pem"));
  Result<http::HttpClient> client = http::HttpClient::create(options);
  ASSERT_TRUE(client.ok());
  http::Request request;
  request.url = server.url("/api/vcenter/vm");
  request.headers = {{"accept", "application/json"},
                     {"vmware-api-session-id", "S3ssionId-77aa"},
                     {"authorization", "Bearer t"},
                     {"cookie", "c=1"}};
  Result<http::Response> response = client->send(request);
  ASSERT_TRUE(response.ok()) << response.error().chain();
  EXPECT_EQ("[]", response->body);
  ASSERT_EQ(1u, plain.requests().size());
  const std::string host = "127.0.0.1:" + std::to_string(plain.port());
  EXPECT_EQ("GET /api/vcenter/vm HTTP/1.1\r\nhost: " + host +
                "\r\naccept: application/json\r\n\r\n",
            plain.requests()[0].raw);
}

}  // namespace
}  // namespace agent
