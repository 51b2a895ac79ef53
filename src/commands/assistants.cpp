/*
 * Carries the assistant commands between the interface and the assistant service. Each body first
 * looks at the sign-in: changes are refused without one, while reads answer a successful false,
 * null or empty list. It then makes a service for this one call, and respond turns the result into
 * the command's answer, converting assistants to AssistantResponse on the way. The registration at
 * the end ties each body to its public name and argument names, and declares which item it changes
 * and how long its texts may be.
 */
#include "commands/assistants.hpp"

#include "commands/results.hpp"
#include "commands/text_bounds.hpp"

namespace lanternix::commands {
namespace {

using application::dto::AssistantResponse;

}  // namespace

// Only the name is required. The other fields go to the service as given, unset ones included, so
// no default for them is chosen here. Context injection is the exception: it is not an argument of
// this command, and only update_assistant can set it.
CommandResult<AssistantResponse> create_assistant(
    AssistantContext& context, std::string name, std::optional<std::string> description,
    std::optional<std::string> prompt_id, std::optional<std::string> prompt_version_id,
    std::optional<std::string> flow_id, std::optional<std::string> model, std::optional<std::string> system_prompt,
    std::optional<double> temperature, std::optional<std::uint32_t> max_tokens, std::optional<bool> enable_web_search) {
    // The sign-in is checked before the service is made, so a refused call never touches the
    // stores.
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    application::CreateAssistantInput input{
        .name = std::move(name),
        .description = std::move(description),
        .prompt_id = std::move(prompt_id),
        .prompt_version_id = std::move(prompt_version_id),
        .flow_id = std::move(flow_id),
        .model = std::move(model),
        .system_prompt = std::move(system_prompt),
        .temperature = temperature,
        .max_tokens = max_tokens,
        // New assistants always inject the chat's context.
        .enable_context_injection = true,
        .enable_web_search = enable_web_search,
    };
    return respond(context.create_assistant_service().create_assistant(std::move(input)),
                   AssistantResponse::from_assistant);
}

// Only the id is required, and a field left out reaches the service unset rather than as an empty
// text. The two clear flags are the exception: an absent one becomes false, so a caller that sends
// only an id and a name asks for neither the prompt nor the flow to be cleared.
CommandResult<AssistantResponse> update_assistant(
    AssistantContext& context, std::string id, std::optional<std::string> name, std::optional<std::string> description,
    std::optional<std::string> prompt_id, std::optional<std::string> prompt_version_id,
    std::optional<std::string> flow_id, std::optional<std::string> model, std::optional<std::string> system_prompt,
    std::optional<double> temperature, std::optional<std::uint32_t> max_tokens,
    std::optional<bool> enable_context_injection, std::optional<bool> enable_web_search,
    std::optional<std::string> context_strategy_type, std::optional<bool> clear_prompt,
    std::optional<bool> clear_flow) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    application::UpdateAssistantInput input{
        .id = std::move(id),
        .name = std::move(name),
        .description = std::move(description),
        .prompt_id = std::move(prompt_id),
        .prompt_version_id = std::move(prompt_version_id),
        .flow_id = std::move(flow_id),
        .model = std::move(model),
        .system_prompt = std::move(system_prompt),
        .temperature = temperature,
        .max_tokens = max_tokens,
        .enable_context_injection = enable_context_injection,
        .enable_web_search = enable_web_search,
        .context_strategy_type = std::move(context_strategy_type),
        .clear_prompt = clear_prompt.value_or(false),
        .clear_flow = clear_flow.value_or(false),
    };
    return respond(context.create_assistant_service().update_assistant(std::move(input)),
                   AssistantResponse::from_assistant);
}

CommandResult<void> select_assistant(AssistantContext& context, std::string id) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    return respond(context.create_assistant_service().select_assistant(id));
}

// False is also the answer when nobody is signed in, so it does not prove that the name is free.
// An absent exclude_id is passed on as unset.
CommandResult<bool> assistant_name_exists(AssistantContext& context, std::string name,
                                          std::optional<std::string> exclude_id) {
    if (!context.is_user_authenticated()) return false;
    return respond(context.create_assistant_service().name_exists(name, exclude_id));
}

// An empty list can mean that nobody is signed in as well as that nothing was found; the caller
// cannot tell the two apart from this answer.
CommandResult<std::vector<AssistantResponse>> find_assistants_by_flow(AssistantContext& context, std::string flow_id) {
    if (!context.is_user_authenticated()) return std::vector<AssistantResponse>{};
    return respond(context.create_assistant_service().find_by_flow(flow_id), each(AssistantResponse::from_assistant));
}

CommandResult<std::optional<AssistantResponse>> get_assistant(AssistantContext& context, std::string id) {
    // This nullopt is the value of a successful result, not an error: the caller gets null. A
    // failure of the service still comes back as an error.
    if (!context.is_user_authenticated()) return std::nullopt;
    // The conversion runs only when an assistant is there; without one the answer stays null.
    return respond(context.create_assistant_service().get_assistant(id), if_present(AssistantResponse::from_assistant));
}

