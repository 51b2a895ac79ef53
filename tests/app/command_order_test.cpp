// How the calls of each command are ordered as they arrive, as the command table says it: the
// changes of one item queue behind each other under the item's key, the turns of one session under
// the session's, and reads, calls at the door (sign-ins, sign-outs, switches) and calls of no item
// not at all. A command that takes an id must say which, so that a new one cannot leave its
// changes unordered.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::lib {
namespace {

using nlohmann::json;

const CommandRegistry& command_registry_for_order() {
    static const auto built = app::build_command_registry();
    return *built;
}

// The keys of a call, joined by spaces.
std::string joined(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& key : keys) out += (out.empty() ? "" : " ") + key;
    return out;
}

std::string order_key_of(std::string_view command, const json& args) {
    return joined(serial_keys(command_registry_for_order().spec(command), args));
}

TEST(CommandOrderTest, EveryCommandThatTakesAnIdSaysHowItsCallsAreOrdered) {
    std::vector<std::string> unsaid;
    for (const auto& spec : command_registry_for_order().specs()) {
        if (!orders_its_ids(spec)) unsaid.push_back(spec.name);
    }
    EXPECT_TRUE(unsaid.empty()) << "mark each with .changes(kind, key), .takes_turn(...) or .unordered(): "
                                << ::testing::PrintToString(unsaid);
}

TEST(CommandOrderTest, ReadsAreNeverQueued) {
    // Every argument a text id, so that a command that queued on any of them would show a key.
    for (const auto& spec : command_registry_for_order().specs()) {
        const std::string_view name = spec.name;
        const bool reads = name.starts_with("get_") || name.starts_with("list_") || name.starts_with("find_") ||
                           name.starts_with("is_") || name.ends_with("_exists") || name.ends_with("_count") ||
                           name.starts_with("marketplace_get_") || name.starts_with("marketplace_list_");
        if (!reads) continue;
        json args = json::object();
        for (const auto& arg : spec.args) args[arg.key] = "x1";
        EXPECT_TRUE(serial_keys(&spec, args).empty()) << spec.name;
        EXPECT_TRUE(spec.changes.empty()) << spec.name;
    }
}

