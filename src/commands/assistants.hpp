#pragma once
// The assistant commands of the library: creating and editing assistants with their checked links
// to prompts, versions and flows, the one selected (default) assistant, favourites, deletion (which
// locks the assistant's conversations) and the lookups the editors use.
//
// Changes need a signed-in user (Unauthorized "User not authenticated" otherwise); reads answer
// null, an empty list or false while nobody is signed in, so that nothing of the last user's
// library is shown or changed after a sign-out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "application/dto/response.hpp"
#include "application/services/assistant_service.hpp"
#include "commands/context.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the assistant commands use of the core. Shared between threads.
class AssistantContext : public SignInState {
public:
    // A new assistant service on the assistant, prompt, flow and conversation stores current at
    // this moment.
    virtual application::AssistantService create_assistant_service() const = 0;
};

CommandResult<application::dto::AssistantResponse> create_assistant(
    AssistantContext& context, std::string name, std::optional<std::string> description,
    std::optional<std::string> prompt_id, std::optional<std::string> prompt_version_id,
    std::optional<std::string> flow_id, std::optional<std::string> model, std::optional<std::string> system_prompt,
    std::optional<double> temperature, std::optional<std::uint32_t> max_tokens, std::optional<bool> enable_web_search);
CommandResult<application::dto::AssistantResponse> update_assistant(
    AssistantContext& context, std::string id, std::optional<std::string> name, std::optional<std::string> description,
    std::optional<std::string> prompt_id, std::optional<std::string> prompt_version_id,
    std::optional<std::string> flow_id, std::optional<std::string> model, std::optional<std::string> system_prompt,
    std::optional<double> temperature, std::optional<std::uint32_t> max_tokens,
    std::optional<bool> enable_context_injection, std::optional<bool> enable_web_search,
    std::optional<std::string> context_strategy_type, std::optional<bool> clear_prompt, std::optional<bool> clear_flow);
CommandResult<void> select_assistant(AssistantContext& context, std::string id);
CommandResult<bool> assistant_name_exists(AssistantContext& context, std::string name,
                                          std::optional<std::string> exclude_id);
CommandResult<std::vector<application::dto::AssistantResponse>> find_assistants_by_flow(AssistantContext& context,
                                                                                        std::string flow_id);
CommandResult<std::optional<application::dto::AssistantResponse>> get_assistant(AssistantContext& context,
                                                                                std::string id);
CommandResult<std::vector<application::dto::AssistantResponse>> list_assistants(AssistantContext& context);
CommandResult<std::optional<application::dto::AssistantResponse>> get_selected_assistant(AssistantContext& context);
CommandResult<void> clear_assistant_selection(AssistantContext& context);
CommandResult<application::dto::AssistantResponse> toggle_assistant_favorite(AssistantContext& context, std::string id);
CommandResult<std::vector<application::dto::AssistantResponse>> find_assistants_by_prompt(AssistantContext& context,
                                                                                          std::string prompt_id);
CommandResult<void> delete_assistant(AssistantContext& context, std::string id);

void register_assistant_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
