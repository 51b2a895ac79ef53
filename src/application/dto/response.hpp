/*
 * Declares the plain value records that carry library, chat, settings and sync data out to the
 * interface. A domain object is converted by the record's static factory where it has one;
 * fields() then decides which members leave the program and under what keys. Records hold their
 * own data and can nest others by value, which is why FlowStepResponse, TestRunResponse and
 * ContextStrategyConfigResponse stand before the records that contain them. Member order matters
 * too, since several factories use braced lists.
 */
#pragma once
// Records with which the library, chat, settings and status commands answer the interface.
// camelCase keys in a fixed order; absent optional members are left out unless a record says null.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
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

namespace record = common::record;

// Has no constructors, so it stays an aggregate and from_prompt can build it with a braced list. A
// member put in the middle shifts the values after it.
struct PromptResponse {
    std::string id;
    std::string name;
    // No value drops the key when written; an empty string is a value and keeps it.
    std::optional<std::string> description;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};

    static PromptResponse from_prompt(const domain::Prompt& prompt);
    bool operator==(const PromptResponse&) const = default;

    static constexpr std::string_view kRecordName = "PromptResponse";
    static constexpr auto fields() {
        using R = PromptResponse;
        // Each entry ties a wire key to a member. A member without an entry is still compared by
        // operator== but is not written, so add the entry along with the member.
        return record::fields(record::field("id", &R::id), record::field("name", &R::name),
                              record::field("description", &R::description), record::field("createdAt", &R::created_at),
                              record::field("updatedAt", &R::updated_at));
    }
};

struct PromptVersionResponse {
    // The version's own id; prompt_id names the prompt it belongs to. Both are strings and sit
    // side by side in the braced list of from_version, so a swap would go unnoticed by the
    // compiler.
    std::string id;
    std::string prompt_id;
    std::uint32_t version_number = 0;
    std::string content;
    common::Timestamp created_at{};
    // Passed on from the domain version; no hash is computed during the conversion.
    std::optional<std::string> change_hash;

    static PromptVersionResponse from_version(const domain::PromptVersion& version);
    bool operator==(const PromptVersionResponse&) const = default;

    static constexpr std::string_view kRecordName = "PromptVersionResponse";
    static constexpr auto fields() {
        using R = PromptVersionResponse;
        return record::fields(record::field("id", &R::id), record::field("promptId", &R::prompt_id),
                              record::field("versionNumber", &R::version_number), record::field("content", &R::content),
                              record::field("createdAt", &R::created_at), record::field("changeHash", &R::change_hash));
    }
};

struct FlowStepResponse {
    // Taken from the domain step, not from the position in FlowResponse::steps, so the two need
    // not match.
    std::uint32_t order = 0;
    std::string prompt_id;
    std::optional<std::string> version_id;

    static FlowStepResponse from_step(const domain::FlowStep& step);
    bool operator==(const FlowStepResponse&) const = default;

    static constexpr std::string_view kRecordName = "FlowStepResponse";
    static constexpr auto fields() {
        using R = FlowStepResponse;
        return record::fields(record::field("order", &R::order), record::field("promptId", &R::prompt_id),
                              record::field("versionId", &R::version_id));
    }
};

struct FlowResponse {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    // Not optional: a flow without steps holds an empty list. from_flow leaves it empty in its
    // braced list and fills it afterwards.
    std::vector<FlowStepResponse> steps;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};

    static FlowResponse from_flow(const domain::PromptFlow& flow);
    bool operator==(const FlowResponse&) const = default;

    static constexpr std::string_view kRecordName = "FlowResponse";
    static constexpr auto fields() {
        using R = FlowResponse;
        return record::fields(record::field("id", &R::id), record::field("name", &R::name),
                              record::field("description", &R::description), record::field("steps", &R::steps),
                              record::field("createdAt", &R::created_at), record::field("updatedAt", &R::updated_at));
    }
};

struct TestCaseResponse {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    // prompt_id and flow_id are separate optionals, and the record itself accepts both, either or
    // neither.
    std::optional<std::string> prompt_id;
    std::optional<std::string> flow_id;
    std::string input_context;
    std::string expected_behavior;
    std::string mock_response;
    common::Timestamp created_at{};

    static TestCaseResponse from_test_case(const domain::TestCase& test_case);
    bool operator==(const TestCaseResponse&) const = default;

