/*
 * Runs the library's prompt and flow operations against two stores. Ids arrive as plain strings
 * and are wrapped in typed ones before a store sees them; names, contents and steps are checked by
 * the entities, and an error from either side is passed on to the caller. Lookups answer in two
 * layers: an error means that the store failed, an empty optional that there is no such entry. The
 * two update methods hold a process-wide mutex from load to save, because they write the entity
 * back whole.
 */
#include "application/services/prompt_service.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "common/excerpt.hpp"
#include "common/logging.hpp"

namespace lanternix::application {
namespace {

using domain::FlowId;
using domain::LocalPromptId;
using domain::Prompt;
using domain::PromptFlow;
using domain::PromptVersion;
using domain::VersionId;

std::shared_ptr<spdlog::logger> prompt_service_log() {
    static const auto logger = common::logging::get("lanternix_lib::application::services::prompt_service");
    return logger;
}

// A change loads an entity, changes the copy and stores it whole. Changes of the same kind in this
// process run one at a time, so that one never stores over what another stored after its load.
std::mutex& prompt_changes() {
    // Function-local, so it is built once at first use and shared by every PromptService in the
    // process. A mutex inside the service would guard nothing, as each command call has a service
    // of its own.
    static std::mutex m;
    return m;
}
// Flows have their own mutex, so a flow update does not wait for a prompt update.
std::mutex& flow_changes() {
    static std::mutex m;
    return m;
}

}  // namespace

PromptService::PromptService(std::shared_ptr<domain::PromptRepository> prompts,
                             std::shared_ptr<domain::FlowRepository> flows)
    : prompts_(std::move(prompts)), flows_(std::move(flows)) {}

// ------------------------------------------------------------------------------------- prompts

AppResult<Prompt> PromptService::create_prompt(std::string name, std::optional<std::string> description,
                                               std::string initial_content) {
    prompt_service_log()->info("Creating new prompt: {}", common::excerpt(name));
    // The prompt comes first because the version needs its id. Both are complete in memory before
    // the store is touched, so refused content leaves no prompt behind.
    auto prompt = Prompt::create(name, description);
    if (!prompt) return std::unexpected(std::move(prompt).error());
    auto version = PromptVersion::create(prompt->id(), 1, std::move(initial_content));
    if (!version) return std::unexpected(std::move(version).error());
    if (auto saved = prompts_->save_prompt_with_version(*prompt, *version); !saved) {
        return std::unexpected(std::move(saved).error());
    }
    prompt_service_log()->info("Created prompt {} with version 1", prompt->id().as_str());
    return std::move(*prompt);
}

AppResult<PromptVersion> PromptService::create_version(std::string prompt_id, std::string content) {
    prompt_service_log()->info("Creating new version for prompt: {}", prompt_id);
    // Takes over the string: from here on `prompt_id` is moved from, and messages must use
    // `id.as_str()`.
    const LocalPromptId id(std::move(prompt_id));
    auto versions = prompts_->get_versions(id);
    if (!versions) return std::unexpected(std::move(versions).error());
    // A prompt without versions may not exist at all (an id of another user's library): that is
    // told as such, not as the store's refusal of a version without its prompt.
    if (versions->empty()) {
        auto prompt = prompts_->get_prompt(id);
        // The outer result tells whether the store could answer, the inner optional whether the
        // prompt exists. An existing prompt without versions goes on and gets number 1.
        if (!prompt) return std::unexpected(std::move(prompt).error());
        if (!*prompt) return std::unexpected(ApplicationError::not_found("Prompt not found: " + id.as_str()));
    }
    // The scan does not lean on the order of the list. Stored versions 1, 2 and 5 give 6; an empty
    // list leaves 0, so the new version is 1.
    std::uint32_t highest = 0;
    for (const auto& v : *versions) highest = std::max(highest, v.version_number());
    // Must come before the addition: at 4294967295 the unsigned `highest + 1` would wrap round to
    // 0.
    if (highest == std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(
            ApplicationError::invalid_state("Prompt " + id.as_str() + " has no version number left"));
    }
    auto version = PromptVersion::create(id, highest + 1, std::move(content));
    if (!version) return std::unexpected(std::move(version).error());
    if (auto saved = prompts_->save_version(*version); !saved) return std::unexpected(std::move(saved).error());
    prompt_service_log()->info("Created version {} for prompt", version->version_number());
    return std::move(*version);
}

AppResult<std::optional<PromptVersion>> PromptService::get_latest_version(const std::string& prompt_id) {
    prompt_service_log()->debug("Getting latest version for prompt: {}", prompt_id);
    auto latest = prompts_->get_latest_version(LocalPromptId(prompt_id));
    if (!latest) return std::unexpected(std::move(latest).error());
    return std::move(*latest);
}

AppResult<std::optional<PromptVersion>> PromptService::get_version(const std::string& version_id) {
    prompt_service_log()->debug("Getting version: {}", version_id);
    auto version = prompts_->get_version(VersionId(version_id));
    if (!version) return std::unexpected(std::move(version).error());
    return std::move(*version);
}

AppResult<void> PromptService::delete_prompt(const std::string& prompt_id) {
    prompt_service_log()->info("Deleting prompt: {}", prompt_id);
    if (auto deleted = prompts_->delete_prompt(LocalPromptId(prompt_id)); !deleted) {
        return std::unexpected(std::move(deleted).error());
    }
    return {};
}

// Loads the prompt, sends each given value through its setter and stores the result whole. A
// missing prompt or a refused value returns before save_prompt, so the stored prompt then stays as
// it was.
AppResult<Prompt> PromptService::update_prompt_by_id(const std::string& id, std::optional<std::string> name,
                                                     std::optional<std::string> description) {
    prompt_service_log()->info("Updating prompt by ID: {}", id);
    // Held until return, so that load and save form one step. Locked only after the load, two
    // callers could start from the same old prompt, one changing the name and the other the
    // description, and the later save would undo the earlier.
    std::lock_guard serial(prompt_changes());
    auto loaded = prompts_->get_prompt(LocalPromptId(id));
    if (!loaded) return std::unexpected(std::move(loaded).error());
    if (!*loaded) return std::unexpected(ApplicationError::not_found("Prompt not found: " + id));
    Prompt prompt = std::move(**loaded);
    if (name) {
        // The setter is called on an rvalue and hands back a new result, so `prompt` counts as
        // moved from until the assignment below. The error path returns without reading it.
        auto changed = std::move(prompt).set_name(*name);
        if (!changed) return std::unexpected(std::move(changed).error());
        prompt = std::move(*changed);
    }
    // `nullopt` means leave the description alone, not remove it; a blank text goes to
    // set_description like any other value.
    if (description) {
        auto changed = std::move(prompt).set_description(description);
        if (!changed) return std::unexpected(std::move(changed).error());
        prompt = std::move(*changed);
    }
    // Runs also when neither value was given. The caller gets the entity built here, not one read
    // back from the store.
    if (auto saved = prompts_->save_prompt(prompt); !saved) return std::unexpected(std::move(saved).error());
    return prompt;
}

AppResult<std::optional<Prompt>> PromptService::get_prompt(const std::string& id) {
    prompt_service_log()->debug("Getting prompt: {}", id);
    auto prompt = prompts_->get_prompt(LocalPromptId(id));
    if (!prompt) return std::unexpected(std::move(prompt).error());
    return std::move(*prompt);
}

AppResult<std::vector<Prompt>> PromptService::list_prompts() {
    prompt_service_log()->debug("Listing all prompts");
    auto all = prompts_->list_prompts();
    if (!all) return std::unexpected(std::move(all).error());
    return std::move(*all);
}

AppResult<std::vector<PromptVersion>> PromptService::get_prompt_versions(const std::string& prompt_id) {
    prompt_service_log()->debug("Getting versions for prompt: {}", prompt_id);
    auto versions = prompts_->get_versions(LocalPromptId(prompt_id));
    if (!versions) return std::unexpected(std::move(versions).error());
    return std::move(*versions);
}

AppResult<bool> PromptService::name_exists(const std::string& name, const std::optional<std::string>& exclude_id) {
    std::optional<LocalPromptId> exclude;
    // Lets a caller leave one prompt out of the search, for instance the one being renamed, whose
    // own name would otherwise count as taken.
    if (exclude_id) exclude = LocalPromptId(*exclude_id);
    auto exists = prompts_->name_exists(name, exclude);
    if (!exists) return std::unexpected(std::move(exists).error());
    return *exists;
}

AppResult<std::vector<PromptFlow>> PromptService::find_flows_using_prompt(const std::string& prompt_id) {
    prompt_service_log()->debug("Finding flows using prompt: {}", prompt_id);
    // The flow store answers this, since the steps that name prompts belong to flows. The id is
    // not looked up among the prompts first, so no not-found error is raised here for an unknown
    // one.
    auto flows = flows_->find_flows_by_prompt(LocalPromptId(prompt_id));
    if (!flows) return std::unexpected(std::move(flows).error());
    return std::move(*flows);
}

// --------------------------------------------------------------------------------------- flows

AppResult<PromptFlow> PromptService::create_flow(std::string name, std::optional<std::string> description,
                                                 std::vector<domain::FlowStep> steps) {
    prompt_service_log()->info("Creating new flow: {}", common::excerpt(name));
    // Takes no flow_changes() lock: the flow is new, so there is no earlier load that could go
    // stale before the save.
    auto flow = PromptFlow::create(name, description, std::move(steps));
    if (!flow) return std::unexpected(std::move(flow).error());
    if (auto saved = flows_->save_flow(*flow); !saved) return std::unexpected(std::move(saved).error());
    prompt_service_log()->info("Created flow: {}", flow->id().as_str());
    return std::move(*flow);
}

// Works like update_prompt_by_id, under the flow mutex. The setters run one after the other on the
// same local flow, so refused steps also drop a name accepted just before, and nothing is stored.
AppResult<PromptFlow> PromptService::update_flow_by_id(const std::string& id, std::optional<std::string> name,
                                                       std::optional<std::string> description,
                                                       std::optional<std::vector<domain::FlowStep>> steps) {
    prompt_service_log()->info("Updating flow by ID: {}", id);
    std::lock_guard serial(flow_changes());
    auto loaded = flows_->get_flow(FlowId(id));
    if (!loaded) return std::unexpected(std::move(loaded).error());
    if (!*loaded) return std::unexpected(ApplicationError::not_found("Flow not found: " + id));
    PromptFlow flow = std::move(**loaded);
    if (name) {
        auto changed = std::move(flow).set_name(*name);
        if (!changed) return std::unexpected(std::move(changed).error());
        flow = std::move(*changed);
    }
    if (description) {
        auto changed = std::move(flow).set_description(description);
        if (!changed) return std::unexpected(std::move(changed).error());
        flow = std::move(*changed);
    }
    if (steps) {
        // An empty vector counts as given and goes to set_steps, which judges it; only `nullopt`
        // leaves the steps alone.
        auto changed = std::move(flow).set_steps(std::move(*steps));
        if (!changed) return std::unexpected(std::move(changed).error());
        flow = std::move(*changed);
    }
    if (auto saved = flows_->save_flow(flow); !saved) return std::unexpected(std::move(saved).error());
    return flow;
}

AppResult<std::optional<PromptFlow>> PromptService::get_flow(const std::string& id) {
    prompt_service_log()->debug("Getting flow: {}", id);
    auto flow = flows_->get_flow(FlowId(id));
    if (!flow) return std::unexpected(std::move(flow).error());
    return std::move(*flow);
}

AppResult<std::vector<PromptFlow>> PromptService::list_flows() {
    prompt_service_log()->debug("Listing all flows");
    auto all = flows_->list_flows();
    if (!all) return std::unexpected(std::move(all).error());
    return std::move(*all);
}

AppResult<void> PromptService::delete_flow(const std::string& id) {
    prompt_service_log()->info("Deleting flow: {}", id);
    if (auto deleted = flows_->delete_flow(FlowId(id)); !deleted) return std::unexpected(std::move(deleted).error());
    return {};
}

AppResult<std::uint64_t> PromptService::flow_count() {
    auto n = flows_->count();
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint64_t>(*n);
}

AppResult<bool> PromptService::flow_name_exists(const std::string& name, const std::optional<std::string>& exclude_id) {
    std::optional<FlowId> exclude;
    if (exclude_id) exclude = FlowId(*exclude_id);
    auto exists = flows_->name_exists(name, exclude);
    if (!exists) return std::unexpected(std::move(exists).error());
    return *exists;
}

}  // namespace lanternix::application
