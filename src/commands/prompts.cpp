/*
 * Serves the commands on prompts, their versions and flows, and registers them with the
 * dispatcher. Each command checks the sign-in, asks the context for the prompt service and has
 * respond turn the domain result into a response record. The two kinds of command treat a
 * signed-out user differently: those that write return an error, while those that read succeed
 * with an empty value, namely nothing, an empty list, false or 0. A caller of a read therefore
 * cannot tell "signed out" from "not there" by the answer alone.
 */
#include "commands/prompts.hpp"

#include "commands/results.hpp"
#include "commands/text_bounds.hpp"

namespace lanternix::commands {
namespace {

using application::dto::FlowResponse;
using application::dto::PromptResponse;
using application::dto::PromptVersionResponse;

// The first version's content comes as `initialContent`: a refusal of it names that key, as the
// caller sent it, rather than the version's own field.
CommandError named_as_initial_content(CommandError error) {
    // The two keys are kept as constants because they are needed for the field test, the message
    // prefix and the new field name; all three must agree.
    constexpr std::string_view kOwn = "content";
    constexpr std::string_view kSent = "initialContent";
    // get_if gives null for any other kind of error, which then passes through unchanged. A
    // refusal of another field, such as the name, is left alone too.
    if (auto* refusal = std::get_if<CommandError::Validation>(&error.value()); refusal && refusal->field == kOwn) {
        // Only these two message openings are rewritten. A message that starts otherwise keeps its
        // text, though its field is still renamed below.
        for (std::string_view lead : {"Invalid input for ", "Invalid length for "}) {
            // The colon is part of the match, so a longer key that merely begins with "content" is
            // not taken for this one.
            const std::string own = std::string(lead) + std::string(kOwn) + ":";
            if (refusal->message.starts_with(own)) {
                // The text from behind the colon is kept, with its leading space. "Invalid length
                // for content: too long" becomes "Invalid length for initialContent: too long".
                // The new text can no longer match the other opening, so at most one rewrite takes
                // place.
                refusal->message = std::string(lead) + std::string(kSent) + ":" + refusal->message.substr(own.size());
            }
        }
        refusal->field = std::string(kSent);
    }
    // The refusal pointer above refers into this by-value parameter, so the edits are part of what
    // is returned.
    return error;
}

// Converts the steps one by one in the order given, so the result has the same length and
// sequence. An empty input gives an empty list.
std::vector<domain::FlowStep> to_steps(const std::vector<FlowStepInput>& inputs) {
    std::vector<domain::FlowStep> steps;
    steps.reserve(inputs.size());
    for (const auto& input : inputs) steps.push_back(input.to_step());
    return steps;
}

}  // namespace

// --------------------------------------------------------------------------------------- prompts

CommandResult<PromptResponse> create_prompt(PromptContext& context, std::string name,
                                            std::optional<std::string> description, std::string initial_content) {
    // Writing commands refuse a signed-out user with an error, so that the caller does not take a
    // change for saved.
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    // The renaming runs only when the result is an error; a created prompt passes by it untouched.
    // It is needed here alone, because create_version really does take its text under the key
    // "content".
    return respond(context.create_prompt_service().create_prompt(std::move(name), std::move(description),
                                                                 std::move(initial_content)),
                   PromptResponse::from_prompt)
        .transform_error(named_as_initial_content);
}

CommandResult<PromptVersionResponse> create_version(PromptContext& context, std::string prompt_id,
                                                    std::string content) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    // Both strings are moved into the call, so neither may be used after it.
    return respond(context.create_prompt_service().create_version(std::move(prompt_id), std::move(content)),
                   PromptVersionResponse::from_version);
}

CommandResult<std::optional<PromptVersionResponse>> get_latest_version(PromptContext& context, std::string prompt_id) {
    // This nullopt becomes the value of a successful result, not an error: a signed-out user
    // simply has no latest version.
    if (!context.is_user_authenticated()) return std::nullopt;
    // if_present applies the conversion inside the optional, so a version that was not found stays
    // an empty optional in a successful answer.
    return respond(context.create_prompt_service().get_latest_version(prompt_id),
                   if_present(PromptVersionResponse::from_version));
}

// Looks up a version by its own id, with no prompt id needed, unlike get_latest_version.
CommandResult<std::optional<PromptVersionResponse>> get_version(PromptContext& context, std::string version_id) {
    if (!context.is_user_authenticated()) return std::nullopt;
    return respond(context.create_prompt_service().get_version(version_id),
                   if_present(PromptVersionResponse::from_version));
}

