/*
 * Builds, edits, hashes and serializes flows. New and edited values pass through the static
 * validators, which return the checked value or the first error, and are stored only after that.
 * Creation and the setters then stamp the update time and recompute the change hash over it, in
 * that order. Rebuilding a stored flow takes the other path: `from_stored` followed by
 * `with_steps` keeps the stored times and hash. The JSON functions at the end write a flow with
 * its keys in a fixed order and read it back through the strict reader.
 */
#include "domain/entities/flow.hpp"

#include <algorithm>

#include "common/siphash.hpp"
#include "domain/entities/json_support.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/entities/text_rules.hpp"

namespace lanternix::domain {

DomainResult<std::string> PromptFlow::validate_name(std::string_view name) {
    return rules::name(name, "Flow name cannot be empty");
}

DomainResult<std::optional<std::string>> PromptFlow::validate_description(
    const std::optional<std::string>& description) {
    return rules::description(description);
}

// Takes the steps by value so that it can sort and renumber them in place. The count is checked
// first, then the ids, and the first fault ends the check.
DomainResult<std::vector<FlowStep>> PromptFlow::validate_steps(std::vector<FlowStep> steps) {
    if (steps.empty()) return std::unexpected(DomainError::invalid_input("steps", "Flow must have at least one step"));
    if (steps.size() > kMaxSteps)
        return std::unexpected(DomainError::invalid_length("steps", 1, kMaxSteps, steps.size()));
    // A step names its prompt (and version) by id: an empty one could be stored but never read back.
    for (const FlowStep& step : steps) {
        // Only the outcome of the parse is used; the step keeps its id as plain text.
        if (auto id = LocalPromptId::from_string(step.prompt_id); !id) return std::unexpected(std::move(id).error());
        if (step.version_id) {
            if (auto id = VersionId::from_string(*step.version_id); !id) return std::unexpected(std::move(id).error());
        }
    }
    // Stability decides ties: steps given with orders 5, 2, 5 come out as the 2, then both 5s in
    // the sequence they were passed.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const FlowStep& a, const FlowStep& b) { return a.order < b.order; });
    // Closes gaps and duplicates, so 2, 5, 5 becomes 0, 1, 2 and a step's order equals its index.
    // The hash covers these new numbers, not the caller's.
    for (std::size_t i = 0; i < steps.size(); ++i) steps[i].order = static_cast<std::uint32_t>(i);
    return steps;
}

DomainResult<PromptFlow> PromptFlow::create(std::string_view name, const std::optional<std::string>& description,
                                            std::vector<FlowStep> steps) {
    auto checked_name = validate_name(name);
    if (!checked_name) return std::unexpected(std::move(checked_name.error()));
    auto checked_description = validate_description(description);
    if (!checked_description) return std::unexpected(std::move(checked_description.error()));
    auto checked_steps = validate_steps(std::move(steps));
    if (!checked_steps) return std::unexpected(std::move(checked_steps.error()));

    // Nothing is built until all three checks have passed, so an error never comes with a
    // half-filled flow.
    PromptFlow f;
    f.id_ = FlowId::generate();
    f.name_ = std::move(*checked_name);
    f.description_ = std::move(*checked_description);
    f.steps_ = std::move(*checked_steps);
    f.created_at_ = common::now();
    // Copied rather than read from the clock again, so a new flow has equal creation and update
    // times.
    f.updated_at_ = f.created_at_;
    // Must come last, since it reads the id, the checked values and the update time set above.
    f.change_hash_ = generate_change_hash(f.id_, f.name_, f.description_, f.steps_, f.updated_at_);
    return f;
}

PromptFlow PromptFlow::from_stored(FlowId id, std::string name, std::optional<std::string> description,
                                   common::Timestamp created_at, common::Timestamp updated_at,
                                   std::string change_hash) {
    PromptFlow f;
    f.id_ = std::move(id);
    f.name_ = std::move(name);
    f.description_ = std::move(description);
    f.created_at_ = created_at;
    f.updated_at_ = updated_at;
    f.change_hash_ = std::move(change_hash);
    return f;
}

// The steps are still validated and renumbered, but `touch` is left out on purpose: calling it
// would replace the stored update time and hash.
DomainResult<PromptFlow> PromptFlow::with_steps(std::vector<FlowStep> steps) && {
    auto checked = validate_steps(std::move(steps));
    if (!checked) return std::unexpected(std::move(checked.error()));
    steps_ = std::move(*checked);
    return std::move(*this);
}

// The time is set before hashing because the hash includes it.
void PromptFlow::touch() {
    updated_at_ = common::now();
    change_hash_ = generate_change_hash(id_, name_, description_, steps_, updated_at_);
}

// On an invalid name the flow keeps its old name, time and hash, as the assignment and `touch`
// come after the check. The other setters work alike.
DomainResult<PromptFlow> PromptFlow::set_name(std::string_view name) && {
    auto checked = validate_name(name);
    if (!checked) return std::unexpected(std::move(checked.error()));
    name_ = std::move(*checked);
    touch();
    return std::move(*this);
}

DomainResult<PromptFlow> PromptFlow::set_description(const std::optional<std::string>& description) && {
    auto checked = validate_description(description);
    if (!checked) return std::unexpected(std::move(checked.error()));
    description_ = std::move(*checked);
    touch();
    return std::move(*this);
}

DomainResult<PromptFlow> PromptFlow::set_steps(std::vector<FlowStep> steps) && {
    auto checked = validate_steps(std::move(steps));
    if (!checked) return std::unexpected(std::move(checked.error()));
    steps_ = std::move(*checked);
    touch();
    return std::move(*this);
}

// The sequence of fields is part of the result: reordering them would give an unchanged flow a
// different hash from its stored one. The creation time is not covered.
std::string PromptFlow::generate_change_hash(const FlowId& id, std::string_view name,
                                             const std::optional<std::string>& description,
                                             const std::vector<FlowStep>& steps, common::Timestamp updated_at) {
    common::ChangeHasher h;
    h.text(id.as_str()).text(name).optional_text(description).sequence_length(steps.size());
    for (const auto& step : steps) h.u32(step.order).text(step.prompt_id).optional_text(step.version_id);
    return h.time(updated_at).hex();
}

void to_json(nlohmann::ordered_json& j, const FlowStep& step) {
    j = nlohmann::ordered_json::object();
    j["order"] = step.order;
    j["prompt_id"] = step.prompt_id;
    j["version_id"] = json_support::nullable(step.version_id);
}

void to_json(nlohmann::ordered_json& j, const PromptFlow& flow) {
    j = nlohmann::ordered_json::object();
    j["id"] = flow.id().as_str();
    j["name"] = flow.name();
    j["description"] = json_support::nullable(flow.description());
    // This reference points into `j`, whose ordered members live in a vector, so the steps must be
    // filled before another key is added, which may move them.
    auto& steps = j["steps"] = nlohmann::ordered_json::array();
    for (const auto& step : flow.steps()) steps.push_back(nlohmann::ordered_json(step));
    j["created_at"] = common::format_json_time(flow.created_at());
    j["updated_at"] = common::format_json_time(flow.updated_at());
    j["change_hash"] = flow.change_hash();
}

std::optional<common::json::Error> read_json(const common::json::Value& v, FlowStep& out) {
    return common::json::ObjectReader(v, "FlowStep")
        .required("order", out.order)
        .required("prompt_id", out.prompt_id)
        .optional("version_id", out.version_id)
        .finish();
}

// A friend of the class, so it fills the private fields directly and keeps the times and hash as
// read.
std::optional<common::json::Error> read_json(const common::json::Value& v, PromptFlow& out) {
    return common::json::ObjectReader(v, "PromptFlow")
        .required("id", out.id_)
        .required("name", out.name_)
        .optional("description", out.description_)
        .required("steps", out.steps_)
        .required("created_at", out.created_at_)
        .required("updated_at", out.updated_at_)
        .required("change_hash", out.change_hash_)
        .finish();
}

}  // namespace lanternix::domain
