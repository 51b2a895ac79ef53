/*
 * Converts domain objects into the records the interface receives. Small records are built by
 * position in a braced list, while the larger ones are filled member by member. Nested records go
 * through their own factory: a flow converts each step, a batch result its run, an assistant its
 * context strategy. Typed ids become plain strings, and optional values stay optional unless a
 * factory gives them a default.
 */
#include "application/dto/response.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace lanternix::application::dto {
namespace {

// Turns an optional typed id into optional text. Naming std::optional<std::string> in the first
// branch gives the conditional a type that std::nullopt can convert to.
template <class Id>
std::optional<std::string> id_text(const std::optional<Id>& id) {
    return id ? std::optional<std::string>(id->as_str()) : std::nullopt;
}

}  // namespace

PromptResponse PromptResponse::from_prompt(const domain::Prompt& p) {
    // The values follow the member order of the struct. Id and name are both text, so swapping
    // them would compile and send wrong data.
    return PromptResponse{p.id().as_str(), p.name(), p.description(), p.created_at(), p.updated_at()};
}

PromptVersionResponse PromptVersionResponse::from_version(const domain::PromptVersion& v) {
    return PromptVersionResponse{v.id().as_str(), v.prompt_id().as_str(), v.version_number(),
                                 v.content(),     v.created_at(),         v.change_hash()};
}

FlowStepResponse FlowStepResponse::from_step(const domain::FlowStep& step) {
    return FlowStepResponse{step.order, step.prompt_id, step.version_id};
}

FlowResponse FlowResponse::from_flow(const domain::PromptFlow& flow) {
    // The empty braces hold the place of steps, which is filled below; without them created_at
    // would be matched to the wrong member.
    FlowResponse r{flow.id().as_str(), flow.name(), flow.description(), {}, flow.created_at(), flow.updated_at()};
    r.steps.reserve(flow.steps().size());
    for (const auto& step : flow.steps()) r.steps.push_back(FlowStepResponse::from_step(step));
    return r;
}

TestCaseResponse TestCaseResponse::from_test_case(const domain::TestCase& t) {
    return TestCaseResponse{t.id().as_str(),      t.name(),          t.description(),       id_text(t.prompt_id()),
                            id_text(t.flow_id()), t.input_context(), t.expected_behavior(), t.mock_response(),
                            t.created_at()};
}

TestRunResponse TestRunResponse::from_test_run(const domain::TestRun& run) {
    std::string status;
    // There is no default case, so compilers that check enum switches can point out a new
    // TestStatus. A value outside the three would leave status empty.
    switch (run.status) {
        case domain::TestStatus::Passed: status = "passed"; break;
        case domain::TestStatus::Failed: status = "failed"; break;
        case domain::TestStatus::Error: status = "error"; break;
    }
    return TestRunResponse{run.id.as_str(),   run.test_case_id.as_str(), std::move(status),
                           run.actual_output, run.executed_at,           run.duration_ms};
}

BatchTestResultResponse BatchTestResultResponse::from_test_case_and_run(const domain::TestCase& test_case,
                                                                        const domain::TestRun& run) {
    // The pair must belong together: the id is taken from the test case and again from the run,
    // and nothing here compares them.
    return BatchTestResultResponse{test_case.id().as_str(), test_case.name(), TestRunResponse::from_test_run(run)};
}

std::string_view to_string(ContextStrategyType type) { return record::enum_text(type); }

ContextStrategyConfigResponse ContextStrategyConfigResponse::from_config(const domain::ContextStrategyConfig& c) {
    // The starting value equals the default of the response member and is what remains if no case
    // matches.
    ContextStrategyType type = ContextStrategyType::SlidingWindow;
    switch (c.strategy) {
        case domain::ContextStrategy::None: type = ContextStrategyType::None; break;
        case domain::ContextStrategy::SlidingWindow: type = ContextStrategyType::SlidingWindow; break;
        case domain::ContextStrategy::AISummarization: type = ContextStrategyType::AISummarization; break;
    }
    return ContextStrategyConfigResponse{type, c.max_context_tokens, c.min_recent_messages,
                                         c.summarization_threshold_percent, c.recent_messages_to_keep};
}