CommandResult<void> delete_prompt(PromptContext& context, std::string id) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    // There is no record to convert, so respond gets no mapping function and the result carries
    // only success or the error.
    return respond(context.create_prompt_service().delete_prompt(id));
}

CommandResult<PromptResponse> update_prompt(PromptContext& context, std::string id, std::optional<std::string> name,
                                            std::optional<std::string> description) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    // The optional fields are passed on as optionals, so the service can tell "left out" from a
    // given value.
    return respond(context.create_prompt_service().update_prompt_by_id(id, std::move(name), std::move(description)),
                   PromptResponse::from_prompt);
}

CommandResult<std::optional<PromptResponse>> get_prompt(PromptContext& context, std::string id) {
    if (!context.is_user_authenticated()) return std::nullopt;
    return respond(context.create_prompt_service().get_prompt(id), if_present(PromptResponse::from_prompt));
}

CommandResult<std::vector<PromptResponse>> list_prompts(PromptContext& context) {
    // The empty list has to be spelled out with its type to become the value of the result.
    if (!context.is_user_authenticated()) return std::vector<PromptResponse>{};
    // each applies the conversion to every element of the list, where if_present above handles at
    // most one.
    return respond(context.create_prompt_service().list_prompts(), each(PromptResponse::from_prompt));
}

CommandResult<std::vector<PromptVersionResponse>> get_prompt_versions(PromptContext& context, std::string prompt_id) {
    if (!context.is_user_authenticated()) return std::vector<PromptVersionResponse>{};
    return respond(context.create_prompt_service().get_prompt_versions(prompt_id),
                   each(PromptVersionResponse::from_version));
}

CommandResult<bool> prompt_name_exists(PromptContext& context, std::string name,
                                       std::optional<std::string> exclude_id) {
    // False means "no such name" to the caller, so a signed-out user is told that the name is not
    // in use.
    if (!context.is_user_authenticated()) return false;
    // exclude_id lets a prompt being renamed be left out of the comparison, so that its own
    // present name need not count as taken.
    return respond(context.create_prompt_service().name_exists(name, exclude_id));
}

// Starts from a prompt but answers with flows, hence the flow conversion in a prompt command.
CommandResult<std::vector<FlowResponse>> find_flows_using_prompt(PromptContext& context, std::string prompt_id) {
    if (!context.is_user_authenticated()) return std::vector<FlowResponse>{};
    return respond(context.create_prompt_service().find_flows_using_prompt(prompt_id), each(FlowResponse::from_flow));
}

// ----------------------------------------------------------------------------------------- flows

CommandResult<FlowResponse> create_flow(PromptContext& context, std::string name,
                                        std::optional<std::string> description, std::vector<FlowStepInput> steps) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    // The steps are converted before the service is called, as it works with domain steps and not
    // with the input records.
    return respond(
        context.create_prompt_service().create_flow(std::move(name), std::move(description), to_steps(steps)),
        FlowResponse::from_flow);
}

CommandResult<FlowResponse> update_flow(PromptContext& context, std::string id, std::optional<std::string> name,
                                        std::optional<std::string> description,
                                        std::optional<std::vector<FlowStepInput>> steps) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    // Starts empty and is filled only if steps were sent. Steps left out reach the service as
    // nullopt, whereas an empty list reaches it as a list of length 0; merging the two cases would
    // lose that difference.
    std::optional<std::vector<domain::FlowStep>> new_steps;
    if (steps) new_steps = to_steps(*steps);
    return respond(context.create_prompt_service().update_flow_by_id(id, std::move(name), std::move(description),
                                                                     std::move(new_steps)),
                   FlowResponse::from_flow);
}

CommandResult<std::optional<FlowResponse>> get_flow(PromptContext& context, std::string id) {
    if (!context.is_user_authenticated()) return std::nullopt;
    return respond(context.create_prompt_service().get_flow(id), if_present(FlowResponse::from_flow));
}

CommandResult<std::vector<FlowResponse>> list_flows(PromptContext& context) {
    if (!context.is_user_authenticated()) return std::vector<FlowResponse>{};
    return respond(context.create_prompt_service().list_flows(), each(FlowResponse::from_flow));
}

