/*
 * Registers a POST handler on a shared FakeBackend that picks an answer for a batch from three
 * sources in turn: a queue of one-off answers, a standing answer, and last a computed acceptance.
 * The handler runs on the server's threads while a test changes the answers, so both sides go
 * through the mutex of one shared State. Storing requests is left to the backend; batches and
 * events are parsed afresh from its record at each call.
 */
#include "fakes/fake_analytics_service.hpp"

#include <deque>
#include <mutex>
#include <optional>

namespace lanternix::fakes {

struct FakeAnalyticsService::State {
    std::mutex mutex;
    std::deque<ScriptedAnswer> next;
    std::optional<ScriptedAnswer> always;
    std::size_t answered = 0;
};

FakeAnalyticsService::FakeAnalyticsService(FakeBackend& server) : server_(&server), state_(std::make_shared<State>()) {
    // The weak reference lets the handler outlive this object: once the state is gone, lock()
    // yields null and the batch is accepted as usual.
    std::weak_ptr<State> weak = state_;
    server.handle("POST", std::string(kPath), [weak](const RecordedRequest& request) {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            ++state->answered;
            if (!state->next.empty()) {
                auto answer = std::move(state->next.front());
                state->next.pop_front();
                return answer;
            }
            if (state->always) return *state->always;
        }
        // Parsing without exceptions turns malformed JSON into a discarded value, answered here
        // with 400.
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded()) return ScriptedAnswer::json(400, R"({"success":false})");
        // An array of three events counts as 3, an empty array as 0, and a lone object as 1.
        const auto count = static_cast<std::uint32_t>(body.is_array() ? body.size() : 1);
        return ScriptedAnswer::json(200, reply(count, 0));
    });
}

void FakeAnalyticsService::interrupt(ScriptedAnswer answer, int count) {
    std::lock_guard lock(state_->mutex);
    for (int i = 0; i < count; ++i) state_->next.push_back(answer);
}

void FakeAnalyticsService::answer_always(ScriptedAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->always = std::move(answer);
}

void FakeAnalyticsService::accept_all() {
    std::lock_guard lock(state_->mutex);
    state_->next.clear();
    state_->always.reset();
}

std::size_t FakeAnalyticsService::answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->answered;
}

std::vector<RecordedRequest> FakeAnalyticsService::requests() const { return server_->requests("POST", kPath); }

std::vector<nlohmann::json> FakeAnalyticsService::batches() const {
    std::vector<nlohmann::json> out;
    // A malformed body stays in the list as a discarded value, so index i here matches index i of
    // requests().
    for (const auto& request : requests()) out.push_back(nlohmann::json::parse(request.body, nullptr, false));
    return out;
}

std::vector<nlohmann::json> FakeAnalyticsService::events() const {
    std::vector<nlohmann::json> out;
    for (const auto& batch : batches()) {
        if (batch.is_array()) {
            for (const auto& event : batch) out.push_back(event);
        } else {
            out.push_back(batch);
        }
    }
    return out;
}

std::string FakeAnalyticsService::reply(std::uint32_t accepted, std::uint32_t rejected, const nlohmann::json& errors,
                                        bool success) {
    return nlohmann::json{{"success", success},
                          {"data", {{"accepted", accepted}, {"rejected", rejected}, {"errors", errors}}}}
        .dump();
}

}  // namespace lanternix::fakes