TEST(CommandOrderTest, EachCallQueuesUnderTheKeyOfWhatItChanges) {
    struct Case {
        const char* command;
        json args;
        const char* key;
    };
    const std::vector<Case> cases{
        // One item, named by its id; another id of the same kind is another queue.
        {"update_assistant", {{"id", "a1"}, {"name", "n"}}, "item:assistant:a1"},
        {"delete_assistant", {{"id", "a2"}}, "item:assistant:a2"},
        // A marketplace change of a listing and of the assistant it installed queues under both, so
        // that every change of one listing keeps its order, and a local change of the assistant too.
        {"marketplace_detach", {{"assistantId", "m1"}, {"localAssistantId", "a1"}},
         "item:marketplace-listing:m1 item:assistant:a1"},
        {"marketplace_unsubscribe", {{"assistantId", "m1"}, {"localAssistantId", "a1"}},
         "item:marketplace-listing:m1 item:assistant:a1"},
        {"marketplace_update_install", {{"assistantId", "m1"}, {"localAssistantId", "a1"}},
         "item:marketplace-listing:m1 item:assistant:a1"},
        {"marketplace_subscribe", {{"assistantId", "m1"}}, "item:marketplace-listing:m1"},
        // An uninstall names the install record, not its listing: it changes every listing.
        {"marketplace_uninstall", {{"installRecordId", "r1"}, {"localAssistantId", "a1"}},
         "item:marketplace-listing item:assistant:a1"},
        {"create_version", {{"promptId", "p1"}, {"content", "c"}}, "item:prompt:p1"},
        {"update_prompt", {{"id", "p1"}}, "item:prompt:p1"},
        {"rename_conversation", {{"conversationId", "c1"}, {"title", "t"}}, "item:conversation:c1"},
        {"marketplace_edit_metadata", {{"assistantId", "m1"}}, "item:marketplace-listing:m1"},
        // The one item of its kind.
        {"save_model", {{"model", "m"}}, "item:settings"},
        {"select_assistant", {{"id", "a1"}}, "item:default-assistant"},
        // A turn queues on its session, apart from the changes of the item that holds it: a
        // clearing or a rename never waits behind a streaming answer.
        {"send_message", {{"message", "m"}, {"conversationId", "c1"}}, "chat:c1"},
        {"clear_conversation", {{"conversationId", "c1"}}, "item:conversation:c1"},
        {"analyze_assistant", {{"assistantId", "a1"}, {"message", "m"}}, "wizard:a1"},
        {"clear_wizard_history", {{"assistantId", "a1"}}, "item:wizard-history:a1"},
        {"update_creation_info", {{"sessionId", "s1"}, {"info", json::object()}}, "item:creation-session:s1"},
        {"send_creation_message", {{"sessionId", "s1"}, {"message", "m"}}, "creation:s1"},
        // Not queued: a read, a creation, a call at the door, an id that is no text (the
        // call fails on its arguments), an unknown command.
        {"get_assistant", {{"id", "a1"}}, ""},
        {"create_new_conversation", {{"assistantId", "a1"}}, ""},
        {"switch_user_context", {{"userId", "u1"}}, ""},
        {"logout", json::object(), ""},
        {"update_assistant", {{"id", 7}}, ""},
        {"update_assistant", json::object(), ""},
        {"send_message", {{"message", "m"}}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(order_key_of(c.command, c.args), c.key) << c.command << " " << c.args.dump();
    }
    EXPECT_TRUE(serial_keys(nullptr, json{{"id", "a1"}}).empty());
}

// A change of one item holds its kind in common with the other changes of that kind, so that it keeps
// its place with a change of every item of the kind (which holds the same key alone).
TEST(CommandOrderTest, AChangeOfOneItemHoldsItsKindInCommon) {
    const auto shared_of = [](std::string_view command, const json& args) {
        return joined(shared_keys(command_registry_for_order().spec(command), args));
    };
    EXPECT_EQ(shared_of("marketplace_subscribe", {{"assistantId", "m1"}}), "item:marketplace-listing");
    EXPECT_EQ(shared_of("marketplace_detach", {{"assistantId", "m1"}, {"localAssistantId", "a1"}}),
              "item:marketplace-listing item:assistant");
    EXPECT_EQ(shared_of("marketplace_uninstall", {{"installRecordId", "r1"}, {"localAssistantId", "a1"}}),
              "item:assistant");
    EXPECT_EQ(shared_of("save_model", {{"model", "m"}}), "");
    EXPECT_EQ(shared_of("get_assistant", {{"id", "a1"}}), "");
    EXPECT_EQ(shared_of("update_assistant", {{"id", 7}}), "");
    EXPECT_EQ(shared_of("send_message", {{"message", "m"}, {"conversationId", "c1"}}), "");
}

CommandResult<void> order_change_body(std::string id, std::optional<std::string> other, bool flag) {
    (void)id, (void)other, (void)flag;
    return {};
}

TEST(CommandOrderTest, ACommandIsOrderedOneWayOnly) {
    const auto registered = [] {
        auto r = std::make_shared<CommandRegistry>();
        return r;
    };
    // The item's id is a text argument of the command.
    EXPECT_THROW(
        registered()->add<&order_change_body>("change_it", "id", "other", "flag").changes(ItemKind::Flow, "flag"),
        std::logic_error);
    EXPECT_THROW(
        registered()->add<&order_change_body>("change_it", "id", "other", "flag").changes(ItemKind::Flow, "nope"),
        std::logic_error);
    EXPECT_NO_THROW(
        registered()->add<&order_change_body>("change_it", "id", "other", "flag").changes(ItemKind::Flow, "other"));
    // Several items are one ordering.
    EXPECT_NO_THROW(registered()
                        ->add<&order_change_body>("change_it", "id", "other", "flag")
                        .changes(ItemKind::MarketplaceListing, "id")
                        .changes(ItemKind::Assistant, "other"));
    // A turn, an item change, unordered and a call at the door exclude each other.
    EXPECT_THROW(registered()
                     ->add<&order_change_body>("change_it", "id", "other", "flag")
                     .takes_turn(application::TurnKind::Chat, "id")
                     .changes(ItemKind::Conversation, "id"),
                 std::logic_error);
    EXPECT_THROW(registered()
                     ->add<&order_change_body>("change_it", "id", "other", "flag")
                     .at_the_door()
                     .changes(ItemKind::Profile),
                 std::logic_error);
    EXPECT_THROW(registered()
                     ->add<&order_change_body>("change_it", "id", "other", "flag")
                     .unordered()
                     .changes(ItemKind::Flow, "id"),
                 std::logic_error);
}

}  // namespace
}  // namespace lanternix::lib