    static constexpr std::string_view kRecordName = "TestCaseResponse";
    static constexpr auto fields() {
        using R = TestCaseResponse;
        return record::fields(
            record::field("id", &R::id), record::field("name", &R::name), record::field("description", &R::description),
            record::field("promptId", &R::prompt_id), record::field("flowId", &R::flow_id),
            record::field("inputContext", &R::input_context), record::field("expectedBehavior", &R::expected_behavior),
            record::field("mockResponse", &R::mock_response), record::field("createdAt", &R::created_at));
    }
};

struct TestRunResponse {
    std::string id;
    std::string test_case_id;
    // "passed", "failed" or "error".
    std::string status;
    std::string actual_output;
    common::Timestamp executed_at{};
    // Milliseconds in 64 bits; an unsigned 32-bit count would run out after about 49.7 days.
    std::uint64_t duration_ms = 0;

    static TestRunResponse from_test_run(const domain::TestRun& run);
    bool operator==(const TestRunResponse&) const = default;

    static constexpr std::string_view kRecordName = "TestRunResponse";
    static constexpr auto fields() {
        using R = TestRunResponse;
        return record::fields(record::field("id", &R::id), record::field("testCaseId", &R::test_case_id),
                              record::field("status", &R::status), record::field("actualOutput", &R::actual_output),
                              record::field("executedAt", &R::executed_at),
                              record::field("durationMs", &R::duration_ms));
    }
};

// Pairs a run with the name of its test case, so a list of results can be shown without looking up
// each case.
struct BatchTestResultResponse {
    std::string test_case_id;
    std::string test_case_name;
    TestRunResponse run;

    static BatchTestResultResponse from_test_case_and_run(const domain::TestCase& test_case,
                                                          const domain::TestRun& run);
    bool operator==(const BatchTestResultResponse&) const = default;

    static constexpr std::string_view kRecordName = "BatchTestResultResponse";
    static constexpr auto fields() {
        using R = BatchTestResultResponse;
        return record::fields(record::field("testCaseId", &R::test_case_id),
                              record::field("testCaseName", &R::test_case_name), record::field("run", &R::run));
    }
};

// The interface's form of the context strategy: "none", "sliding_window", "ai_summarization".
enum class ContextStrategyType { None, SlidingWindow, AISummarization };

// The parameter has no name because only its type is used, to select this table among overloads. A
// new enumerator needs an entry here and, to be reachable from the domain, a case in from_config.
constexpr auto enum_texts(ContextStrategyType) {
    using enum ContextStrategyType;
    // These texts are what the interface reads, so changing one changes the wire format. Class
    // template argument deduction sets the array size from the entries.
    return std::array{record::EnumText{None, "none"}, record::EnumText{SlidingWindow, "sliding_window"},
                      record::EnumText{AISummarization, "ai_summarization"}};
}

std::string_view to_string(ContextStrategyType type);

struct ContextStrategyConfigResponse {
    // from_config starts from the same strategy, so a default record and an unmatched domain value
    // agree.
    ContextStrategyType strategy = ContextStrategyType::SlidingWindow;
    // No value is distinct from 0: the first leaves the key out, the second writes a number.
    std::optional<std::uint32_t> max_context_tokens;
    std::uint32_t min_recent_messages = 0;
    float summarization_threshold_percent = 0;
    std::uint32_t recent_messages_to_keep = 0;

    static ContextStrategyConfigResponse from_config(const domain::ContextStrategyConfig& config);
    bool operator==(const ContextStrategyConfigResponse&) const = default;

    static constexpr std::string_view kRecordName = "ContextStrategyConfigResponse";
    static constexpr auto fields() {
        using R = ContextStrategyConfigResponse;
        return record::fields(record::field("strategy", &R::strategy),
                              record::field("maxContextTokens", &R::max_context_tokens),
                              record::field("minRecentMessages", &R::min_recent_messages),
                              record::field("summarizationThresholdPercent", &R::summarization_threshold_percent),
                              record::field("recentMessagesToKeep", &R::recent_messages_to_keep));
    }
};

