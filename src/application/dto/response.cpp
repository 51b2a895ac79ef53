#include "application/dto/response.hpp"

#include <algorithm>

#include "common/float_text.hpp"
#include "common/utf8.hpp"

namespace lanternix::application::dto {
namespace {

void put_if(nlohmann::ordered_json& j, const char* key, const std::optional<std::string>& value) {
    if (value) j[key] = *value;
}

template <class Id>
std::optional<std::string> id_text(const std::optional<Id>& id) {
    return id ? std::optional<std::string>(id->as_str()) : std::nullopt;
}

void put_time(nlohmann::ordered_json& j, const char* key, common::Timestamp t) { j[key] = common::format_json_time(t); }

}  // namespace

PromptResponse PromptResponse::from_prompt(const domain::Prompt& p) {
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
    return BatchTestResultResponse{test_case.id().as_str(), test_case.name(), TestRunResponse::from_test_run(run)};
}

std::string_view to_string(ContextStrategyType type) {
    switch (type) {
        case ContextStrategyType::None: return "none";
        case ContextStrategyType::SlidingWindow: return "sliding_window";
        case ContextStrategyType::AISummarization: return "ai_summarization";
    }
    return "sliding_window";
}

ContextStrategyConfigResponse ContextStrategyConfigResponse::from_config(const domain::ContextStrategyConfig& c) {
    ContextStrategyType type = ContextStrategyType::SlidingWindow;
    switch (c.strategy) {
        case domain::ContextStrategy::None: type = ContextStrategyType::None; break;
        case domain::ContextStrategy::SlidingWindow: type = ContextStrategyType::SlidingWindow; break;
        case domain::ContextStrategy::AISummarization: type = ContextStrategyType::AISummarization; break;
    }
    return ContextStrategyConfigResponse{type, c.max_context_tokens, c.min_recent_messages,
                                         c.summarization_threshold_percent, c.recent_messages_to_keep};
}

AssistantResponse AssistantResponse::from_assistant(const domain::Assistant& a) {
    AssistantResponse r;
    r.id = a.id().as_str();
    r.name = a.name();
    r.description = a.description();
    r.prompt_id = id_text(a.prompt_id());
    r.prompt_version_id = id_text(a.prompt_version_id());
    r.flow_id = id_text(a.flow_id());
    r.model = a.model();
    r.system_prompt = a.system_prompt();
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
    return r;
}

SettingsResponse SettingsResponse::from_settings(const domain::Settings& s) {
    SettingsResponse r;
    r.has_assistant_id = s.assistant_id.has_value();
    r.has_prompt_id = s.prompt_id.has_value();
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
    for (const auto& row : status.metadata) {
        if (row.last_sync_time && (!latest || *row.last_sync_time > *latest)) latest = row.last_sync_time;
        r.pending_count += row.pending_count;
    }
    if (latest) r.last_sync_time = common::format_store_time(*latest);
    return r;
}

void to_json(nlohmann::ordered_json& j, const PromptResponse& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["name"] = d.name;
    put_if(j, "description", d.description);
    put_time(j, "createdAt", d.created_at);
    put_time(j, "updatedAt", d.updated_at);
}

void to_json(nlohmann::ordered_json& j, const PromptVersionResponse& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["promptId"] = d.prompt_id;
    j["versionNumber"] = d.version_number;
    j["content"] = d.content;
    put_time(j, "createdAt", d.created_at);
    put_if(j, "changeHash", d.change_hash);
}

void to_json(nlohmann::ordered_json& j, const FlowStepResponse& d) {
    j = nlohmann::ordered_json::object();
    j["order"] = d.order;
    j["promptId"] = d.prompt_id;
    put_if(j, "versionId", d.version_id);
}

void to_json(nlohmann::ordered_json& j, const FlowResponse& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["name"] = d.name;
    put_if(j, "description", d.description);
    j["steps"] = d.steps;
    put_time(j, "createdAt", d.created_at);
    put_time(j, "updatedAt", d.updated_at);
}

void to_json(nlohmann::ordered_json& j, const TestCaseResponse& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["name"] = d.name;
    put_if(j, "description", d.description);
    put_if(j, "promptId", d.prompt_id);
    put_if(j, "flowId", d.flow_id);
    j["inputContext"] = d.input_context;
    j["expectedBehavior"] = d.expected_behavior;
    j["mockResponse"] = d.mock_response;
    put_time(j, "createdAt", d.created_at);
}

void to_json(nlohmann::ordered_json& j, const TestRunResponse& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["testCaseId"] = d.test_case_id;
    j["status"] = d.status;
    j["actualOutput"] = d.actual_output;
    put_time(j, "executedAt", d.executed_at);
    j["durationMs"] = d.duration_ms;
}

void to_json(nlohmann::ordered_json& j, const BatchTestResultResponse& d) {
    j = nlohmann::ordered_json::object();
    j["testCaseId"] = d.test_case_id;
    j["testCaseName"] = d.test_case_name;
    j["run"] = d.run;
}

void to_json(nlohmann::ordered_json& j, ContextStrategyType type) { j = std::string(to_string(type)); }

void to_json(nlohmann::ordered_json& j, const ContextStrategyConfigResponse& d) {
    j = nlohmann::ordered_json::object();
    j["strategy"] = std::string(to_string(d.strategy));
    if (d.max_context_tokens) j["maxContextTokens"] = *d.max_context_tokens;
    j["minRecentMessages"] = d.min_recent_messages;
    j["summarizationThresholdPercent"] = common::f32_as_json_double(d.summarization_threshold_percent);
    j["recentMessagesToKeep"] = d.recent_messages_to_keep;
}

void to_json(nlohmann::ordered_json& j, const AssistantResponse& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["name"] = d.name;
    put_if(j, "description", d.description);
    put_if(j, "promptId", d.prompt_id);
    put_if(j, "promptVersionId", d.prompt_version_id);
    put_if(j, "flowId", d.flow_id);
    put_if(j, "model", d.model);
    put_if(j, "systemPrompt", d.system_prompt);
    if (d.temperature) j["temperature"] = *d.temperature;
    if (d.max_tokens) j["maxTokens"] = *d.max_tokens;
    j["isDefault"] = d.is_default;
    j["isFavorite"] = d.is_favorite;
    j["enableContextInjection"] = d.enable_context_injection;
    j["enableWebSearch"] = d.enable_web_search;
    j["contextStrategy"] = d.context_strategy;
    put_if(j, "marketplaceId", d.marketplace_id);
    put_if(j, "installType", d.install_type);
    put_if(j, "installRecordId", d.install_record_id);
    if (d.marketplace_version_number) j["marketplaceVersionNumber"] = *d.marketplace_version_number;
    put_time(j, "createdAt", d.created_at);
    put_time(j, "updatedAt", d.updated_at);
}

void to_json(nlohmann::ordered_json& j, const SettingsResponse& d) {
    j = nlohmann::ordered_json::object();
    j["hasAssistantId"] = d.has_assistant_id;
    j["isComplete"] = d.is_complete;
    if (d.has_prompt_id) j["hasPromptId"] = *d.has_prompt_id;
    put_if(j, "model", d.model);
    put_if(j, "systemPrompt", d.system_prompt);
    if (d.temperature) j["temperature"] = *d.temperature;
    if (d.max_tokens) j["maxTokens"] = *d.max_tokens;
    j["showTestPanels"] = d.show_test_panels;
    put_if(j, "displayName", d.display_name);
    put_if(j, "locale", d.locale);
    j["updatedAt"] = common::format_store_time(d.updated_at);
    put_if(j, "changeHash", d.change_hash);
}

void to_json(nlohmann::ordered_json& j, const ConversationResponse& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["threadId"] = d.thread_id ? nlohmann::ordered_json(*d.thread_id) : nlohmann::ordered_json(nullptr);
    j["messageCount"] = d.message_count;
    j["hasThread"] = d.has_thread;
    j["createdAt"] = common::format_json_time(d.created_at);
    j["updatedAt"] = common::format_json_time(d.updated_at);
    put_if(j, "title", d.title);
    j["hasStoredTitle"] = d.has_stored_title;
    put_if(j, "lastMessagePreview", d.last_message_preview);
    put_if(j, "assistantId", d.assistant_id);
    j["assistantLocked"] = d.assistant_locked;
    j["locked"] = d.locked;
    put_if(j, "lockedReason", d.locked_reason);
    put_if(j, "deletedAssistantName", d.deleted_assistant_name);
}

void to_json(nlohmann::ordered_json& j, const MessageResponse& d) {
    j = nlohmann::ordered_json::object();
    j["messageId"] = d.message_id;
    j["assistantMessageId"] = d.assistant_message_id;
    j["conversationId"] = d.conversation_id;
}

void to_json(nlohmann::ordered_json& j, const SyncStatusResponse& d) {
    j = nlohmann::ordered_json::object();
    j["available"] = d.available;
    j["signedIn"] = d.signed_in;
    put_if(j, "lastSyncTime", d.last_sync_time);
    j["pendingCount"] = d.pending_count;
}

void to_json(nlohmann::ordered_json& j, const SyncStatsResponse& d) {
    j = nlohmann::ordered_json::object();
    j["pushed"] = d.pushed;
    j["pulled"] = d.pulled;
    j["conflicts"] = d.conflicts;
    j["durationMs"] = d.duration_ms;
}

}  // namespace lanternix::application::dto