AssistantResponse AssistantResponse::from_assistant(domain::Assistant a) {
    // Filled by assignment so that name, the second member, can be read near the end; a braced
    // list would evaluate it before most other reads of the assistant.
    AssistantResponse r;
    r.id = a.id().as_str();
    r.prompt_id = id_text(a.prompt_id());
    r.prompt_version_id = id_text(a.prompt_version_id());
    r.flow_id = id_text(a.flow_id());
    r.model = a.model();
    r.temperature = a.temperature();
    r.max_tokens = a.max_tokens();
    r.is_default = a.is_default();
    r.is_favorite = a.is_favorite();
    r.enable_context_injection = a.enable_context_injection();
    r.enable_web_search = a.enable_web_search();
    r.context_strategy = ContextStrategyConfigResponse::from_config(a.context_strategy());
    r.marketplace_id = a.marketplace_id();
    r.install_type = a.install_type();
    r.install_record_id = a.install_record_id();
    r.marketplace_version_number = a.marketplace_version_number();
    r.created_at = a.created_at();
    r.updated_at = a.updated_at();
    // Last: each takes its member out of `a`.
    r.name = std::move(a).name();
    r.description = std::move(a).description();
    r.system_prompt = std::move(a).system_prompt();
    return r;
}

SettingsResponse SettingsResponse::from_settings(const domain::Settings& s) {
    SettingsResponse r;
    r.has_assistant_id = s.assistant_id.has_value();
    r.has_prompt_id = s.prompt_id.has_value();
    // Any one of the three is enough. With no ids and a system prompt of blanks only, trim leaves
    // nothing and the result is false, though the untrimmed prompt is still passed on below.
    r.is_complete = s.assistant_id || s.prompt_id || (s.system_prompt && !common::utf8::trim(*s.system_prompt).empty());
    r.model = s.model;
    r.system_prompt = s.system_prompt;
    if (s.temperature) r.temperature = s.temperature->value();
    if (s.max_tokens) r.max_tokens = s.max_tokens->value();
    r.show_test_panels = s.show_test_panels.value_or(false);
    r.display_name = s.display_name;
    r.locale = s.locale;
    r.updated_at = s.updated_at;
    r.change_hash = s.change_hash;
    return r;
}

ConversationResponse ConversationResponse::from_conversation(const domain::Conversation& c) {
    ConversationResponse r;
    r.id = c.id;
    r.thread_id = c.thread_id;
    r.message_count = c.messages.size();
    r.has_thread = c.thread_id.has_value();
    r.created_at = c.created_at;
    r.updated_at = c.updated_at;
    // get_title() supplies the title to show, while has_stored_title below looks at the stored
    // field alone, so the two can differ.
    r.title = c.get_title();
    r.has_stored_title = c.title.has_value();
    r.last_message_preview = c.get_last_message_preview();
    r.assistant_id = c.assistant_id;
    r.assistant_locked = c.assistant_locked;
    r.locked = c.locked;
    r.locked_reason = c.locked_reason;
    r.deleted_assistant_name = c.deleted_assistant_name;
    return r;
}

SyncStatusResponse SyncStatusResponse::from(domain::SyncServiceStatus status) {
    SyncStatusResponse r;
    r.available = status.available;
    r.signed_in = status.signed_in;
    std::optional<common::Timestamp> latest;
    // One pass finds the newest sync time and adds up the pending counts. Rows at 10:00, no time
    // and 12:00 with 2, 1 and 3 pending give 12:00 and 6. With no rows the time stays absent and
    // the count 0.
    for (const auto& row : status.metadata) {
        if (row.last_sync_time && (!latest || *row.last_sync_time > *latest)) latest = row.last_sync_time;
        r.pending_count += row.pending_count;
    }
    if (latest) r.last_sync_time = common::format_store_time(*latest);
    return r;
}

}  // namespace lanternix::application::dto
