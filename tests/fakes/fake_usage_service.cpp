/*
 * Scripts one GET route on the shared fake server and builds the JSON it answers with.
 * Construction already scripts a default answer, so a client can ask before the test sets
 * anything. answer_limits wraps the limit objects in a shape and goes through answer, which takes
 * ready answers and so also serves for failures. Requests are read back from the server; nothing
 * is recorded here.
 */
#include "fakes/fake_usage_service.hpp"

namespace lanternix::fakes {

FakeUsageService::FakeUsageService(FakeBackend& server) : server_(&server) { answer_limits({limit(25.0)}); }

void FakeUsageService::answer_limits(const std::vector<nlohmann::json>& limits, Shape shape) {
    answer({ScriptedAnswer::json(200, body(limits, shape))});
}

void FakeUsageService::answer(std::vector<ScriptedAnswer> answers) {
    server_->script("GET", std::string(kPath), std::move(answers));
}

std::vector<RecordedRequest> FakeUsageService::requests() const { return server_->requests("GET", kPath); }

nlohmann::json FakeUsageService::limit(std::optional<double> ai_energy_percent, std::string_view name) {
    // remaining is derived, so the three numbers agree: 1,000,000 with 250,000 used leaves
    // 750,000. Each metric below is a quarter used, in step with the constructor's 25 percent.
    const auto metrics = [](std::int64_t limit, std::int64_t used) {
        return nlohmann::json{{"limit", limit}, {"used", used}, {"remaining", limit - used}};
    };
    nlohmann::json l = {
        {"name", name},
        {"displayName", "Monthly allowance"},
        {"description", "AI usage of the current period"},
        {"unit", "tokens"},
        {"aiInputTokens", metrics(1'000'000, 250'000)},
        {"aiOutputTokens", metrics(200'000, 50'000)},
        {"aiRequests", metrics(1'000, 250)},
        {"resetPeriod", "monthly"},
        {"periodStart", "2025-03-01T00:00:00Z"},
        {"periodEnd", "2025-04-01T00:00:00Z"},
    };
    if (ai_energy_percent) l["aiEnergyPercent"] = *ai_energy_percent;
    return l;
}

std::string FakeUsageService::body(const std::vector<nlohmann::json>& limits, Shape shape) {
    // Parentheses, as braces could wrap the list in a further array.
    const nlohmann::json list(limits);
    switch (shape) {
        case Shape::NestedLimits: return nlohmann::json{{"success", true}, {"data", {{"limits", list}}}}.dump();
        case Shape::DataArray: return nlohmann::json{{"success", true}, {"data", list}}.dump();
        case Shape::SingleData:
            // Limits after the first are dropped; an empty list gives an empty object, since
            // limits[0] would not exist.
            return nlohmann::json{{"success", true}, {"data", limits.empty() ? nlohmann::json::object() : limits[0]}}
                .dump();
        case Shape::Limits: return nlohmann::json{{"limits", list}}.dump();
        case Shape::BareArray: return list.dump();
    }
    return list.dump();
}

}  // namespace lanternix::fakes
