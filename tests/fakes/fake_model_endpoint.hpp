#pragma once
// A fake model endpoint on the scripted fake server (127.0.0.1, ephemeral port):
//
//   POST "/v1/responses"  plain requests (body "stream" false) are answered from one script, streamed
//                         ones ("stream" true) from another: scripted event sequences sent as a
//                         server-sent-event body in pieces of a chosen size
//   GET "/v1/models"      the models list (or any scripted answer, e.g. a 401)
//
// Each script plays its answers in order, the last one repeating. Every request is recorded.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_model_events.hpp"

namespace lanternix::fakes {

// One streamed answer.
struct StreamScript {
    std::vector<std::string> events;  // data texts, in order ("[DONE]" included where wanted)
    std::size_t chunk_size = 0;       // bytes per piece; 0 sends the body in one piece
    std::chrono::milliseconds pause{0};
    std::string eol = "\n";

    // The answer the server sends for it.
    ScriptedAnswer to_answer() const;
};

// A streamed answer that never ends: the events, then a comment line (": \n", which readers skip)
// every `pause`, as a server that keeps the connection alive without answering would send.
ScriptedAnswer trickling_stream(const std::vector<std::string>& events, std::chrono::milliseconds pause);

class FakeModelEndpoint {
public:
    // On a server of its own.
    FakeModelEndpoint();
    // Adds its routes to a shared server, which must outlive it.
    explicit FakeModelEndpoint(FakeBackend& server);
    FakeModelEndpoint(const FakeModelEndpoint&) = delete;
    FakeModelEndpoint& operator=(const FakeModelEndpoint&) = delete;

    // The value for OPENAI_API_BASE.
    std::string base_url() const { return server_->base_url(); }
    FakeBackend& server() { return *server_; }

    // Answers to plain requests.
    void answer(ScriptedAnswer answer);
    void answer_response(const model_events::Json& response);
    // Answers to streamed requests.
    void stream(StreamScript script);
    void stream_answer(ScriptedAnswer answer);
    // The models list route (default: 200 with one model).
    void models(ScriptedAnswer answer);

    // Requests to POST "/v1/responses", in arrival order, and their bodies read as JSON.
    std::vector<RecordedRequest> response_requests() const;
    std::vector<nlohmann::json> response_bodies() const;

private:
    struct Scripts {
        std::mutex mutex;
        std::vector<ScriptedAnswer> plain;
        std::size_t next_plain = 0;
        std::vector<ScriptedAnswer> streamed;
        std::size_t next_streamed = 0;
    };
    void install();

    std::unique_ptr<FakeBackend> owned_;
    FakeBackend* server_;
    std::shared_ptr<Scripts> scripts_ = std::make_shared<Scripts>();
};

}  // namespace lanternix::fakes
