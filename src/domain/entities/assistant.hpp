#pragma once
// Assistants: a configured chat persona with its model settings and its link to a prompt or a flow.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/strict_json.hpp"
#include "common/time.hpp"
#include "domain/entities/context_strategy.hpp"
#include "domain/entities/flow.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/entities/text_id.hpp"
#include "error.hpp"

namespace lanternix::domain {

struct LocalAssistantIdTag {
    static constexpr std::string_view field = "assistant_id";
    static constexpr std::string_view empty_reason = "Assistant ID cannot be empty";
};
using LocalAssistantId = TextId<LocalAssistantIdTag>;

class Assistant {
public:
    static constexpr std::size_t kMaxSystemPromptBytes = 4000;
    // A model's name, in bytes: far more than any model's id.
    static constexpr std::size_t kMaxModelBytes = 200;

    // An empty value; real assistants come from the constructors below or the JSON reader.
    Assistant() = default;

    static DomainResult<Assistant> create(std::string_view name, const std::optional<std::string>& description,
                                          std::optional<LocalPromptId> prompt_id,
                                          std::optional<VersionId> prompt_version_id, std::optional<FlowId> flow_id);
    static DomainResult<Assistant> new_standalone(std::string_view name, const std::optional<std::string>& description);
    static DomainResult<Assistant> new_from_marketplace(std::string_view name,
                                                        const std::optional<std::string>& system_prompt,
                                                        std::string marketplace_id, std::string install_type,
                                                        std::string install_record_id,
                                                        std::int64_t marketplace_version_number);

    // Rebuilds a stored assistant exactly as given (hash included); refuses only a prompt link
    // together with a flow link.
    static DomainResult<Assistant> from_stored(
        LocalAssistantId id, std::string name, std::optional<std::string> description,
        std::optional<LocalPromptId> prompt_id, std::optional<VersionId> prompt_version_id,
        std::optional<FlowId> flow_id, std::optional<std::string> model, std::optional<std::string> system_prompt,
        std::optional<double> temperature, std::optional<std::uint32_t> max_tokens, bool is_default, bool is_favorite,
        bool enable_context_injection, bool enable_web_search, ContextStrategyConfig context_strategy,
        common::Timestamp created_at, common::Timestamp updated_at, std::string change_hash,
        std::optional<std::string> marketplace_id, std::optional<std::string> install_type,
        std::optional<std::string> install_record_id, std::optional<std::int64_t> marketplace_version_number);

    static DomainResult<std::string> validate_name(std::string_view name);
    static DomainResult<std::optional<std::string>> validate_system_prompt(
        const std::optional<std::string>& system_prompt);
    static DomainResult<std::optional<std::string>> validate_description(const std::optional<std::string>& description);
    // A model's name of at most `kMaxModelBytes` bytes, as given: InvalidLength("model", at most 200, bytes).
    static std::optional<DomainError> check_model(const std::optional<std::string>& model);

    // Changes consume the assistant. Each stamps `updated_at` and recomputes the change hash,
    // except `set_install_type`, which stamps the time and keeps the hash.
    DomainResult<Assistant> set_name(std::string_view name) &&;
    DomainResult<Assistant> set_description(const std::optional<std::string>& description) &&;
    Assistant set_prompt(LocalPromptId prompt_id, std::optional<VersionId> version_id) &&;
    Assistant set_flow(FlowId flow_id) &&;
    Assistant clear_prompt() &&;
    Assistant clear_flow() &&;
    Assistant clear_all_references() &&;
    Assistant set_model(std::optional<std::string> model) &&;
    DomainResult<Assistant> set_system_prompt(const std::optional<std::string>& system_prompt) &&;
    DomainResult<Assistant> set_temperature(std::optional<double> temperature) &&;
    DomainResult<Assistant> set_max_tokens(std::optional<std::uint32_t> max_tokens) &&;
    Assistant set_favorite(bool is_favorite) &&;
    Assistant update_web_search(bool enabled) &&;
    Assistant update_context_injection(bool enabled) &&;
    Assistant set_context_strategy(ContextStrategyConfig config) &&;
    Assistant set_install_type(std::optional<std::string> install_type) &&;
    // Records the installed marketplace version number.
    Assistant set_marketplace_version_number(std::int64_t number) &&;
    // Recomputes the change hash over the current fields, after a change that skipped it, so that
    // the stored hash covers the row as written.
    Assistant refresh_change_hash() &&;

