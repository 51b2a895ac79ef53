/*
 * Checks, changes and stores assistants, and keeps them in step with the prompts, flows and
 * conversations tied to them. Ids arrive as text and are parsed before they reach the assistant
 * repository, and a failure at any step is returned at once as the error of the AppResult. Update,
 * selection, favorite and deletion hold one process-wide mutex from their first read to their last
 * write. Deletion also locks the assistant's conversations and puts them back if it fails.
 */
#include "application/services/assistant_service.hpp"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/excerpt.hpp"
#include "common/logging.hpp"

namespace lanternix::application {
namespace {

using domain::Assistant;
using domain::FlowId;
using domain::LocalAssistantId;
using domain::LocalPromptId;
using domain::VersionId;

std::shared_ptr<spdlog::logger> assistant_service_log() {
    static const auto logger = common::logging::get("lanternix_lib::application::services::assistant_service");
    return logger;
}

// Changes of stored assistants load the row, change the copy and store it whole, and the selection
// rewrites the default flags. In this process they run one at a time, so that none stores over
// what another stored after its load (a selection undone by an update that loaded before it, or two
// updates of one assistant losing one of them).
std::mutex& assistant_changes() {
    // One mutex for all service objects in the process. It is not recursive, so a method that
    // holds it must not call another one that takes it; name_exists and validate_references take
    // no lock, which lets update_assistant call them while holding it.
    static std::mutex m;
    return m;
}

constexpr std::string_view kUnknownAssistant = "Unknown Assistant";

DomainError name_taken(std::string_view name) {
    return DomainError::business_rule(fmt::format("Assistant name '{}' already exists", name));
}

// Applies a change that may fail to `a`.
template <class Change>
AppResult<void> apply(Assistant& a, Change&& change) {
    // The change gets the assistant as an rvalue and may have moved its contents away before it
    // fails. After an error `a` must therefore not be used again, and the callers return straight
    // away.
    auto changed = std::forward<Change>(change)(std::move(a));
    if (!changed) return std::unexpected(std::move(changed).error());
    a = std::move(*changed);
    return {};
}

// The three texts of the interface's strategy types, exact case.
std::optional<domain::ContextStrategy> strategy_from_type(std::string_view text) {
    // "Sliding_Window" or an empty text matches nothing and gives nullopt, which update_assistant
    // reports as invalid input.
    if (text == "none") return domain::ContextStrategy::None;
    if (text == "sliding_window") return domain::ContextStrategy::SlidingWindow;
    if (text == "ai_summarization") return domain::ContextStrategy::AISummarization;
    return std::nullopt;
}

}  // namespace

AssistantService::AssistantService(std::shared_ptr<domain::AssistantRepository> assistants,
                                   std::shared_ptr<domain::PromptRepository> prompts,
                                   std::shared_ptr<domain::FlowRepository> flows,
                                   std::shared_ptr<domain::ConversationRepository> conversations)
    : assistants_(std::move(assistants)),
      prompts_(std::move(prompts)),
      flows_(std::move(flows)),
      conversations_(std::move(conversations)) {}

AppResult<bool> AssistantService::name_exists(const std::string& name, const std::optional<std::string>& exclude_id) {
    // Stays empty without exclude_id. An exclude_id that cannot be parsed is an error, not a check
    // without an exception.
    std::optional<LocalAssistantId> exclude;
    if (exclude_id) {
        auto id = LocalAssistantId::from_string(*exclude_id);
        if (!id) return std::unexpected(std::move(id).error());
        exclude = std::move(*id);
    }
    auto exists = assistants_->name_exists(name, exclude);
    if (!exists) return std::unexpected(std::move(exists).error());
    return *exists;
}

// Returns parsed ids only once every row they name has been found. A version is looked at only
// together with a prompt: given alone or with a flow, it is ignored and left out of the result. No
// ids at all is a success with empty references.
AppResult<ValidatedReferences> AssistantService::validate_references(const std::optional<std::string>& prompt_id,
                                                                     const std::optional<std::string>& version_id,
                                                                     const std::optional<std::string>& flow_id) {
    if (prompt_id && flow_id) {
        return std::unexpected(DomainError::business_rule("Assistant cannot reference both a prompt and a flow"));
    }
    ValidatedReferences refs;
    if (prompt_id) {
        auto id = LocalPromptId::from_string(*prompt_id);
        if (!id) return std::unexpected(std::move(id).error());
        auto prompt = prompts_->get_prompt(*id);
        if (!prompt) return std::unexpected(std::move(prompt).error());
        // Two levels of result: the outer one is a failed query, handled above, and the inner one
        // an empty optional for a row that does not exist.
        if (!*prompt) return std::unexpected(ApplicationError::not_found("Prompt not found: " + *prompt_id));
        if (version_id) {
            auto vid = VersionId::from_string(*version_id);
            if (!vid) return std::unexpected(std::move(vid).error());
            auto version = prompts_->get_version(*vid);
            if (!version) return std::unexpected(std::move(version).error());
            if (!*version) return std::unexpected(ApplicationError::not_found("Version not found: " + *version_id));
            // An existing version may still belong to another prompt: prompt A given with a
            // version of prompt B ends here, so an assistant is not linked to a mismatched pair.
            if ((*version)->prompt_id().as_str() != *prompt_id) {
                return std::unexpected(DomainError::business_rule(
                    fmt::format("Version {} does not belong to prompt {}", *version_id, *prompt_id)));
            }
            refs.version_id = std::move(*vid);
        }
        refs.prompt_id = std::move(*id);
    } else if (flow_id) {
        auto id = FlowId::from_string(*flow_id);
        if (!id) return std::unexpected(std::move(id).error());
        auto flow = flows_->get_flow(*id);
        if (!flow) return std::unexpected(std::move(flow).error());
        if (!*flow) return std::unexpected(ApplicationError::not_found("Flow not found: " + *flow_id));
        refs.flow_id = std::move(*id);
    }
    return refs;
}

// Every check and every setter runs before the single save at the end, so a failure on the way
// leaves nothing stored.
AppResult<Assistant> AssistantService::create_assistant(CreateAssistantInput input) {
    assistant_service_log()->info("Creating new assistant: {}", common::excerpt(input.name));
    auto taken = name_exists(input.name, std::nullopt);
    if (!taken) return std::unexpected(std::move(taken).error());
    if (*taken) return std::unexpected(name_taken(input.name));
    auto refs = validate_references(input.prompt_id, input.prompt_version_id, input.flow_id);
    if (!refs) return std::unexpected(std::move(refs).error());

    // Without a prompt or flow the assistant is standalone, even if a version id was given.
    // Otherwise create gets a prompt or a flow but not both, because validate_references has
    // refused that pair.
    auto built = (!refs->prompt_id && !refs->flow_id)
                     ? Assistant::new_standalone(input.name, input.description)
                     : Assistant::create(input.name, input.description, std::move(refs->prompt_id),
                                         std::move(refs->version_id), std::move(refs->flow_id));
    if (!built) return std::unexpected(std::move(built).error());
    Assistant a = std::move(*built);

    // Only the values that were given are applied; the others keep what the constructor chose.
    // Setters that can refuse a value go through apply, while those that return the assistant
    // directly are assigned.
    if (input.model) a = std::move(a).set_model(std::move(input.model));
    if (input.system_prompt) {
        auto r = apply(a, [&](Assistant&& x) { return std::move(x).set_system_prompt(input.system_prompt); });
        if (!r) return std::unexpected(std::move(r).error());
    }
    if (input.temperature) {
        auto r = apply(a, [&](Assistant&& x) { return std::move(x).set_temperature(input.temperature); });
        if (!r) return std::unexpected(std::move(r).error());
    }
    if (input.max_tokens) {
        auto r = apply(a, [&](Assistant&& x) { return std::move(x).set_max_tokens(input.max_tokens); });
        if (!r) return std::unexpected(std::move(r).error());
    }
    if (input.enable_context_injection) a = std::move(a).update_context_injection(*input.enable_context_injection);
    if (input.enable_web_search) a = std::move(a).update_web_search(*input.enable_web_search);

    if (auto saved = assistants_->save_assistant(a); !saved) return std::unexpected(std::move(saved).error());
    assistant_service_log()->info("Created assistant {}", a.id().as_str());
    return a;
}

// Loads the row, applies the given members to the copy and stores it whole; a member left out
// keeps its stored value. Since the save comes last, an error before it leaves the stored row as
// it was.
AppResult<Assistant> AssistantService::update_assistant(UpdateAssistantInput input) {
    assistant_service_log()->info("Updating assistant: {}", input.id);
    auto id = LocalAssistantId::from_string(input.id);
    if (!id) return std::unexpected(std::move(id).error());

    // Parsing the id needs no stored data and is done before the lock. From here the lock is held
    // until the return, so the load and the save act as one step towards the other changes.
    std::lock_guard serial(assistant_changes());
    auto loaded = assistants_->get_assistant(*id);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    if (!*loaded) return std::unexpected(ApplicationError::not_found("Assistant not found: " + input.id));
    Assistant a = std::move(**loaded);

    if (input.name) {
        // The assistant's own id is passed as the exception, so that sending its current name
        // again is not taken for a clash.
        auto taken = name_exists(*input.name, input.id);
        if (!taken) return std::unexpected(std::move(taken).error());
        if (*taken) return std::unexpected(name_taken(*input.name));
    }
    ValidatedReferences refs;
    // A version id alone does not get here: to change the version, the caller has to send the
    // prompt id with it.
    if (input.prompt_id || input.flow_id) {
        auto checked = validate_references(input.prompt_id, input.prompt_version_id, input.flow_id);
        if (!checked) return std::unexpected(std::move(checked).error());
        refs = std::move(*checked);
    }

    if (input.name) {
        auto r = apply(a, [&](Assistant&& x) { return std::move(x).set_name(*input.name); });
        if (!r) return std::unexpected(std::move(r).error());
    }
    if (input.description) {
        auto r = apply(a, [&](Assistant&& x) { return std::move(x).set_description(input.description); });
        if (!r) return std::unexpected(std::move(r).error());
    }

    // Clearing comes before setting so that one call can replace a reference: clear_flow together
    // with a prompt_id drops the flow and then links the prompt. In the opposite order,
    // clear_prompt with a new prompt_id would remove the prompt just set.
    if (input.clear_prompt && input.clear_flow) {
        a = std::move(a).clear_all_references();
    } else if (input.clear_prompt) {
        a = std::move(a).clear_prompt();
    } else if (input.clear_flow) {
        a = std::move(a).clear_flow();
    }
    // The two branches cannot compete, since validate_references fills in either the prompt or the
    // flow. A prompt sent without a version is set with an empty version.
    if (refs.prompt_id) {
        a = std::move(a).set_prompt(std::move(*refs.prompt_id), std::move(refs.version_id));
    } else if (refs.flow_id) {
        a = std::move(a).set_flow(std::move(*refs.flow_id));
    }

    if (input.model) a = std::move(a).set_model(std::move(input.model));
    if (input.system_prompt) {
        auto r = apply(a, [&](Assistant&& x) { return std::move(x).set_system_prompt(input.system_prompt); });
        if (!r) return std::unexpected(std::move(r).error());
    }
    if (input.temperature) {
        auto r = apply(a, [&](Assistant&& x) { return std::move(x).set_temperature(input.temperature); });
        if (!r) return std::unexpected(std::move(r).error());
    }
    if (input.max_tokens) {
        auto r = apply(a, [&](Assistant&& x) { return std::move(x).set_max_tokens(input.max_tokens); });
        if (!r) return std::unexpected(std::move(r).error());
    }
    if (input.enable_context_injection) a = std::move(a).update_context_injection(*input.enable_context_injection);
    if (input.enable_web_search) a = std::move(a).update_web_search(*input.enable_web_search);

    if (input.context_strategy_type) {
        auto strategy = strategy_from_type(*input.context_strategy_type);
        if (!strategy) {
            return std::unexpected(DomainError::invalid_input(
                "context_strategy_type",
                fmt::format("Invalid context strategy type: {}. Must be one of: none, sliding_window, ai_summarization",
                            common::excerpt(*input.context_strategy_type))));
        }
        // Starts from the assistant's present configuration and replaces only the strategy, so
        // that its other settings survive the switch.
        domain::ContextStrategyConfig config = a.context_strategy();
        config.strategy = *strategy;
        a = std::move(a).set_context_strategy(config);
    }

    if (auto saved = assistants_->save_assistant(a); !saved) return std::unexpected(std::move(saved).error());
    assistant_service_log()->info("Updated assistant {}", a.id().as_str());
    return a;
}

AppResult<void> AssistantService::select_assistant(const std::string& id) {
    assistant_service_log()->info("Selecting assistant as default: {}", id);
    auto checked = LocalAssistantId::from_string(id);
    if (!checked) return std::unexpected(std::move(checked).error());
    std::lock_guard serial(assistant_changes());
    // Checked under the same lock as set_default, so that a deletion through this service cannot
    // slip in between and leave the default on an assistant that is gone.
    auto exists = assistants_->exists(*checked);
    if (!exists) return std::unexpected(std::move(exists).error());
    if (!*exists) return std::unexpected(ApplicationError::not_found("Assistant not found: " + id));
    if (auto set = assistants_->set_default(*checked); !set) return std::unexpected(std::move(set).error());
    assistant_service_log()->info("Assistant {} set as default", id);
    return {};
}

AppResult<std::vector<Assistant>> AssistantService::find_by_flow(const std::string& flow_id) {
    assistant_service_log()->debug("Finding assistants using flow: {}", flow_id);
    auto id = FlowId::from_string(flow_id);
    if (!id) return std::unexpected(std::move(id).error());
    // Only the form of the id has been checked. The flow itself is not looked up, so an id of no
    // existing flow is not reported as not found here.
    auto found = assistants_->find_by_flow(*id);
    if (!found) return std::unexpected(std::move(found).error());
    return std::move(*found);
}

AppResult<std::vector<Assistant>> AssistantService::find_by_prompt(const std::string& prompt_id) {
    assistant_service_log()->debug("Finding assistants using prompt: {}", prompt_id);
    auto id = LocalPromptId::from_string(prompt_id);
    if (!id) return std::unexpected(std::move(id).error());
    auto found = assistants_->find_by_prompt(*id);
    if (!found) return std::unexpected(std::move(found).error());
    return std::move(*found);
}

// A missing assistant is a success with an empty optional here, unlike in update_assistant and
// toggle_favorite, which report it as not found. Callers have to check both levels.
AppResult<std::optional<Assistant>> AssistantService::get_assistant(const std::string& id) {
    assistant_service_log()->debug("Getting assistant: {}", id);
    auto checked = LocalAssistantId::from_string(id);
    if (!checked) return std::unexpected(std::move(checked).error());
    auto found = assistants_->get_assistant(*checked);
    if (!found) return std::unexpected(std::move(found).error());
    return std::move(*found);
}

AppResult<std::vector<Assistant>> AssistantService::list_assistants() {
    assistant_service_log()->debug("Listing all assistants");
    auto all = assistants_->list_assistants();
    if (!all) return std::unexpected(std::move(all).error());
    return std::move(*all);
}

AppResult<std::optional<Assistant>> AssistantService::get_selected_assistant() {
    assistant_service_log()->debug("Getting selected assistant");
    auto found = assistants_->get_default();
    if (!found) return std::unexpected(std::move(found).error());
    return std::move(*found);
}

AppResult<void> AssistantService::clear_selection() {
    assistant_service_log()->info("Clearing assistant selection");
    // Takes the lock because the default flags are part of the stored rows: an update that loaded
    // its row before the clearing could otherwise store the old flag again.
    std::lock_guard serial(assistant_changes());
    if (auto cleared = assistants_->clear_default(); !cleared) return std::unexpected(std::move(cleared).error());
    return {};
}

AppResult<Assistant> AssistantService::toggle_favorite(const std::string& id) {
    assistant_service_log()->info("Toggling favorite status for assistant: {}", id);
    auto checked = LocalAssistantId::from_string(id);
    if (!checked) return std::unexpected(std::move(checked).error());
    std::lock_guard serial(assistant_changes());
    auto loaded = assistants_->get_assistant(*checked);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    if (!*loaded) return std::unexpected(ApplicationError::not_found("Assistant not found: " + id));
    // Read before the next line moves the assistant out of `loaded`. The lock makes two
    // simultaneous toggles cancel out: without it both could read false and both store true.
    const bool favorite = !(*loaded)->is_favorite();
    Assistant a = std::move(**loaded).set_favorite(favorite);
    if (auto saved = assistants_->save_assistant(a); !saved) return std::unexpected(std::move(saved).error());
    assistant_service_log()->info("Toggled favorite status for assistant {} to {}", id, favorite);
    return a;
}

// Locks every conversation bound to the assistant, then runs `write`, and undoes the locking if
// either part fails. With this order the assistant is not removed while one of its conversations
// is still open for use. The undoing is a series of ordinary saves: one that fails is logged, the
// rest are still tried, and the caller gets the error that started it.
template <class Write>
AppResult<void> AssistantService::with_conversations_locked(const std::string& id, const std::string& name,
                                                            Write&& write) {
    // Each conversation this locks, as it was before, so that a failure can put it back:
    // conversations locked for an assistant that still exists could never be used again.
    std::vector<domain::Conversation> changed;
    // Captures `changed` by reference, so each call covers exactly the conversations recorded up
    // to that moment.
    auto put_back = [&] {
        for (const auto& original : changed) {
            if (auto restored = conversations_->save(original); !restored) {
                assistant_service_log()->warn("Failed to unlock conversation {} after a failed deletion: {}",
                                              original.id, restored.error().display());
            }
        }
    };

    auto bound = conversations_->find_by_assistant_id(id);
    if (!bound) return std::unexpected(std::move(bound).error());
    for (auto& conversation : *bound) {
        const bool was_locked = conversation.locked;
        // The copy must be taken before the locking call below changes the conversation. One that
        // was locked already needs none, because it is not put back.
        domain::Conversation original = was_locked ? domain::Conversation{} : conversation;
        conversation.lock_for_deleted_assistant(name);
        if (auto saved = conversations_->save(conversation); !saved) {
            put_back();
            return std::unexpected(std::move(saved).error());
        }
        // Recorded only after its save succeeded. With conversations A, B and C, where B was
        // locked before and saving C fails, the list holds just A: A is restored, B stays locked,
        // and the error of C is returned.
        if (!was_locked) changed.push_back(std::move(original));
    }
    // The logged number also counts conversations that were locked before this call.
    if (!bound->empty()) {
        assistant_service_log()->info("Locked {} conversation(s) for deleted assistant '{}'", bound->size(), name);
    }

    // Runs last, when all the locks are stored, and also when no conversation was bound.
    if (auto written = std::forward<Write>(write)(); !written) {
        put_back();
        return std::unexpected(std::move(written).error());
    }
    return {};
}

// Holds the lock over the whole deletion, so that an update cannot load the row before it is
// deleted and store it again afterwards.
AppResult<void> AssistantService::delete_assistant(const std::string& id) {
    assistant_service_log()->info("Deleting assistant: {}", id);
    auto checked = LocalAssistantId::from_string(id);
    if (!checked) return std::unexpected(std::move(checked).error());
    std::lock_guard serial(assistant_changes());
    auto loaded = assistants_->get_assistant(*checked);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    // A row that is already gone is not an error here. The work goes on under the substitute name,
    // so that conversations still bound to the id get locked.
    const std::string name = *loaded ? (*loaded)->name() : std::string(kUnknownAssistant);
    // The lambda may capture by reference because it is called before with_conversations_locked
    // returns.
    return with_conversations_locked(id, name, [&] { return assistants_->delete_assistant(*checked); });
}

}  // namespace lanternix::application