struct AssistantResponse {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    // This id and the two below are typed in the domain and become text through id_text, which
    // keeps an absent id absent.
    std::optional<std::string> prompt_id;
    std::optional<std::string> prompt_version_id;
    std::optional<std::string> flow_id;
    std::optional<std::string> model;
    std::optional<std::string> system_prompt;
    // Absent when the assistant has no temperature of its own; 0.0 would be a real setting, so it
    // cannot stand for unset.
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_tokens;
    bool is_default = false;
    bool is_favorite = false;
    bool enable_context_injection = false;
    bool enable_web_search = false;
    // Not optional, so it is present for each assistant: with strategy None the record still
    // carries "none" and the message numbers.
    ContextStrategyConfigResponse context_strategy;
    std::optional<std::string> marketplace_id;
    std::optional<std::string> install_type;
    std::optional<std::string> install_record_id;
    // Signed 64-bit and optional, unlike the unsigned 32-bit
    // PromptVersionResponse::version_number, so do not narrow one into the other.
    std::optional<std::int64_t> marketplace_version_number;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};

    // Taken by value: the texts of an assistant handed over are moved, not copied.
    static AssistantResponse from_assistant(domain::Assistant assistant);
    bool operator==(const AssistantResponse&) const = default;

    static constexpr std::string_view kRecordName = "AssistantResponse";
    static constexpr auto fields() {
        using R = AssistantResponse;
        // The keys name, description and systemPrompt keep their places here although
        // from_assistant fills them last; the order of this list does not depend on the order of
        // assignment.
        return record::fields(
            record::field("id", &R::id), record::field("name", &R::name), record::field("description", &R::description),
            record::field("promptId", &R::prompt_id), record::field("promptVersionId", &R::prompt_version_id),
            record::field("flowId", &R::flow_id), record::field("model", &R::model),
            record::field("systemPrompt", &R::system_prompt), record::field("temperature", &R::temperature),
            record::field("maxTokens", &R::max_tokens), record::field("isDefault", &R::is_default),
            record::field("isFavorite", &R::is_favorite),
            record::field("enableContextInjection", &R::enable_context_injection),
            record::field("enableWebSearch", &R::enable_web_search),
            record::field("contextStrategy", &R::context_strategy), record::field("marketplaceId", &R::marketplace_id),
            record::field("installType", &R::install_type), record::field("installRecordId", &R::install_record_id),
            record::field("marketplaceVersionNumber", &R::marketplace_version_number),
            record::field("createdAt", &R::created_at), record::field("updatedAt", &R::updated_at));
    }
};

// The settings row as the interface sees it; the provider ids themselves are not sent.
struct SettingsResponse {
    bool has_assistant_id = false;
    // Worked out once by from_settings from the ids and the system prompt; changing system_prompt
    // afterwards does not update it.
    bool is_complete = false;
    // from_settings always sets this, so its answers carry true or false. Only a record built
    // otherwise can lack the key.
    std::optional<bool> has_prompt_id;
    std::optional<std::string> model;
    std::optional<std::string> system_prompt;
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_tokens;
    // An unset choice arrives as false, so the interface cannot tell it from panels switched off.
    bool show_test_panels = false;
    std::optional<std::string> display_name;
    std::optional<std::string> locale;
    // The one timestamp in these records whose entry names record::store_time; without that
    // argument it would be written like the others.
    common::Timestamp updated_at{};
    std::optional<std::string> change_hash;

    static SettingsResponse from_settings(const domain::Settings& settings);
    bool operator==(const SettingsResponse&) const = default;

    // "updatedAt" in the stored form ("+00:00").
    static constexpr std::string_view kRecordName = "SettingsResponse";
    static constexpr auto fields() {
        using R = SettingsResponse;
        return record::fields(
            record::field("hasAssistantId", &R::has_assistant_id), record::field("isComplete", &R::is_complete),
            record::field("hasPromptId", &R::has_prompt_id), record::field("model", &R::model),
            record::field("systemPrompt", &R::system_prompt), record::field("temperature", &R::temperature),
            record::field("maxTokens", &R::max_tokens), record::field("showTestPanels", &R::show_test_panels),
            record::field("displayName", &R::display_name), record::field("locale", &R::locale),
            record::field("updatedAt", &R::updated_at, record::store_time),
            record::field("changeHash", &R::change_hash));
    }
};