CommandResult<std::vector<AssistantResponse>> list_assistants(AssistantContext& context) {
    if (!context.is_user_authenticated()) return std::vector<AssistantResponse>{};
    return respond(context.create_assistant_service().list_assistants(), each(AssistantResponse::from_assistant));
}

// Takes no id, as there is a single selection. Null stands both for no sign-in and for nothing
// selected.
CommandResult<std::optional<AssistantResponse>> get_selected_assistant(AssistantContext& context) {
    if (!context.is_user_authenticated()) return std::nullopt;
    return respond(context.create_assistant_service().get_selected_assistant(),
                   if_present(AssistantResponse::from_assistant));
}

CommandResult<void> clear_assistant_selection(AssistantContext& context) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    return respond(context.create_assistant_service().clear_selection());
}

// The caller does not say which state it wants, so it has to read the result from the assistant
// that comes back.
CommandResult<AssistantResponse> toggle_assistant_favorite(AssistantContext& context, std::string id) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    return respond(context.create_assistant_service().toggle_favorite(id), AssistantResponse::from_assistant);
}

CommandResult<std::vector<AssistantResponse>> find_assistants_by_prompt(AssistantContext& context,
                                                                        std::string prompt_id) {
    if (!context.is_user_authenticated()) return std::vector<AssistantResponse>{};
    return respond(context.create_assistant_service().find_by_prompt(prompt_id),
                   each(AssistantResponse::from_assistant));
}

CommandResult<void> delete_assistant(AssistantContext& context, std::string id) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    return respond(context.create_assistant_service().delete_assistant(id));
}

// The argument names follow the order of the C++ parameters after the context. Several neighbours
// share a type, such as the prompt, version and flow ids, so two swapped names would still compile
// and put values in the wrong fields. A new parameter needs its name at the same place here, and a
// bound if it is text, as each text argument below has one.
void register_assistant_commands(lib::CommandRegistry& registry) {
    registry.add<&assistant_name_exists>("assistant_name_exists", "name", "excludeId")
        .unordered()
        .bounded("name", kName)
        .bounded("excludeId", kId);
    // Clearing and selecting both declare the default assistant as what they change, with no id,
    // since there is one selection and not one per assistant.
    registry.add<&clear_assistant_selection>("clear_assistant_selection").changes(lib::ItemKind::DefaultAssistant);
    // Creation names no changed item, as the assistant has no id before the call; update, delete
    // and the favourite toggle name theirs through the "id" argument.
    registry
        .add<&create_assistant>("create_assistant", "name", "description", "promptId", "promptVersionId", "flowId",
                                "model", "systemPrompt", "temperature", "maxTokens", "enableWebSearch")
        .unordered()
        .bounded("name", kName)
        .bounded("description", kDescription)
        .bounded("promptId", kId)
        .bounded("promptVersionId", kId)
        .bounded("flowId", kId)
        .bounded("model", kModel)
        .bounded("systemPrompt", kAssistantPrompt);
    // Here "id" is the name of the argument that tells which assistant changes, so it must match
    // the argument name given to add.
    registry.add<&delete_assistant>("delete_assistant", "id")
        .changes(lib::ItemKind::Assistant, "id")
        .bounded("id", kId);
    registry.add<&find_assistants_by_flow>("find_assistants_by_flow", "flowId").unordered().bounded("flowId", kId);
    registry.add<&find_assistants_by_prompt>("find_assistants_by_prompt", "promptId")
        .unordered()
        .bounded("promptId", kId);
    registry.add<&get_assistant>("get_assistant", "id").unordered().bounded("id", kId);
    registry.add<&get_selected_assistant>("get_selected_assistant");
    registry.add<&list_assistants>("list_assistants");
    registry.add<&select_assistant>("select_assistant", "id")
        .changes(lib::ItemKind::DefaultAssistant)
        .bounded("id", kId);
    registry.add<&toggle_assistant_favorite>("toggle_assistant_favorite", "id")
        .changes(lib::ItemKind::Assistant, "id")
        .bounded("id", kId);
    // Uses the same bounds as creation for the fields they share, so a text accepted when creating
    // is not too long when editing. Numbers and flags have no length and so no bound.
    registry
        .add<&update_assistant>("update_assistant", "id", "name", "description", "promptId", "promptVersionId",
                                "flowId", "model", "systemPrompt", "temperature", "maxTokens", "enableContextInjection",
                                "enableWebSearch", "contextStrategyType", "clearPrompt", "clearFlow")
        .changes(lib::ItemKind::Assistant, "id")
        .bounded("id", kId)
        .bounded("name", kName)
        .bounded("description", kDescription)
        .bounded("promptId", kId)
        .bounded("promptVersionId", kId)
        .bounded("flowId", kId)
        .bounded("model", kModel)
        .bounded("systemPrompt", kAssistantPrompt)
        .bounded("contextStrategyType", kKeyword);
}

}  // namespace lanternix::commands
