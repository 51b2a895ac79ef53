// The answer of every command the interface can call, as the registry derives it from the body:
// every registered command must answer what its entry says. An entry without words leaves the
// record's name to the command's feature (an object the interface reads member by member).

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::lib {
namespace {

using common::record::Kind;
using common::record::Shape;

// Checks the declared answer of each registered command against a hand-written table, without
// running a command. The table pairs a command name with the words for its answer. The test takes
// the commands from the registry, finds each one's row by name, has the command's answer shape
// turned into words by a recursive function, and compares the two strings. The words are therefore
// a small shared grammar: a change to how a shape is spelled must be made in the function and in
// the rows together. A row with a null answer still vouches that the command is expected, but its
// shape is not compared.
struct AnswerEntry {
    // Compared by content with the registry's name, so it must match exactly, including case and
    // underscores. Both pointers refer to string literals, which live as long as the program, so
    // the entry owns nothing.
    const char* name;
    // "nothing", "boolean", "text", "integer", "number", "<Record>", "optional <...>", "list of <...>".
    const char* answer;
};

// The table is built on the first call and the same vector is returned by reference afterwards.
// The lookup in the test depends on that: it takes begin and end from separate calls, and these
// form a valid range only because they belong to one container. A new row goes with a new expected
// size in the test.
const std::vector<AnswerEntry>& answer_table() {
    // clang-format off
    static const std::vector<AnswerEntry> table = {
        {"change_password", "nothing"},
        {"clear_user_caches", "nothing"},
        {"clear_user_context", "nothing"},
        {"forgot_password", "nothing"},
        {"get_current_user", "optional UserProfileDto"},
        {"is_authenticated", "boolean"},
        {"login", "AuthResponseDto"},
        {"logout", "optional KeychainNoticeDto"},
        {"refresh_tokens", nullptr},  // specified by subsystem 4
        {"register", "AuthResponseDto"},
        {"switch_user_context", "nothing"},
        {"update_profile", "UserProfileDto"},
        {"clear_conversation", "nothing"},
        {"create_new_conversation", "text"},
        {"delete_conversation", "nothing"},
        {"generate_conversation_title", "text"},
        {"get_conversation", "optional ConversationResponse"},
        {"get_conversation_history", "list of ChatMessage"},
        {"initialize_client", "boolean"},
        {"list_conversations", "list of ConversationResponse"},
        {"list_conversations_by_assistant", "list of ConversationResponse"},
        {"rename_conversation", "ConversationResponse"},
        {"send_message", "MessageResponse"},
        {"cancel_creation_session", "nothing"},
        {"export_to_advanced_mode", "CollectedInfoDto"},
        {"finalize_creation", "CreatedAssistantResult"},
        {"get_creation_progress", "CreationProgress"},
        {"get_creation_session", "optional CreationSessionDto"},
        {"is_creation_ready", "boolean"},
        {"send_creation_message", "CreationSessionDto"},
        {"send_creation_message_agent", "CreationSessionDto"},
        {"start_creation_session", "CreationSessionDto"},
        {"update_creation_info", "CreationSessionDto"},
        {"assistant_name_exists", "boolean"},
        {"clear_assistant_selection", "nothing"},
        {"create_assistant", "AssistantResponse"},
        {"delete_assistant", "nothing"},
        {"find_assistants_by_flow", "list of AssistantResponse"},
        {"find_assistants_by_prompt", "list of AssistantResponse"},
        {"get_assistant", "optional AssistantResponse"},
        {"get_selected_assistant", "optional AssistantResponse"},
        {"list_assistants", "list of AssistantResponse"},
        {"select_assistant", "nothing"},
        {"toggle_assistant_favorite", "AssistantResponse"},
        {"update_assistant", "AssistantResponse"},
        {"create_flow", "FlowResponse"},
        {"create_prompt", "PromptResponse"},
        {"create_version", "PromptVersionResponse"},
        {"delete_flow", "nothing"},
        {"delete_prompt", "nothing"},
        {"find_flows_using_prompt", "list of FlowResponse"},
        {"flow_count", "integer"},
        {"flow_name_exists", "boolean"},
        {"get_flow", "optional FlowResponse"},
        {"get_latest_version", "optional PromptVersionResponse"},
        {"get_prompt", "optional PromptResponse"},
        {"get_prompt_versions", "list of PromptVersionResponse"},
        {"get_version", "optional PromptVersionResponse"},
        {"list_flows", "list of FlowResponse"},
        {"list_prompts", "list of PromptResponse"},
        {"prompt_name_exists", "boolean"},
        {"update_flow", "FlowResponse"},
        {"update_prompt", "PromptResponse"},
        {"create_test_case_for_flow", "TestCaseResponse"},
        {"create_test_case_for_prompt", "TestCaseResponse"},
        {"delete_test_case", "nothing"},
        {"find_test_cases_by_flow", "list of TestCaseResponse"},
        {"find_test_cases_by_prompt", "list of TestCaseResponse"},
        {"get_latest_test_run", "optional TestRunResponse"},
        {"get_test_case", "optional TestCaseResponse"},
        {"get_test_runs", "list of TestRunResponse"},
        {"list_test_cases", "list of TestCaseResponse"},
        {"run_all_tests_for_flow", "list of BatchTestResultResponse"},
        {"run_all_tests_for_prompt", "list of BatchTestResultResponse"},
        {"run_test_with_mock", "TestRunResponse"},
        {"test_run_count", "integer"},
        {"analyze_prompt", "AnalyzeAssistantResponse"},
        {"clear_refinement_history", "nothing"},
        {"get_refinement_history", "list of RefinementChatMessage"},
        {"is_refinement_ready", "boolean"},
        {"analyze_assistant", "AnalyzeAssistantResponse"},
        {"clear_wizard_history", "nothing"},
        {"enhance_wizard_prompt", "EnhancedPromptDTO"},
        {"get_wizard_history", "list of WizardChatMessage"},
        {"get_wizard_suggestion_states", "list of SuggestionStateDTO"},
        {"is_wizard_ready", "boolean"},
        {"mark_wizard_suggestion_applied", "nothing"},
        {"support_get_history", "list of SupportMessageDto"},
        {"support_list_conversations", "list of SupportSessionDto"},
        {"support_new_conversation", "SupportSessionDto"},
        {"support_send_message", nullptr},  // object {userMessageId, assistantMessageId, sessionId}
        {"marketplace_browse", nullptr},  // PaginatedDto of BrowseListItemDto
        {"marketplace_create_assistant", "MyAssistantDetailDto"},
        {"marketplace_detach", "DetachResultDto"},
        {"marketplace_edit_metadata", "MyAssistantDetailDto"},
        {"marketplace_edit_prompt", "MyAssistantDetailDto"},
        {"marketplace_featured", "list of BrowseListItemDto"},
        {"marketplace_fork", "InstallResultDto"},
        {"marketplace_get_builder_profile", "BuilderProfileDto"},
        {"marketplace_get_detail", "BrowseDetailDto"},
        {"marketplace_get_my_assistant", "MyAssistantDetailDto"},
        {"marketplace_get_version_history", nullptr},  // PaginatedDto of VersionHistoryItemDto
        {"marketplace_list_installs", nullptr},  // PaginatedDto of InstallListItemDto
        {"marketplace_list_my_assistants", nullptr},  // PaginatedDto of MyAssistantListItemDto
        {"marketplace_republish", "MyAssistantDetailDto"},
        {"marketplace_subscribe", "InstallResultDto"},
        {"marketplace_uninstall", nullptr},  // object {message}
        {"marketplace_unpublish", "MyAssistantDetailDto"},
        {"marketplace_unsubscribe", nullptr},  // object {message}
        {"marketplace_update_install", "UpdateInstallResultDto"},
        {"get_ai_energy_status", "AIEnergyStatusDto"},
        {"flush_analytics", "FlushAnalyticsResult"},
        {"track_event", "nothing"},
        {"track_event_batch", "nothing"},
        {"execute_import", "ImportResultResponse"},
        {"export_all_assistants", "text"},
        {"export_assistant", "text"},
        {"validate_import", "ImportValidationResponse"},
        {"delete_assistant_id", "nothing"},
        {"delete_model", "nothing"},
        {"delete_prompt_id", "nothing"},
        {"export_settings", "SettingsExport"},
        {"get_assistant_id", "optional text"},
        {"get_display_name", "optional text"},
        {"get_locale", "optional text"},
        {"get_model", "optional text"},
        {"get_prompt_id", "optional text"},
        {"get_settings", "SettingsResponse"},
        {"get_show_test_panels", "boolean"},
        {"import_settings", "nothing"},
        {"is_client_ready", "boolean"},
        {"save_assistant_id", "nothing"},
        {"save_display_name", "nothing"},
        {"save_locale", "nothing"},
        {"save_max_tokens", "nothing"},
        {"save_model", "nothing"},
        {"save_prompt_id", "nothing"},
        {"save_show_test_panels", "nothing"},
        {"save_system_prompt", "nothing"},
        {"save_temperature", "nothing"},
        {"get_sync_stats", "SyncStatsResponse"},
        {"get_sync_status", "SyncStatusResponse"},
        {"is_sync_available", "boolean"},
        {"trigger_sync", "SyncStatsResponse"},
    };
    // clang-format on
    return table;
}

// Spells a shape from the outside in. A list, optional or map writes its prefix and then calls
// this function on its element, until a kind without an element ends the recursion. A list whose
// element is a record named ChatMessage gives "list of " and then "ChatMessage", so "list of
// ChatMessage"; an optional holding text gives "optional text". Enums read as "text", so a row
// cannot tell an enum from free text, while numbers are split by their integer flag. Records give
// only their name: a change to a record's members does not show here.
std::string answer_words(const Shape& shape) {
    switch (shape.kind) {
        case Kind::Nothing: return "nothing";
        case Kind::Boolean: return "boolean";
        case Kind::Number: return shape.integer ? "integer" : "number";
        case Kind::Text:
        case Kind::Enum: return "text";
        case Kind::Json: return "JSON";
        case Kind::List: return "list of " + answer_words(shape.element());
        case Kind::Optional: return "optional " + answer_words(shape.element());
        case Kind::Map: return "map of " + answer_words(shape.element());
        case Kind::Record: return std::string(shape.name);
    }
    // Reached only when the kind matches none of the cases above. The switch has no default, so a
    // compiler can warn when a new Kind lacks a case, and this return keeps the function from
    // ending without a value. No row uses the word "unknown", so such a shape fails the comparison
    // against any row that has words.
    return "unknown";
}

TEST(CommandAnswersTest, EveryRegisteredCommandAnswersWhatItsEntrySays) {
    // Adding or removing a row means changing this number too. A mismatch is reported but does not
    // stop the test, so the commands below are still compared.
    EXPECT_EQ(answer_table().size(), 144u);
    const auto registry = app::build_command_registry();
    // The walk follows the registry rather than the table, so a newly registered command fails
    // here until it is given a row.
    for (const auto& spec : registry->specs()) {
        // Adds the command's name to any failure in this pass of the loop, since the comparison
        // below prints only the two answers.
        SCOPED_TRACE(spec.name);
        // A linear search that stops at the first match, so if a name were listed twice, only the
        // earlier row would be compared.
        const auto entry = std::find_if(answer_table().begin(), answer_table().end(),
                                        [&](const AnswerEntry& e) { return e.name == spec.name; });
        // This has to be a fatal check: the next line dereferences the iterator, which is not
        // allowed for the end position. A failure leaves the whole test, so commands later in the
        // registry are not compared in that run.
        ASSERT_NE(entry, answer_table().end()) << "not a command of the interface";
        // Must come before the comparison, because comparing a std::string with a null character
        // pointer is undefined. Coming after the lookup, it still requires commands such as
        // marketplace_browse to be listed.
        if (entry->answer == nullptr) continue;
        // The left side is a std::string, so this compares text and not pointers. For flow_count,
        // a Number shape with its integer flag set becomes "integer" and equals the row; with the
        // flag clear it would become "number" and fail.
        EXPECT_EQ(answer_words(registry->shapes(spec.name)->answer()), entry->answer);
    }
}

}  // namespace
}  // namespace lanternix::lib
