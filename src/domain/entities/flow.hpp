#pragma once
// Flows: named, ordered chains of prompt steps.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "common/time.hpp"
#include "domain/entities/text_id.hpp"
#include "error.hpp"

namespace lanternix::domain {

struct FlowIdTag {
    static constexpr std::string_view field = "flow_id";
    static constexpr std::string_view empty_reason = "Flow ID cannot be empty";
};
using FlowId = TextId<FlowIdTag>;

struct FlowStep {
    std::uint32_t order = 0;
    std::string prompt_id;
    std::optional<std::string> version_id;

    bool operator==(const FlowStep&) const = default;
};

class PromptFlow {
public:
    static constexpr std::size_t kMaxSteps = 50;

    PromptFlow() = default;

    static DomainResult<PromptFlow> create(std::string_view name, const std::optional<std::string>& description,
                                           std::vector<FlowStep> steps);

    // Attaches checked steps without stamping the update time or recomputing the hash (used to
    // rebuild a stored flow). Consumes the flow.
    DomainResult<PromptFlow> with_steps(std::vector<FlowStep> steps) &&;

    static DomainResult<std::string> validate_name(std::string_view name);
    static DomainResult<std::optional<std::string>> validate_description(const std::optional<std::string>& description);
    // 1 to 50 steps, each with a non-empty prompt id (and version id, when it has one), stably
    // sorted by order and renumbered 0, 1, 2, ...
    static DomainResult<std::vector<FlowStep>> validate_steps(std::vector<FlowStep> steps);

    DomainResult<PromptFlow> set_name(std::string_view name) &&;
    DomainResult<PromptFlow> set_description(const std::optional<std::string>& description) &&;
    DomainResult<PromptFlow> set_steps(std::vector<FlowStep> steps) &&;

    static std::string generate_change_hash(const FlowId& id, std::string_view name,
                                            const std::optional<std::string>& description,
                                            const std::vector<FlowStep>& steps, common::Timestamp updated_at);

    const FlowId& id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::optional<std::string>& description() const { return description_; }
    const std::vector<FlowStep>& steps() const { return steps_; }
    common::Timestamp created_at() const { return created_at_; }
    common::Timestamp updated_at() const { return updated_at_; }
    const std::string& change_hash() const { return change_hash_; }

    bool operator==(const PromptFlow&) const = default;

    friend std::optional<common::json::Error> read_json(const common::json::Value& v, PromptFlow& out);

    // A flow from a stored row, taken without any check and with no steps; the stored steps are
    // attached afterwards with `with_steps`.
    static PromptFlow from_stored(FlowId id, std::string name, std::optional<std::string> description,
                                  common::Timestamp created_at, common::Timestamp updated_at, std::string change_hash);

private:
    void touch();

    FlowId id_;
    std::string name_;
    std::optional<std::string> description_;
    std::vector<FlowStep> steps_;
    common::Timestamp created_at_{};
    common::Timestamp updated_at_{};
    std::string change_hash_;
};

void to_json(nlohmann::ordered_json& j, const FlowStep& step);
void to_json(nlohmann::ordered_json& j, const PromptFlow& flow);
std::optional<common::json::Error> read_json(const common::json::Value& v, FlowStep& out);

}  // namespace lanternix::domain
