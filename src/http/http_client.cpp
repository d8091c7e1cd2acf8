// PLACEHOLDER: replaced by the HTTP client.
#include "http/http_client.h"
namespace agent::http {
struct HttpClient::Impl {};
HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;
Result<HttpClient> HttpClient::create(const ClientOptions&) { return HttpClient(std::make_unique<Impl>()); }
Result<Response> HttpClient::send(const Request&) { return Error("not built yet"); }
std::string_view reason_phrase(int) { return ""; }
std::string status_error(int, std::string_view) { return ""; }
Result<HttpClient> build_http_client() { return HttpClient::create(); }
}
