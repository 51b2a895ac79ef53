#pragma once
// The maker's usage-limits route on the scripted fake server (127.0.0.1, ephemeral port):
//
//   GET "/api/v1/limits"  answers the user's limits in one of the five shapes the backend has used;
//                         by default one limit with "aiEnergyPercent" 25 as {"data": {"limits": [...]}}
//
// and a builder for limit objects.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_backend.hpp"

namespace lanternix::fakes {

class FakeUsageService {
public:
    static constexpr std::string_view kPath = "/api/v1/limits";

    enum class Shape {
        NestedLimits,  // {"success": true, "data": {"limits": [...]}}
        DataArray,     // {"success": true, "data": [...]}
        SingleData,    // {"success": true, "data": {<the first limit>}}
        Limits,        // {"limits": [...]}
        BareArray,     // [...]
    };
    static constexpr Shape kShapes[] = {Shape::NestedLimits, Shape::DataArray, Shape::SingleData, Shape::Limits,
                                        Shape::BareArray};

    // Adds its route to a shared server, which must outlive it.
    explicit FakeUsageService(FakeBackend& server);

    // 200 with the limits in the shape.
    void answer_limits(const std::vector<nlohmann::json>& limits, Shape shape = Shape::NestedLimits);
    void answer(std::vector<ScriptedAnswer> answers);

    std::vector<RecordedRequest> requests() const;

    // A complete limit; without a percentage the key is left out.
    static nlohmann::json limit(std::optional<double> ai_energy_percent, std::string_view name = "monthly");
    static std::string body(const std::vector<nlohmann::json>& limits, Shape shape);

private:
    FakeBackend* server_;
};

}  // namespace lanternix::fakes
