#pragma once
// The prompt and flow commands of the library: prompts with their numbered versions, flows of
// prompt steps, and the name checks and lookups the editors use.
//
// Changes need a signed-in user (Unauthorized "User not authenticated" otherwise); reads answer
// null, an empty list, false or 0 while nobody is signed in, so that nothing of the last user's
// library is shown or changed after a sign-out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/dto/response.hpp"
#include "application/services/prompt_service.hpp"
#include "commands/context.hpp"
#include "common/record.hpp"
#include "domain/entities/flow.hpp"
#include "error.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {

// What the prompt and flow commands use of the core. Shared between threads.
class PromptContext : public SignInState {
public:
    // A new prompt service on the prompt and flow stores current at this moment.
    virtual application::PromptService create_prompt_service() const = 0;
};

// One step of a flow as the interface sends it: {"order", "promptId", "versionId"?}.
struct FlowStepInput {
    static constexpr std::string_view kRecordName = "FlowStepInput";

    std::uint32_t order = 0;
    std::string prompt_id;
    std::optional<std::string> version_id;

    // The step as sent: nothing is looked up or checked here.
    domain::FlowStep to_step() const { return domain::FlowStep{order, prompt_id, version_id}; }
    bool operator==(const FlowStepInput&) const = default;

    static constexpr auto fields() {
        using R = FlowStepInput;
        return common::record::fields(common::record::field("order", &R::order),
                                      common::record::field("promptId", &R::prompt_id),
                                      common::record::field("versionId", &R::version_id));
    }
};

CommandResult<application::dto::PromptResponse> create_prompt(PromptContext& context, std::string name,
                                                              std::optional<std::string> description,
                                                              std::string initial_content);
CommandResult<application::dto::PromptVersionResponse> create_version(PromptContext& context, std::string prompt_id,
                                                                      std::string content);
CommandResult<std::optional<application::dto::PromptVersionResponse>> get_latest_version(PromptContext& context,
                                                                                         std::string prompt_id);
CommandResult<std::optional<application::dto::PromptVersionResponse>> get_version(PromptContext& context,
                                                                                  std::string version_id);
CommandResult<void> delete_prompt(PromptContext& context, std::string id);
CommandResult<application::dto::PromptResponse> update_prompt(PromptContext& context, std::string id,
                                                              std::optional<std::string> name,
                                                              std::optional<std::string> description);
CommandResult<std::optional<application::dto::PromptResponse>> get_prompt(PromptContext& context, std::string id);
CommandResult<std::vector<application::dto::PromptResponse>> list_prompts(PromptContext& context);
CommandResult<std::vector<application::dto::PromptVersionResponse>> get_prompt_versions(PromptContext& context,
                                                                                        std::string prompt_id);
CommandResult<bool> prompt_name_exists(PromptContext& context, std::string name, std::optional<std::string> exclude_id);
CommandResult<std::vector<application::dto::FlowResponse>> find_flows_using_prompt(PromptContext& context,
                                                                                   std::string prompt_id);

CommandResult<application::dto::FlowResponse> create_flow(PromptContext& context, std::string name,
                                                          std::optional<std::string> description,
                                                          std::vector<FlowStepInput> steps);
CommandResult<application::dto::FlowResponse> update_flow(PromptContext& context, std::string id,
                                                          std::optional<std::string> name,
                                                          std::optional<std::string> description,
                                                          std::optional<std::vector<FlowStepInput>> steps);
CommandResult<std::optional<application::dto::FlowResponse>> get_flow(PromptContext& context, std::string id);
CommandResult<std::vector<application::dto::FlowResponse>> list_flows(PromptContext& context);
CommandResult<void> delete_flow(PromptContext& context, std::string id);
CommandResult<std::uint64_t> flow_count(PromptContext& context);
CommandResult<bool> flow_name_exists(PromptContext& context, std::string name, std::optional<std::string> exclude_id);

void register_prompt_commands(lib::CommandRegistry& registry);

}  // namespace lanternix::commands
