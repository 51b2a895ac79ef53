// The command interface in full: every command the interface can call, with its argument keys and
// types in declared order, the shared state it takes and whether it takes the application handle.
// Every command registered in the core must match its entry here exactly.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::lib {
namespace {

// One argument of a command as the table states it. Both members point at string literals, which
// live as long as the program, so copying an entry copies pointers and nothing has to be freed.
struct TableArg {
    // Compared character for character with the registered key, so case matters: "currentPassword"
    // and "currentpassword" would be a mismatch.
    const char* key;
    // "text", "optional text", "boolean", "optional boolean", "optional number", "optional unsigned
    // integer", "<Record> record", "list of <Record> records", "optional list of <Record> records".
    const char* type;
};

// One command as the interface declares it. The tests read these entries as the expected side and
// compare what the registry holds against them.
struct TableEntry {
    const char* name;
    // Order is part of the contract, because the match test compares by index: swapping "email"
    // and "password" of login would fail at argument 0 and argument 1. A command without arguments
    // has an empty list, and its registered spec must then have no arguments either.
    std::vector<TableArg> args;
    // Either "container" or "syncService". The count test tallies both words, so a misspelt state
    // lands in neither tally and fails there, even when the command is not registered.
    const char* state;
    // True where the command takes the application handle, as send_message does. The count test
    // holds the number of such entries at eight.
    bool app;
};

// The table is a function-local static, built on the first call and kept until the program ends.
// Returning it by reference lets entry_of hand out pointers into it that stay valid, since the
// vector is const and never reallocates. A new command needs its entry here and new totals in
// TableHoldsTheWholeInterface.
const std::vector<TableEntry>& command_table() {
    // clang-format off
    static const std::vector<TableEntry> table = {
        {"change_password", {{"currentPassword", "text"}, {"newPassword", "text"}}, "container", false},
        {"clear_user_caches", {}, "container", false},
        {"clear_user_context", {}, "container", false},
        {"forgot_password", {{"email", "text"}}, "container", false},
        {"get_current_user", {}, "container", false},
        {"is_authenticated", {}, "container", false},
        {"login", {{"email", "text"}, {"password", "text"}}, "container", false},
        {"logout", {}, "container", false},
        {"refresh_tokens", {}, "container", false},
        {"register", {{"email", "text"}, {"password", "text"}, {"name", "optional text"}}, "container", false},
        {"switch_user_context", {{"userId", "text"}}, "container", false},
        {"update_profile", {{"name", "optional text"}, {"email", "optional text"}}, "container", false},
        {"clear_conversation", {{"conversationId", "text"}}, "container", false},
        {"create_new_conversation", {{"assistantId", "optional text"}}, "container", false},
        {"delete_conversation", {{"conversationId", "text"}}, "container", false},
        {"generate_conversation_title", {{"conversationId", "text"}}, "container", false},
        {"get_conversation", {{"conversationId", "text"}}, "container", false},
        {"get_conversation_history", {{"conversationId", "optional text"}}, "container", false},
        {"initialize_client", {}, "container", false},
        {"list_conversations", {}, "container", false},
        {"list_conversations_by_assistant", {{"assistantId", "text"}}, "container", false},
        {"rename_conversation", {{"conversationId", "text"}, {"title", "text"}}, "container", false},
        {"send_message", {{"message", "text"}, {"conversationId", "optional text"}}, "container", true},
        {"cancel_creation_session", {{"sessionId", "text"}}, "container", false},
        {"export_to_advanced_mode", {{"sessionId", "text"}}, "container", false},
        {"finalize_creation", {{"sessionId", "text"}}, "container", false},
        {"get_creation_progress", {{"sessionId", "text"}}, "container", false},
        {"get_creation_session", {{"sessionId", "text"}}, "container", false},
        {"is_creation_ready", {}, "container", false},
        {"send_creation_message", {{"sessionId", "text"}, {"message", "text"}}, "container", true},
        {"send_creation_message_agent", {{"sessionId", "text"}, {"message", "text"}}, "container", true},
        {"start_creation_session", {{"locale", "optional text"}}, "container", true},
        {"update_creation_info", {{"sessionId", "text"}, {"info", "UpdateCollectedInfoInput record"}}, "container", true},
        {"assistant_name_exists", {{"name", "text"}, {"excludeId", "optional text"}}, "container", false},
        {"clear_assistant_selection", {}, "container", false},
        {"create_assistant", {{"name", "text"}, {"description", "optional text"}, {"promptId", "optional text"}, {"promptVersionId", "optional text"}, {"flowId", "optional text"}, {"model", "optional text"}, {"systemPrompt", "optional text"}, {"temperature", "optional number"}, {"maxTokens", "optional unsigned integer"}, {"enableWebSearch", "optional boolean"}}, "container", false},
        {"delete_assistant", {{"id", "text"}}, "container", false},
        {"find_assistants_by_flow", {{"flowId", "text"}}, "container", false},
        {"find_assistants_by_prompt", {{"promptId", "text"}}, "container", false},
        {"get_assistant", {{"id", "text"}}, "container", false},
        {"get_selected_assistant", {}, "container", false},
        {"list_assistants", {}, "container", false},
        {"select_assistant", {{"id", "text"}}, "container", false},
        {"toggle_assistant_favorite", {{"id", "text"}}, "container", false},
        {"update_assistant", {{"id", "text"}, {"name", "optional text"}, {"description", "optional text"}, {"promptId", "optional text"}, {"promptVersionId", "optional text"}, {"flowId", "optional text"}, {"model", "optional text"}, {"systemPrompt", "optional text"}, {"temperature", "optional number"}, {"maxTokens", "optional unsigned integer"}, {"enableContextInjection", "optional boolean"}, {"enableWebSearch", "optional boolean"}, {"contextStrategyType", "optional text"}, {"clearPrompt", "optional boolean"}, {"clearFlow", "optional boolean"}}, "container", false},
        {"create_flow", {{"name", "text"}, {"description", "optional text"}, {"steps", "list of FlowStepInput records"}}, "container", false},
        {"create_prompt", {{"name", "text"}, {"description", "optional text"}, {"initialContent", "text"}}, "container", false},
        {"create_version", {{"promptId", "text"}, {"content", "text"}}, "container", false},
        {"delete_flow", {{"id", "text"}}, "container", false},
        {"delete_prompt", {{"id", "text"}}, "container", false},
        {"find_flows_using_prompt", {{"promptId", "text"}}, "container", false},
        {"flow_count", {}, "container", false},
        {"flow_name_exists", {{"name", "text"}, {"excludeId", "optional text"}}, "container", false},
        {"get_flow", {{"id", "text"}}, "container", false},
        {"get_latest_version", {{"promptId", "text"}}, "container", false},
        {"get_prompt", {{"id", "text"}}, "container", false},
        {"get_prompt_versions", {{"promptId", "text"}}, "container", false},
        {"get_version", {{"versionId", "text"}}, "container", false},
        {"list_flows", {}, "container", false},
        {"list_prompts", {}, "container", false},
        {"prompt_name_exists", {{"name", "text"}, {"excludeId", "optional text"}}, "container", false},
        {"update_flow", {{"id", "text"}, {"name", "optional text"}, {"description", "optional text"}, {"steps", "optional list of FlowStepInput records"}}, "container", false},
        {"update_prompt", {{"id", "text"}, {"name", "optional text"}, {"description", "optional text"}}, "container", false},
        {"create_test_case_for_flow", {{"name", "text"}, {"description", "optional text"}, {"flowId", "text"}, {"inputContext", "text"}, {"expectedBehavior", "text"}, {"mockResponse", "text"}}, "container", false},
        {"create_test_case_for_prompt", {{"name", "text"}, {"description", "optional text"}, {"promptId", "text"}, {"inputContext", "text"}, {"expectedBehavior", "text"}, {"mockResponse", "text"}}, "container", false},
        {"delete_test_case", {{"id", "text"}}, "container", false},
        {"find_test_cases_by_flow", {{"flowId", "text"}}, "container", false},
        {"find_test_cases_by_prompt", {{"promptId", "text"}}, "container", false},
        {"get_latest_test_run", {{"testCaseId", "text"}}, "container", false},
        {"get_test_case", {{"id", "text"}}, "container", false},
        {"get_test_runs", {{"testCaseId", "text"}}, "container", false},
        {"list_test_cases", {}, "container", false},
        {"run_all_tests_for_flow", {{"flowId", "text"}}, "container", false},
        {"run_all_tests_for_prompt", {{"promptId", "text"}}, "container", false},
        {"run_test_with_mock", {{"testCaseId", "text"}, {"mockResponse", "text"}, {"shouldPass", "boolean"}}, "container", false},
        {"test_run_count", {{"testCaseId", "text"}}, "container", false},
        {"analyze_prompt", {{"promptId", "text"}, {"promptContent", "text"}, {"message", "text"}}, "container", true},
        {"clear_refinement_history", {{"promptId", "text"}}, "container", false},
        {"get_refinement_history", {{"promptId", "text"}}, "container", false},
        {"is_refinement_ready", {}, "container", false},
        {"analyze_assistant", {{"assistantId", "text"}, {"assistantContext", "AssistantContext record"}, {"message", "text"}}, "container", true},
        {"clear_wizard_history", {{"assistantId", "text"}}, "container", false},
        {"enhance_wizard_prompt", {{"input", "EnhancePromptInput record"}}, "container", false},
        {"get_wizard_history", {{"assistantId", "text"}}, "container", false},
        {"get_wizard_suggestion_states", {{"messageId", "text"}}, "container", false},
        {"is_wizard_ready", {}, "container", false},
        {"mark_wizard_suggestion_applied", {{"messageId", "text"}, {"suggestionType", "text"}}, "container", false},
        {"support_get_history", {{"sessionId", "text"}}, "container", false},
        {"support_list_conversations", {}, "container", false},
        {"support_new_conversation", {}, "container", false},
        {"support_send_message", {{"sessionId", "text"}, {"message", "text"}}, "container", true},
        {"marketplace_browse", {{"query", "optional text"}, {"sort", "optional text"}, {"cursor", "optional text"}, {"limit", "optional unsigned integer"}}, "container", false},
        {"marketplace_create_assistant", {{"name", "text"}, {"description", "optional text"}, {"icon", "optional text"}, {"systemPrompt", "text"}}, "container", false},
        {"marketplace_detach", {{"assistantId", "text"}, {"localAssistantId", "text"}}, "container", false},
        {"marketplace_edit_metadata", {{"assistantId", "text"}, {"name", "optional text"}, {"description", "optional text"}, {"icon", "optional text"}}, "container", false},
        {"marketplace_edit_prompt", {{"assistantId", "text"}, {"systemPrompt", "text"}}, "container", false},
        {"marketplace_featured", {{"limit", "optional unsigned integer"}}, "container", false},
        {"marketplace_fork", {{"assistantId", "text"}}, "container", false},
        {"marketplace_get_builder_profile", {{"userId", "text"}, {"cursor", "optional text"}, {"limit", "optional unsigned integer"}}, "container", false},
        {"marketplace_get_detail", {{"assistantId", "text"}}, "container", false},
        {"marketplace_get_my_assistant", {{"assistantId", "text"}}, "container", false},
        {"marketplace_get_version_history", {{"assistantId", "text"}, {"cursor", "optional text"}, {"limit", "optional unsigned integer"}}, "container", false},
        {"marketplace_list_installs", {{"cursor", "optional text"}, {"limit", "optional unsigned integer"}}, "container", false},
        {"marketplace_list_my_assistants", {{"cursor", "optional text"}, {"limit", "optional unsigned integer"}}, "container", false},
        {"marketplace_republish", {{"assistantId", "text"}}, "container", false},
        {"marketplace_subscribe", {{"assistantId", "text"}}, "container", false},
        {"marketplace_uninstall", {{"installRecordId", "text"}, {"localAssistantId", "text"}}, "container", false},
        {"marketplace_unpublish", {{"assistantId", "text"}}, "container", false},
        {"marketplace_unsubscribe", {{"assistantId", "text"}, {"localAssistantId", "text"}}, "container", false},
        {"marketplace_update_install", {{"assistantId", "text"}, {"localAssistantId", "text"}}, "container", false},
        {"get_ai_energy_status", {}, "container", false},
        {"flush_analytics", {}, "container", false},
        {"track_event", {{"request", "TrackEventRequest record"}}, "container", false},
        {"track_event_batch", {{"requests", "list of TrackEventRequest records"}}, "container", false},
        {"execute_import", {{"content", "text"}, {"resolution", "text"}}, "container", false},
        {"export_all_assistants", {}, "container", false},
        {"export_assistant", {{"assistantId", "text"}}, "container", false},
        {"validate_import", {{"content", "text"}}, "container", false},
        {"delete_assistant_id", {}, "container", false},
        {"delete_model", {}, "container", false},
        {"delete_prompt_id", {}, "container", false},
        {"export_settings", {}, "container", false},
        {"get_assistant_id", {}, "container", false},
        {"get_display_name", {}, "container", false},
        {"get_locale", {}, "container", false},
        {"get_model", {}, "container", false},
        {"get_prompt_id", {}, "container", false},
        {"get_settings", {}, "container", false},
        {"get_show_test_panels", {}, "container", false},
        {"import_settings", {{"payload", "SettingsExport record"}}, "container", false},
        {"is_client_ready", {}, "container", false},
        {"save_assistant_id", {{"id", "text"}}, "container", false},
        {"save_display_name", {{"name", "optional text"}}, "container", false},
        {"save_locale", {{"locale", "optional text"}}, "container", false},
        {"save_max_tokens", {{"maxTokens", "optional unsigned integer"}}, "container", false},
        {"save_model", {{"model", "text"}}, "container", false},
        {"save_prompt_id", {{"id", "text"}}, "container", false},
        {"save_show_test_panels", {{"value", "optional boolean"}}, "container", false},
        {"save_system_prompt", {{"prompt", "optional text"}}, "container", false},
        {"save_temperature", {{"temperature", "optional number"}}, "container", false},
        {"get_sync_stats", {}, "syncService", false},
        {"get_sync_status", {}, "syncService", false},
        {"is_sync_available", {}, "syncService", false},
        {"trigger_sync", {}, "syncService", false},
    };
    // clang-format on
    return table;
}

// Puts a registered argument into the same words the table uses, so that the two can be compared
// as plain strings. The wording must stay identical to the table's: a RecordList of FlowStepInput
// becomes "list of FlowStepInput records", which is what create_flow lists for "steps".
std::string type_words(const ArgSpec& arg) {
    switch (arg.kind) {
        // The three record kinds are spelled out here because their wording includes the name of
        // the record, which the kind alone does not carry.
        case ArgKind::Record: return arg.record + " record";
        case ArgKind::RecordList: return "list of " + arg.record + " records";
        case ArgKind::OptionalRecordList: return "optional list of " + arg.record + " records";
        // The remaining kinds need no record name, so the name of the kind is the whole wording.
        // Changing a name that arg_kind_name returns therefore breaks the match with the table's
        // type column.
        default: return std::string(arg_kind_name(arg.kind));
    }
}

// Finds a table entry by exact, case-sensitive name with a linear scan. The pointer refers into
// the static table and must not be freed. If a name stood in the table twice, the first entry
// would win, which is why the count test insists on unique names.
const TableEntry* entry_of(std::string_view name) {
    for (const auto& e : command_table()) {
        // With a string_view on one side, this compares characters; two bare char pointers would
        // compare addresses.
        if (e.name == name) return &e;
    }
    // Null means that the table has no such command, so callers have to check before they
    // dereference.
    return nullptr;
}

// Checks the table against itself, without the registry, so that an entry lost or doubled in an
// edit shows up even for a command that is not registered.
TEST(CommandTableTest, TableHoldsTheWholeInterface) {
    const auto& table = command_table();
    // The totals are written out by hand and have to move together: one more container command
    // raises 144 to 145 and 140 to 141, and the last count too if it takes the application handle.
    EXPECT_EQ(table.size(), 144u);
    std::set<std::string> names;
    std::size_t container = 0, sync = 0, app = 0;
    for (const auto& e : table) {
        // insert reports false in second when the name is already in the set, so a duplicate fails
        // here with its name in the message.
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        const std::string_view name = e.name;
        // The limits are the lengths found in the table: "login" has 5 characters, and
        // "list_conversations_by_assistant" has 31. A shorter or longer new name needs the limit
        // changed with it.
        EXPECT_GE(name.size(), 5u) << name;
        EXPECT_LE(name.size(), 31u) << name;
        // A comparison adds 1 when true and 0 when false. The state is wrapped in a string_view so
        // that the text is compared and not the address of the literal.
        container += std::string_view(e.state) == "container";
        sync += std::string_view(e.state) == "syncService";
        app += e.app;
    }
    // 140 and 4 add up to the 144 entries, so together with the size check these two lines show
    // that each entry uses one of the two known states.
    EXPECT_EQ(container, 140u);
    EXPECT_EQ(sync, 4u);
    EXPECT_EQ(app, 8u);
}

// Goes from the registry to the table: each registered spec looks up its entry and must agree on
// state, application handle, and the key and type of each argument in order. A table entry with no
// registered command is not visited here.
TEST(CommandTableTest, EveryRegisteredCommandMatchesItsEntry) {
    const auto registry = app::build_command_registry();
    // An empty registry would let the loop below pass without comparing anything, so this stops
    // the test first.
    ASSERT_GT(registry->size(), 0u);
    for (const auto& spec : registry->specs()) {
        // Adds the command's name to any failure reported in this pass of the loop, since the
        // checks below mostly print just the differing values.
        SCOPED_TRACE(spec.name);
        const TableEntry* entry = entry_of(spec.name);
        // This has to be an ASSERT: the lines after it dereference entry, which is null for a name
        // the table does not hold.
        ASSERT_NE(entry, nullptr) << "not a command of the interface";
        EXPECT_EQ(spec.state, entry->state);
        EXPECT_EQ(spec.app, entry->app);
        // Also an ASSERT, because the loop below indexes both lists with the same i and would read
        // past the end of the table's list if the spec had more arguments.
        ASSERT_EQ(spec.args.size(), entry->args.size());
        for (std::size_t i = 0; i < spec.args.size(); ++i) {
            EXPECT_EQ(spec.args[i].key, entry->args[i].key) << "argument " << i;
            // The registered kind is turned into words first; the result is a std::string, so the
            // comparison with the table's literal is by content.
            EXPECT_EQ(type_words(spec.args[i]), entry->args[i].type) << "argument " << i;
        }
    }
}

// Runs the names through a real dispatcher built on an empty SharedState. It shows that registered
// names are recognised, that a changed spelling is not, and, by the final count, that the registry
// has no command outside the table.
TEST(CommandTableTest, RegisteredCommandsAreDispatchedAndNothingElse) {
    Dispatcher dispatcher(app::build_command_registry(), std::make_shared<SharedState>());
    std::size_t registered = 0;
    for (const auto& e : command_table()) {
        // Entries without a registered command are skipped and not counted, so they do not disturb
        // the comparison at the end.
        if (!dispatcher.contains(e.name)) continue;
        ++registered;
        // Before set-up nothing is registered as shared state: the call is handled, and refused.
        auto answer = dispatcher.dispatch(e.name, nlohmann::json::object(), AppHandle());
        // The answer has two layers: the outer one says whether the dispatcher knew the command,
        // the inner one whether the call gave a result. The outer layer must be an ASSERT because
        // the next line dereferences it.
        ASSERT_TRUE(answer.has_value()) << e.name;
        EXPECT_FALSE(answer->has_value()) << e.name;
        std::string upper = e.name;
        // Shifts the first letter to upper case by ASCII distance: for "login", 'l' is 108, and
        // 108 - 97 + 65 gives 76, which is 'L'. This relies on the name starting with a lower-case
        // letter, as the names in the table do.
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        // Here the outer layer itself must be empty: "Login" is not a refused call but an unknown
        // command, so names are matched with case.
        EXPECT_FALSE(dispatcher.dispatch(upper, nlohmann::json::object(), AppHandle()).has_value()) << upper;
    }
    // The loop counted the table names that the dispatcher knows. A registered command missing
    // from the table would never be counted, leaving the registry's size one higher than this
    // number.
    EXPECT_EQ(registered, dispatcher.registry().size());
}

// The texts a command takes: each text argument, and each text (or free JSON) member of the record
// an argument holds, by the path its bound is declared under.
std::vector<std::string> text_paths(const CommandSpec& spec, const CommandShapes& shapes) {
    using common::record::Kind;
    // Strips optional and list layers until something else is reached, so an optional list of
    // records takes two steps down to the record. One bound thus covers a text whether it may be
    // absent or repeated. The result points into the existing shapes and is not owned.
    auto unwrap = [](const common::record::Shape* s) {
        while (s->kind == Kind::Optional || s->kind == Kind::List) s = &s->element();
        return s;
    };
    std::vector<std::string> out;
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
        // The shapes run parallel to spec.args, so index i names the same argument in both. Each
        // entry is called to obtain its shape.
        const auto* shape = unwrap(&shapes.args[i]());
        // A plain text argument is known by its key alone, so login yields "email" and "password".
        if (shape->kind == Kind::Text) out.push_back(spec.args[i].key);
        // Numbers, booleans and texts end here; what follows looks inside records.
        if (shape->kind != Kind::Record) continue;
        // A record without a field table would run through the loop below zero times and seem to
        // hold no texts, so it is reported as a failure. EXPECT is used because the ASSERT macros
        // return without a value, which does not compile in a function that returns a vector.
        EXPECT_TRUE(shape->described) << spec.name << " " << spec.args[i].key << ": a record without a field table";
        for (const auto& field : shape->fields) {
            const auto* member = unwrap(&field.value());
            // Paths go one level deep, argument and member, and the loop does not descend further.
            // A nested record would have its texts left out unnoticed, so its presence fails the
            // test.
            EXPECT_NE(member->kind, Kind::Record) << spec.name << ": a record nested in " << spec.args[i].key;
            if (member->kind == Kind::Text || member->kind == Kind::Json) {
                // For a list of records the path has no index: a text member with key k in the
                // "requests" argument of track_event_batch gives "requests.k", however many
                // elements a call sends.
                out.push_back(spec.args[i].key + "." + std::string(field.key));
            }
        }
    }
    return out;
}