CommandResult<void> delete_flow(PromptContext& context, std::string id) {
    if (auto refused = refused_signed_out(context)) return std::unexpected(std::move(*refused));
    return respond(context.create_prompt_service().delete_flow(id));
}

CommandResult<std::uint64_t> flow_count(PromptContext& context) {
    // The zero is typed to match the count in the result, and it is a success like the other
    // signed-out reads.
    if (!context.is_user_authenticated()) return std::uint64_t{0};
    return respond(context.create_prompt_service().flow_count());
}

// The counterpart of prompt_name_exists for flows; it asks a separate service function, so each
// kind of item has its own check.
CommandResult<bool> flow_name_exists(PromptContext& context, std::string name, std::optional<std::string> exclude_id) {
    if (!context.is_user_authenticated()) return false;
    return respond(context.create_prompt_service().flow_name_exists(name, exclude_id));
}

// The dotted keys, as in steps.promptId, place a bound on a field within the steps rather than on
// an argument itself. No command here is marked as waiting on the network, in contrast to the
// marketplace commands.
void register_prompt_commands(lib::CommandRegistry& registry) {
    registry.add<&create_flow>("create_flow", "name", "description", "steps")
        .bounded("name", kName)
        .bounded("description", kDescription)
        .bounded("steps.promptId", kId)
        .bounded("steps.versionId", kId);
    registry.add<&create_prompt>("create_prompt", "name", "description", "initialContent")
        .bounded("name", kName)
        .bounded("description", kDescription)
        .bounded("initialContent", kPromptContent);
    // A new version counts as a change of its prompt. Queued under promptId, it keeps its order
    // with an update_prompt or delete_prompt whose id is the same value, although the key is named
    // differently there.
    registry.add<&create_version>("create_version", "promptId", "content")
        .changes(lib::ItemKind::Prompt, "promptId")
        .bounded("promptId", kId)
        .bounded("content", kPromptContent);
    // Flows and prompts are separate item kinds, so deleting a flow does not queue behind changes
    // of a prompt.
    registry.add<&delete_flow>("delete_flow", "id").changes(lib::ItemKind::Flow, "id").bounded("id", kId);
    registry.add<&delete_prompt>("delete_prompt", "id").changes(lib::ItemKind::Prompt, "id").bounded("id", kId);
    registry.add<&find_flows_using_prompt>("find_flows_using_prompt", "promptId").unordered().bounded("promptId", kId);
    registry.add<&flow_count>("flow_count");
    // The name is held to the same bound as in the create and update commands, so any name that
    // can be saved can also be checked.
    registry.add<&flow_name_exists>("flow_name_exists", "name", "excludeId")
        .unordered()
        .bounded("name", kName)
        .bounded("excludeId", kId);
    registry.add<&get_flow>("get_flow", "id").unordered().bounded("id", kId);
    registry.add<&get_latest_version>("get_latest_version", "promptId").unordered().bounded("promptId", kId);
    registry.add<&get_prompt>("get_prompt", "id").unordered().bounded("id", kId);
    registry.add<&get_prompt_versions>("get_prompt_versions", "promptId").unordered().bounded("promptId", kId);
    // The only lookup here keyed by versionId; like the other lookups by id it is unordered.
    registry.add<&get_version>("get_version", "versionId").unordered().bounded("versionId", kId);
    registry.add<&list_flows>("list_flows");
    registry.add<&list_prompts>("list_prompts");
    registry.add<&prompt_name_exists>("prompt_name_exists", "name", "excludeId")
        .unordered()
        .bounded("name", kName)
        .bounded("excludeId", kId);
    // Bounds are given per command, so those for the steps are repeated from create_flow. A change
    // to one of the two entries has to be made in the other to keep the limits equal.
    registry.add<&update_flow>("update_flow", "id", "name", "description", "steps")
        .changes(lib::ItemKind::Flow, "id")
        .bounded("id", kId)
        .bounded("name", kName)
        .bounded("description", kDescription)
        .bounded("steps.promptId", kId)
        .bounded("steps.versionId", kId);
    // Changes only the name and description; the prompt's text has no key here and changes through
    // create_version.
    registry.add<&update_prompt>("update_prompt", "id", "name", "description")
        .changes(lib::ItemKind::Prompt, "id")
        .bounded("id", kId)
        .bounded("name", kName)
        .bounded("description", kDescription);
}

}  // namespace lanternix::commands
