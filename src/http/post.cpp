#include "http/post.h"

#include "http/status.h"

namespace agent::http {
namespace {

Result<Response> post(HttpClient& client, Request request, const SendContexts& contexts,
                      AnswerBody answer_body) {
  request.method = Method::kPost;
  request.headers.push_back({"content-type", "application/json"});
  // A refusal is reported by its status alone. A dropped body is never read: the answer is
  // judged at its head. A kept one is kept when it can be read; an accepted answer whose body
  // cannot be is accepted all the same.
  request.body_policy = answer_body == AnswerBody::kDrop ? BodyPolicy::head_only()
                                                         : BodyPolicy::best_effort(kMaxAnswerBytes);
  // A 301, 302 or 303 would send the post on as a GET without its body, and any other 3xx that
  // is not followed is no acceptance either: nothing was delivered, which is a rejection.
  request.redirects = RedirectPolicy::kRepeatOnly;
  // Once going out, a post is finished whatever a stop says: the API may already be taking it
  // in, and its time limit bounds it.
  request.on_stop = OnStop::kFinish;
  Result<Response> answer = send_and_judge(client, request, contexts);
  if (answer.ok() && is_redirection_status(answer->status)) return rejection(*answer, contexts);
  return answer;
}

}  // namespace

Result<Response> post_json(HttpClient& client, std::string url, std::string body,
                           const SendContexts& contexts, AnswerBody answer_body) {
  Request request;
  request.url = std::move(url);
  request.body = std::move(body);
  return post(client, std::move(request), contexts, answer_body);
}

Result<Response> post_json(HttpClient& client, std::string url, BodySource& body,
                           const SendContexts& contexts, AnswerBody answer_body) {
  Request request;
  request.url = std::move(url);
  request.body_source = &body;
  return post(client, std::move(request), contexts, answer_body);
}

}  // namespace agent::http