// Every text every command takes has its bound in the table, and every bound names a text: no
// argument goes to a store, a server or a model unbounded.
TEST(CommandTableTest, EveryTextACommandTakesHasItsBound) {
    const auto registry = app::build_command_registry();
    std::size_t texts = 0;
    for (const auto& spec : registry->specs()) {
        SCOPED_TRACE(spec.name);
        // The shapes are looked up by the spec's own name, taken from the same registry, and
        // dereferenced directly; a name from elsewhere would need a check first.
        const auto paths = text_paths(spec, *registry->shapes(spec.name));
        std::set<std::string> bounded;
        for (const auto& b : spec.bounds) {
            // Collecting into a set would silently merge two bounds for the same path, so the
            // repeat is caught at insertion, before the sets are compared.
            EXPECT_TRUE(bounded.insert(b.path).second) << b.path << " bounded twice";
            EXPECT_GT(b.bound.max, 0u) << b.path;
            EXPECT_FALSE(b.field.empty()) << b.path;
        }
        // Equality of the sets checks both directions at once: a text without a bound is missing
        // on the left, and a bound that names no text is extra there. Order of declaration does
        // not matter.
        EXPECT_EQ(bounded, std::set<std::string>(paths.begin(), paths.end()));
        texts += paths.size();
    }
    // A floor and not an exact count, so adding a text does not require an edit here. It matters
    // because empty paths and empty bounds compare equal above: if the shapes stopped yielding
    // texts and the bounds vanished too, this total would be what fails.
    EXPECT_GE(texts, 170u);
}

}  // namespace
}  // namespace lanternix::lib
