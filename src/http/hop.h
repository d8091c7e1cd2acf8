#pragma once

// One request on its way to a server, hop by hop: what the client sends each time, what the
// redirect policy turns into the next one, and what the header lines of libcurl are built from.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/url.h"

namespace agent::http {

// What the next hop sends.
struct Hop {
  Method method = Method::kGet;
  Url url;
  std::vector<Header> headers;               // names in lower case
  std::string_view body;                     // the caller's body, never copied
  std::optional<std::string> authorization;  // the Basic `authorization` value, if any
  BodySource* body_source = nullptr;         // the caller's streamed body, instead of `body`
};

// "Basic " and the base64 of "user:password": a hop's own credentials, or a proxy's.
std::string basic_authorization(std::string_view user, std::string_view password);

}  // namespace agent::http
