/*
 * Answers POST /v1/responses from two scripted queues, one for streamed and one for plain
 * requests, chosen by the "stream" flag in the request body. Tests append answers under the mutex
 * that the handler also takes while picking one. GET /v1/models is scripted directly on the
 * backend, which is either owned here or passed in by the caller.
 */
#include "fakes/fake_model_endpoint.hpp"

#include <limits>

namespace lanternix::fakes {
namespace {

// The last answer repeats once the script runs out: with two answers, requests get 0, 1, 1. Since
// next stops at the size, an answer appended later is served next. Callers hold the scripts mutex.
ScriptedAnswer next_of(std::vector<ScriptedAnswer>& script, std::size_t& next, std::string_view what) {
    if (script.empty()) return ScriptedAnswer::text(500, std::string("no ") + std::string(what) + " answer scripted");
    const auto i = std::min(next, script.size() - 1);
    if (next < script.size()) ++next;
    return script[i];
}

}  // namespace

ScriptedAnswer StreamScript::to_answer() const {
    const auto body = model_events::sse_body(events, eol);
    if (chunk_size == 0) {
        // Size 0 means one piece; the minimum of 1 keeps the piece size nonzero for an empty body.
        return ScriptedAnswer::in_pieces(200, body, std::max<std::size_t>(body.size(), 1), pause, "text/event-stream");
    }
    return ScriptedAnswer::in_pieces(200, body, chunk_size, pause, "text/event-stream");
}

ScriptedAnswer trickling_stream(const std::vector<std::string>& events, std::chrono::milliseconds pause) {
    ScriptedAnswer answer;
    answer.content_type = "text/event-stream";
    // Lines starting with a colon are SSE comments, so the stream stays busy without delivering
    // further events.
    answer.pieces = {{model_events::sse_body(events)}, {": \n", pause, std::numeric_limits<std::size_t>::max()}};
    return answer;
}

// owned_ must be declared before server_, because members initialise in declaration order.
FakeModelEndpoint::FakeModelEndpoint() : owned_(std::make_unique<FakeBackend>()), server_(owned_.get()) { install(); }

FakeModelEndpoint::FakeModelEndpoint(FakeBackend& server) : server_(&server) { install(); }

void FakeModelEndpoint::install() {
    server_->handle("POST", "/v1/responses", [scripts = scripts_](const RecordedRequest& request) {
        bool streamed = false;
        try {
            const auto body = nlohmann::json::parse(request.body);
            // A "stream" value that is not a boolean throws here and also gets the 400.
            streamed = body.is_object() && body.value("stream", false);
        } catch (const nlohmann::json::exception&) {
            return ScriptedAnswer::json(400, R"({"error":{"message":"invalid JSON body"}})");
        }
        std::lock_guard lock(scripts->mutex);
        return streamed ? next_of(scripts->streamed, scripts->next_streamed, "streamed")
                        : next_of(scripts->plain, scripts->next_plain, "plain");
    });
    models(ScriptedAnswer::json(200,
                                R"({"object":"list","data":[{"id":"gpt-4o","object":"model","owned_by":"system"}]})"));
}

void FakeModelEndpoint::answer(ScriptedAnswer answer) {
    std::lock_guard lock(scripts_->mutex);
    scripts_->plain.push_back(std::move(answer));
}

void FakeModelEndpoint::answer_response(const model_events::Json& response) {
    answer(ScriptedAnswer::json(200, response.dump()));
}

void FakeModelEndpoint::stream(StreamScript script) { stream_answer(script.to_answer()); }

void FakeModelEndpoint::stream_answer(ScriptedAnswer answer) {
    std::lock_guard lock(scripts_->mutex);
    scripts_->streamed.push_back(std::move(answer));
}

void FakeModelEndpoint::models(ScriptedAnswer answer) { server_->script("GET", "/v1/models", std::move(answer)); }

std::vector<RecordedRequest> FakeModelEndpoint::response_requests() const {
    return server_->requests("POST", "/v1/responses");
}

std::vector<nlohmann::json> FakeModelEndpoint::response_bodies() const {
    std::vector<nlohmann::json> out;
    // Unparsable bodies become discarded values instead of throwing, so indexes match
    // response_requests().
    for (const auto& r : response_requests()) out.push_back(nlohmann::json::parse(r.body, nullptr, false));
    return out;
}

}  // namespace lanternix::fakes
