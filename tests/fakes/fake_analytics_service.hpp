#pragma once
// The maker's analytics events route on the scripted fake server (127.0.0.1, ephemeral port):
//
//   POST "/api/v1/analytics/events"  records each batch and accepts all of it:
//                                    {"success": true, "data": {"accepted": n, "rejected": 0, "errors": []}}
//
// Tests can answer the next batches, or all later ones, with any scripted answer instead (a refusal,
// a partial rejection, an answer that never comes).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_backend.hpp"

namespace lanternix::fakes {

class FakeAnalyticsService {
public:
    static constexpr std::string_view kPath = "/api/v1/analytics/events";

    // Adds its route to a shared server; the route keeps working after this object is gone.
    explicit FakeAnalyticsService(FakeBackend& server);

    // The next `count` batches get `answer`.
    void interrupt(ScriptedAnswer answer, int count = 1);
    // Every later batch gets `answer`.
    void answer_always(ScriptedAnswer answer);
    // Back to accepting every batch.
    void accept_all();

    std::vector<RecordedRequest> requests() const;
    // How many batches have had their answer chosen: a batch is recorded as it arrives, before its
    // answer is chosen, so an interruption set once a batch is seen may still be its answer.
    std::size_t answered() const;
    // Each batch as sent, parsed: an object for a single event, an array for several.
    std::vector<nlohmann::json> batches() const;
    // The events of every batch, in order.
    std::vector<nlohmann::json> events() const;

    // {"success": ..., "data": {"accepted", "rejected", "errors"}}
    static std::string reply(std::uint32_t accepted, std::uint32_t rejected,
                             const nlohmann::json& errors = nlohmann::json::array(), bool success = true);

    struct State;

private:
    FakeBackend* server_;
    std::shared_ptr<State> state_;
};

}  // namespace lanternix::fakes