// The summary of one conversation.
struct ConversationResponse {
    std::string id;
    // Written as null when absent.
    std::optional<std::string> thread_id;
    // Counts the messages held by the conversation object at conversion; one loaded without its
    // messages would report 0.
    std::uint64_t message_count = 0;
    // Mirrors thread_id.has_value(). Code that sets thread_id by hand must set this as well to
    // keep the pair in step.
    bool has_thread = false;
    common::Timestamp created_at{};
    common::Timestamp updated_at{};
    std::optional<std::string> title;
    // Says whether the conversation has its own title field set, since title comes from
    // get_title() and not straight from that field.
    bool has_stored_title = false;
    std::optional<std::string> last_message_preview;
    std::optional<std::string> assistant_id;
    bool assistant_locked = false;
    // Independent of assistant_locked: from_conversation copies both flags and does not derive one
    // from the other.
    bool locked = false;
    std::optional<std::string> locked_reason;
    std::optional<std::string> deleted_assistant_name;
    // Only in the answer of get_conversation, and only while a turn of the conversation runs or
    // waits for its turn in this sign-in: true. Absent otherwise.
    std::optional<bool> answering;

    // Does not set answering, so code that knows about running turns has to fill it in afterwards.
    static ConversationResponse from_conversation(const domain::Conversation& c);
    bool operator==(const ConversationResponse&) const = default;

    static constexpr std::string_view kRecordName = "ConversationResponse";
    static constexpr auto fields() {
        using R = ConversationResponse;
        // threadId is the one key here that stays with null; for the other optionals a missing key
        // is the sign of no value.
        return record::fields(
            record::field("id", &R::id), record::field("threadId", &R::thread_id, record::Empty::Null),
            record::field("messageCount", &R::message_count), record::field("hasThread", &R::has_thread),
            record::field("createdAt", &R::created_at), record::field("updatedAt", &R::updated_at),
            record::field("title", &R::title), record::field("hasStoredTitle", &R::has_stored_title),
            record::field("lastMessagePreview", &R::last_message_preview),
            record::field("assistantId", &R::assistant_id), record::field("assistantLocked", &R::assistant_locked),
            record::field("locked", &R::locked), record::field("lockedReason", &R::locked_reason),
            record::field("deletedAssistantName", &R::deleted_assistant_name),
            record::field("answering", &R::answering));
    }
};

// The answer of a chat turn once the assistant's answer has been streamed.
struct MessageResponse {
    // Three ids of the same type and no factory to order them, so naming the members when building
    // the record guards against a swap.
    std::string message_id;
    std::string assistant_message_id;
    std::string conversation_id;

    bool operator==(const MessageResponse&) const = default;

    static constexpr std::string_view kRecordName = "MessageResponse";
    static constexpr auto fields() {
        using R = MessageResponse;
        return record::fields(record::field("messageId", &R::message_id),
                              record::field("assistantMessageId", &R::assistant_message_id),
                              record::field("conversationId", &R::conversation_id));
    }
};

// Two flags copied from the service and two values gathered over all metadata rows, so nothing
// here tells which row has pending work.
struct SyncStatusResponse {
    bool available = false;
    bool signed_in = false;
    // The latest last-sync time of the metadata rows, RFC 3339 with "+00:00".
    std::optional<std::string> last_sync_time;
    // The sum over the rows, including rows without a sync time.
    std::uint32_t pending_count = 0;

    static SyncStatusResponse from(domain::SyncServiceStatus status);
    bool operator==(const SyncStatusResponse&) const = default;

    static constexpr std::string_view kRecordName = "SyncStatusResponse";
    static constexpr auto fields() {
        using R = SyncStatusResponse;
        return record::fields(record::field("available", &R::available), record::field("signedIn", &R::signed_in),
                              record::field("lastSyncTime", &R::last_sync_time),
                              record::field("pendingCount", &R::pending_count));
    }
};

// The statistics of one sync run.
struct SyncStatsResponse {
    // All counters start at 0, so a record left untouched reads as a run that moved nothing. No
    // factory is declared, so the caller fills the members itself.
    std::uint32_t pushed = 0;
    std::uint32_t pulled = 0;
    std::uint32_t conflicts = 0;
    std::uint64_t duration_ms = 0;

    bool operator==(const SyncStatsResponse&) const = default;

    static constexpr std::string_view kRecordName = "SyncStatsResponse";
    static constexpr auto fields() {
        using R = SyncStatsResponse;
        return record::fields(record::field("pushed", &R::pushed), record::field("pulled", &R::pulled),
                              record::field("conflicts", &R::conflicts), record::field("durationMs", &R::duration_ms));
    }
};

}  // namespace lanternix::application::dto
