#pragma once
// `AssistantService`: creating, changing, selecting and deleting assistants. It checks names for
// uniqueness and links to prompts, versions and flows before the entity is built or changed, and
// locks the conversations of a deleted assistant. Built afresh for every command call on the
// stores current at that moment; it keeps no state between calls. Confined to the calling thread
// (it only holds shared store handles, which are safe to use from any thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/entities/assistant.hpp"
#include "domain/repositories/assistant_repository.hpp"
#include "domain/repositories/conversation_repository.hpp"
#include "domain/repositories/flow_repository.hpp"
#include "domain/repositories/prompt_repository.hpp"
#include "error.hpp"

namespace lanternix::application {

// One create request. Absent values are not set.
struct CreateAssistantInput {
    std::string name;
    std::optional<std::string> description{};
    std::optional<std::string> prompt_id{};
    std::optional<std::string> prompt_version_id{};
    std::optional<std::string> flow_id{};
    std::optional<std::string> model{};
    std::optional<std::string> system_prompt{};
    std::optional<double> temperature{};
    std::optional<std::uint32_t> max_tokens{};
    std::optional<bool> enable_context_injection{};
    std::optional<bool> enable_web_search{};
};

// One update request. Absent values leave the field unchanged; present ones are applied, empty
// texts included.
struct UpdateAssistantInput {
    std::string id;
    std::optional<std::string> name{};
    std::optional<std::string> description{};
    std::optional<std::string> prompt_id{};
    std::optional<std::string> prompt_version_id{};
    std::optional<std::string> flow_id{};
    std::optional<std::string> model{};
    std::optional<std::string> system_prompt{};
    std::optional<double> temperature{};
    std::optional<std::uint32_t> max_tokens{};
    std::optional<bool> enable_context_injection{};
    std::optional<bool> enable_web_search{};
    // "none", "sliding_window" or "ai_summarization".
    std::optional<std::string> context_strategy_type{};
    bool clear_prompt = false;
    bool clear_flow = false;
};

// The links of an assistant after their checks: the version only together with the prompt, and
// never both a prompt and a flow.
struct ValidatedReferences {
    std::optional<domain::LocalPromptId> prompt_id;
    std::optional<domain::VersionId> version_id;
    std::optional<domain::FlowId> flow_id;

    bool operator==(const ValidatedReferences&) const = default;
};

class AssistantService {
public:
    AssistantService(std::shared_ptr<domain::AssistantRepository> assistants,
                     std::shared_ptr<domain::PromptRepository> prompts, std::shared_ptr<domain::FlowRepository> flows,
                     std::shared_ptr<domain::ConversationRepository> conversations);

    // Name check, link checks, the entity and its optional values, then one write.
    [[nodiscard]] AppResult<domain::Assistant> create_assistant(CreateAssistantInput input);
    // The stored assistant changed in the order: name, links, clear flags, new link, model settings,
    // switches, context strategy; then one write (also when nothing is given).
    [[nodiscard]] AppResult<domain::Assistant> update_assistant(UpdateAssistantInput input);
    // The name as given (not trimmed), without regard to ASCII letter case; an empty excluded id is
    // refused.
    [[nodiscard]] AppResult<bool> name_exists(const std::string& name, const std::optional<std::string>& exclude_id);
    // Checks in order: both a prompt and a flow; the prompt (non-empty, stored) and its version
    // (non-empty, stored, of that prompt); else the flow (non-empty, stored). A version without a
    // prompt is ignored.
    [[nodiscard]] AppResult<ValidatedReferences> validate_references(const std::optional<std::string>& prompt_id,
                                                                     const std::optional<std::string>& version_id,
                                                                     const std::optional<std::string>& flow_id);

    // Makes the assistant the one default; the previous default loses the flag in the same write.
    [[nodiscard]] AppResult<void> select_assistant(const std::string& id);
    // By name without regard to ASCII letter case; an id that names no flow gives none.
    [[nodiscard]] AppResult<std::vector<domain::Assistant>> find_by_flow(const std::string& flow_id);
    [[nodiscard]] AppResult<std::vector<domain::Assistant>> find_by_prompt(const std::string& prompt_id);

    [[nodiscard]] AppResult<std::optional<domain::Assistant>> get_assistant(const std::string& id);
    // By name without regard to ASCII letter case.
    [[nodiscard]] AppResult<std::vector<domain::Assistant>> list_assistants();
    [[nodiscard]] AppResult<std::optional<domain::Assistant>> get_selected_assistant();
    [[nodiscard]] AppResult<void> clear_selection();
    [[nodiscard]] AppResult<domain::Assistant> toggle_favorite(const std::string& id);
    // Locks the assistant's conversations and removes it; when either step fails, the conversations
    // it locked are put back as they were, and the assistant stays.
    [[nodiscard]] AppResult<void> delete_assistant(const std::string& id);

private:
    // Locks the conversations of the assistant `id` (named `name`) and runs `write`; when either
    // fails, the conversations it locked are put back as they were.
    template <class Write>
    AppResult<void> with_conversations_locked(const std::string& id, const std::string& name, Write&& write);

    std::shared_ptr<domain::AssistantRepository> assistants_;
    std::shared_ptr<domain::PromptRepository> prompts_;
    std::shared_ptr<domain::FlowRepository> flows_;
    std::shared_ptr<domain::ConversationRepository> conversations_;
};

}  // namespace lanternix::application
