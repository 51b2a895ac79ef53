#pragma once
// Records with which the library, chat, settings and status commands answer the interface.
// camelCase keys in a fixed order; absent optional members are left out unless a record says null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/time.hpp"
#include "domain/entities/assistant.hpp"
#include "domain/entities/context_strategy.hpp"
#include "domain/entities/conversation.hpp"
#include "domain/entities/flow.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/entities/settings.hpp"
#include "domain/entities/sync.hpp"
#include "domain/entities/test_case.hpp"

namespace lanternix::application::dto {

struct PromptResponse {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};

    static PromptResponse from_prompt(const domain::Prompt& prompt);
    bool operator==(const PromptResponse&) const = default;
};

struct PromptVersionResponse {
    std::string id;
    std::string prompt_id;
    std::uint32_t version_number = 0;
    std::string content;
    common::Timestamp created_at{};
    std::optional<std::string> change_hash;

    static PromptVersionResponse from_version(const domain::PromptVersion& version);
    bool operator==(const PromptVersionResponse&) const = default;
};

struct FlowStepResponse {
    std::uint32_t order = 0;
    std::string prompt_id;
    std::optional<std::string> version_id;

    static FlowStepResponse from_step(const domain::FlowStep& step);
    bool operator==(const FlowStepResponse&) const = default;
};

struct FlowResponse {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::vector<FlowStepResponse> steps;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};

    static FlowResponse from_flow(const domain::PromptFlow& flow);
    bool operator==(const FlowResponse&) const = default;
};

struct TestCaseResponse {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> prompt_id;
    std::optional<std::string> flow_id;
    std::string input_context;
    std::string expected_behavior;
    std::string mock_response;
    common::Timestamp created_at{};

    static TestCaseResponse from_test_case(const domain::TestCase& test_case);
    bool operator==(const TestCaseResponse&) const = default;
};

struct TestRunResponse {
    std::string id;
    std::string test_case_id;
    // "passed", "failed" or "error".
    std::string status;
    std::string actual_output;
    common::Timestamp executed_at{};
    std::uint64_t duration_ms = 0;

    static TestRunResponse from_test_run(const domain::TestRun& run);
    bool operator==(const TestRunResponse&) const = default;
};

struct BatchTestResultResponse {
    std::string test_case_id;
    std::string test_case_name;
    TestRunResponse run;

    static BatchTestResultResponse from_test_case_and_run(const domain::TestCase& test_case,
                                                          const domain::TestRun& run);
    bool operator==(const BatchTestResultResponse&) const = default;
};

// The interface's form of the context strategy: "none", "sliding_window", "ai_summarization".
enum class ContextStrategyType { None, SlidingWindow, AISummarization };

std::string_view to_string(ContextStrategyType type);

struct ContextStrategyConfigResponse {
    ContextStrategyType strategy = ContextStrategyType::SlidingWindow;
    std::optional<std::uint32_t> max_context_tokens;
    std::uint32_t min_recent_messages = 0;
    float summarization_threshold_percent = 0;
    std::uint32_t recent_messages_to_keep = 0;

    static ContextStrategyConfigResponse from_config(const domain::ContextStrategyConfig& config);
    bool operator==(const ContextStrategyConfigResponse&) const = default;
};

struct AssistantResponse {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> prompt_id;
    std::optional<std::string> prompt_version_id;
    std::optional<std::string> flow_id;
    std::optional<std::string> model;
    std::optional<std::string> system_prompt;
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_tokens;
    bool is_default = false;
    bool is_favorite = false;
    bool enable_context_injection = false;
    bool enable_web_search = false;
    ContextStrategyConfigResponse context_strategy;
    std::optional<std::string> marketplace_id;
    std::optional<std::string> install_type;
    std::optional<std::string> install_record_id;
    std::optional<std::int64_t> marketplace_version_number;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};

    static AssistantResponse from_assistant(const domain::Assistant& assistant);
    bool operator==(const AssistantResponse&) const = default;
};

// The settings row as the interface sees it; the provider ids themselves are not sent.
struct SettingsResponse {
    bool has_assistant_id = false;
    bool is_complete = false;
    std::optional<bool> has_prompt_id;
    std::optional<std::string> model;
    std::optional<std::string> system_prompt;
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_tokens;
    bool show_test_panels = false;
    std::optional<std::string> display_name;
    std::optional<std::string> locale;
    common::Timestamp updated_at{};
    std::optional<std::string> change_hash;

    static SettingsResponse from_settings(const domain::Settings& settings);
    bool operator==(const SettingsResponse&) const = default;
};

// The summary of one conversation.
struct ConversationResponse {
    std::string id;
    // Written as null when absent.
    std::optional<std::string> thread_id;
    std::uint64_t message_count = 0;
    bool has_thread = false;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};
    std::optional<std::string> title;
    bool has_stored_title = false;
    std::optional<std::string> last_message_preview;
    std::optional<std::string> assistant_id;
    bool assistant_locked = false;
    bool locked = false;
    std::optional<std::string> locked_reason;
    std::optional<std::string> deleted_assistant_name;

    static ConversationResponse from_conversation(const domain::Conversation& c);
    bool operator==(const ConversationResponse&) const = default;
};

// The answer of a chat turn once the assistant's answer has been streamed.
struct MessageResponse {
    std::string message_id;
    std::string assistant_message_id;
    std::string conversation_id;

    bool operator==(const MessageResponse&) const = default;
};

struct SyncStatusResponse {
    bool available = false;
    bool signed_in = false;
    // The latest last-sync time of the metadata rows, RFC 3339 with "+00:00".
    std::optional<std::string> last_sync_time;
    std::uint32_t pending_count = 0;

    static SyncStatusResponse from(domain::SyncServiceStatus status);
    bool operator==(const SyncStatusResponse&) const = default;
};

// The statistics of one sync run.
struct SyncStatsResponse {
    std::uint32_t pushed = 0;
    std::uint32_t pulled = 0;
    std::uint32_t conflicts = 0;
    std::uint64_t duration_ms = 0;

    bool operator==(const SyncStatsResponse&) const = default;
};

void to_json(nlohmann::ordered_json& j, const PromptResponse& d);
void to_json(nlohmann::ordered_json& j, const PromptVersionResponse& d);
void to_json(nlohmann::ordered_json& j, const FlowStepResponse& d);
void to_json(nlohmann::ordered_json& j, const FlowResponse& d);
void to_json(nlohmann::ordered_json& j, const TestCaseResponse& d);
void to_json(nlohmann::ordered_json& j, const TestRunResponse& d);
void to_json(nlohmann::ordered_json& j, const BatchTestResultResponse& d);
void to_json(nlohmann::ordered_json& j, ContextStrategyType type);
void to_json(nlohmann::ordered_json& j, const ContextStrategyConfigResponse& d);
void to_json(nlohmann::ordered_json& j, const AssistantResponse& d);
void to_json(nlohmann::ordered_json& j, const SettingsResponse& d);
void to_json(nlohmann::ordered_json& j, const ConversationResponse& d);
void to_json(nlohmann::ordered_json& j, const MessageResponse& d);
void to_json(nlohmann::ordered_json& j, const SyncStatusResponse& d);
void to_json(nlohmann::ordered_json& j, const SyncStatsResponse& d);

}  // namespace lanternix::application::dto
