#include "http/post.h"

#include <cassert>

namespace agent::http {
namespace {

Result<Response> post(HttpClient& client, Request request, const SendContexts& contexts,
                      BodyPolicy answer_body) {
  // A refusal is reported by its status alone, and refused: a policy that hands refusals back
  // would report a post that was not taken in as one that was.
  assert(answer_body.fails_refusal() && !answer_body.reads_error_body());
  request.method = Method::kPost;
  request.headers.push_back({"content-type", "application/json"});
  request.body_policy = answer_body;
  // A 301, 302 or 303 would send the post on as a GET without its body, and any other 3xx that
  // is not followed is no acceptance either: send_and_judge refuses them.
  request.redirects = RedirectPolicy::kRepeatOnly;
  // Once going out, a post is finished whatever a stop says: the API may already be taking it
  // in, and its time limit bounds it.
  request.on_stop = OnStop::kFinish;
  return send_and_judge(client, request, contexts);
}

}  // namespace
Result<Response> post_json(HttpClient& client, std::string url, std::string body,
                           const SendContexts& contexts, BodyPolicy answer_body) {
  Request request;
  request.url = std::move(url);
  request.body = std::move(body);
  return post(client, std::move(request), contexts, answer_body);
}

Result<Response> post_json(HttpClient& client, std::string url, BodySource& body,
                           const SendContexts& contexts, BodyPolicy answer_body) {
  Request request;
  request.url = std::move(url);
  request.body_source = &body;
  return post(client, std::move(request), contexts, answer_body);
}

}  // namespace agent::http
