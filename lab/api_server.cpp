/*
 * Registers the ingest API's routes: each POST handler counts the request, looks up its fault,
 * checks the body, records what it accepts and answers through respond, while a GET route returns
 * the recorder's summary. The handlers hold the recorder and the faults by reference, so both must
 * outlive the server's use of them.
 */
#include "servers.h"

#include <nlohmann/json.hpp>

#include "batch_reader.h"

namespace lab {

void install_api(httplib::Server& server, Recorder& recorder, FaultSet& faults) {
  server.Post("/v1/agents/heartbeat",
              [&](const httplib::Request& request, httplib::Response& response) {
                recorder.count_request("api-heartbeat");
                // Looked up once per request, because each lookup advances the target's count; a
                // body refused with 400 below has used up its turn too.
                const Fault* fault = faults.for_request("api-heartbeat");
                if (!nlohmann::json::accept(request.body)) {
                  response.status = 400;
                  response.set_content(R"({"error":"heartbeat is not JSON"})", "application/json");
                  return;
                }
                if (fault == nullptr || fault->status == 0) recorder.add_heartbeat();
                Answer answer;
                answer.body = R"({"status":"ok"})";
                respond(fault, request, response, std::move(answer));
              });

  server.Post("/v1/ingest", [&](const httplib::Request& request, httplib::Response& response) {
    recorder.count_request("api-ingest");
    const Fault* fault = faults.for_request("api-ingest");
    BatchFacts facts;
    if (!read_batch(request.body, facts)) {
      response.status = 400;
      response.set_content(R"({"error":"not an ingest batch"})", "application/json");
      return;
    }
    uint64_t sequence = 0;
    // Only a `status` fault keeps the batch out of the record. With `close` the batch is recorded
    // although its client gets no answer, so a resend is recorded again.
    if (fault == nullptr || fault->status == 0) {
      sequence = recorder.add_batch(facts.source_type, facts.source_instance, facts.records,
                                    request.body.size());
    }
    const nlohmann::json ack = {{"batchId", "lab-batch-" + std::to_string(sequence)},
                                {"status", "accepted"},
                                {"normalisedCount", facts.records}};
    Answer answer;
    answer.body = ack.dump();
    answer.wrong_type_body = R"({"batchId":7,"status":["accepted"],"normalisedCount":"5"})";
    answer.status = 202;
    respond(fault, request, response, std::move(answer));
  });

  server.Get("/_lab/summary", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(recorder.summary_json(), "application/json");
  });
}

}  // namespace lab