    static std::string generate_change_hash(
        const LocalAssistantId& id, std::string_view name, const std::optional<std::string>& description,
        const std::optional<LocalPromptId>& prompt_id, const std::optional<VersionId>& prompt_version_id,
        const std::optional<FlowId>& flow_id, const std::optional<std::string>& model,
        const std::optional<std::string>& system_prompt, std::optional<double> temperature,
        std::optional<std::uint32_t> max_tokens, bool is_default, bool is_favorite, bool enable_context_injection,
        bool enable_web_search, const ContextStrategyConfig& context_strategy, common::Timestamp updated_at);

    const LocalAssistantId& id() const { return id_; }
    // The texts below can be taken out of an assistant that is given up (`std::move(a).name()`).
    const std::string& name() const& { return name_; }
    std::string name() && { return std::move(name_); }
    const std::optional<std::string>& description() const& { return description_; }
    std::optional<std::string> description() && { return std::move(description_); }
    const std::optional<LocalPromptId>& prompt_id() const { return prompt_id_; }
    const std::optional<VersionId>& prompt_version_id() const { return prompt_version_id_; }
    const std::optional<FlowId>& flow_id() const { return flow_id_; }
    const std::optional<std::string>& model() const { return model_; }
    const std::optional<std::string>& system_prompt() const& { return system_prompt_; }
    std::optional<std::string> system_prompt() && { return std::move(system_prompt_); }
    std::optional<double> temperature() const { return temperature_; }
    std::optional<std::uint32_t> max_tokens() const { return max_tokens_; }
    bool is_default() const { return is_default_; }
    bool is_favorite() const { return is_favorite_; }
    bool enable_context_injection() const { return enable_context_injection_; }
    bool enable_web_search() const { return enable_web_search_; }
    const ContextStrategyConfig& context_strategy() const { return context_strategy_; }
    common::Timestamp created_at() const { return created_at_; }
    common::Timestamp updated_at() const { return updated_at_; }
    const std::string& change_hash() const { return change_hash_; }
    const std::optional<std::string>& marketplace_id() const { return marketplace_id_; }
    const std::optional<std::string>& install_type() const { return install_type_; }
    const std::optional<std::string>& install_record_id() const { return install_record_id_; }
    std::optional<std::int64_t> marketplace_version_number() const { return marketplace_version_number_; }

    // The change hash over the current fields (equals `change_hash()` unless a change skipped it).
    std::string compute_change_hash() const;

    bool operator==(const Assistant&) const = default;

    friend std::optional<common::json::Error> read_json(const common::json::Value& v, Assistant& out);

private:
    void touch();

    LocalAssistantId id_;
    std::string name_;
    std::optional<std::string> description_;
    std::optional<LocalPromptId> prompt_id_;
    std::optional<VersionId> prompt_version_id_;
    std::optional<FlowId> flow_id_;
    std::optional<std::string> model_;
    std::optional<std::string> system_prompt_;
    std::optional<double> temperature_;
    std::optional<std::uint32_t> max_tokens_;
    bool is_default_ = false;
    bool is_favorite_ = false;
    bool enable_context_injection_ = true;
    bool enable_web_search_ = false;
    ContextStrategyConfig context_strategy_;
    common::Timestamp created_at_{};
    common::Timestamp updated_at_{};
    std::string change_hash_;
    std::optional<std::string> marketplace_id_;
    std::optional<std::string> install_type_;
    std::optional<std::string> install_record_id_;
    std::optional<std::int64_t> marketplace_version_number_;
};

void to_json(nlohmann::ordered_json& j, const Assistant& assistant);

}  // namespace lanternix::domain
