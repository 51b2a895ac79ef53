// The chat commands through the dispatcher, on a conversation store in a temporary home: renaming a
// conversation (who may, which ids and titles are taken, what is written).

#include <gtest/gtest.h>

#include "commands/chat.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"
#include "infrastructure/storage/temp_home.hpp"
#include "lib/dispatcher.hpp"

namespace lanternix::commands {
namespace {

namespace storage = infrastructure::storage;
using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Stands in for the application behind the chat commands and holds just what the calls in these
// tests reach: a sign-in flag and a real conversation store. Both are public, so a test can flip
// the flag between calls and look in the store without going through a command.
class ChatCommandsContext final : public ChatContext {
public:
    CommandResult<std::string> require_auth() const override {
        if (signed_in) return std::string("user-1");
        return std::unexpected(CommandError::unauthorized("User not authenticated"));
    }
    bool is_user_authenticated() const override { return signed_in; }
    application::ChatService create_chat_service() const override {
        infrastructure::http::ClientOptions options;
        // A failed request would not be repeated; the calls made in these tests only rename and
        // list stored conversations.
        options.retry_limit = 0;
        options.timeout = 60s;
        // Each call builds a new service, but all of them share the one repository, so what one
        // command writes the next one reads. The null parts have to be filled in before a test
        // calls a command that uses them.
        return application::ChatService(application::ChatServiceParts{
            .conversations = conversations,
            .settings = nullptr,
            .assistants = nullptr,
            .prompts = nullptr,
            .http_client = infrastructure::http::ResilientHttpClient::create(std::move(options), {}).value(),
            .context_manager = nullptr,
            .token_provider = nullptr,
            .tool_registry = nullptr,
            .turns = nullptr,
            .context_injection = nullptr,
            .stream_options = {},
        });
    }

    // True from the start, so only a test of the signed-out answer has to touch it.
    bool signed_in = true;
    // Null until SetUp fills it.
    std::shared_ptr<storage::FileConversationRepository> conversations;
};

class ChatCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        context->conversations = std::make_shared<storage::FileConversationRepository>(
            storage::FileConversationRepository::create(home.path() / "conversations").value());
        auto registry = std::make_shared<lib::CommandRegistry>();
        register_chat_commands(*registry);
        auto state = std::make_shared<lib::SharedState>();
        // The state and the fixture hold the same object, which is why changing `signed_in` after
        // this still reaches the handlers.
        state->manage<ChatContext>(context);
        dispatcher = std::make_unique<lib::Dispatcher>(registry, state);
    }

    // Two layers come back: the outer one says whether the name is a registered command, the inner
    // one whether that command succeeded. An unknown name is recorded with EXPECT, as ASSERT
    // cannot be used in a function that returns a value, and a default answer is handed back.
    lib::CommandAnswer call(const std::string& command, const json& args) {
        auto answer = dispatcher->dispatch(command, args, lib::AppHandle());
        EXPECT_TRUE(answer.has_value()) << command;
        return answer ? std::move(*answer) : lib::CommandAnswer();
    }

    // Reads the repository directly, so a wrong answer from a command cannot hide what was
    // written. The first `value()` is the read itself, the second the conversation, and a missing
    // one throws and fails the test.
    domain::Conversation stored(const std::string& id) {
        return context->conversations->find_by_id(id).value().value();
    }

    // Declared first and therefore destroyed last, after the members that work on its folder.
    testing::TempHome home;
    std::shared_ptr<ChatCommandsContext> context = std::make_shared<ChatCommandsContext>();
    std::unique_ptr<lib::Dispatcher> dispatcher;
};

// Repeats a whole piece, so a character of several bytes stays intact: "\xC3\xA9" taken 51 times
// is 51 characters in 102 bytes.
std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST_F(ChatCommandsTest, RenamingStoresOnlyTheTrimmedTitle) {
    // The message and the response id are there to be compared after each rename, which must leave
    // them as they are.
    auto conversation = domain::Conversation::create("conv-1");
    ASSERT_TRUE(conversation.add_message(domain::Message::create(domain::MessageRole::User, "Plan a trip").value()));
    ASSERT_TRUE(conversation.set_last_response_id("resp_1"));
    ASSERT_TRUE(context->conversations->save(conversation));

    const std::string fifty_chars = repeated("\xC3\xA9", 50);  // 50 characters, 100 bytes
    struct Case {
        std::string name;
        bool signed_in;
        std::string id;
        std::string title;
        std::string error;  // empty: the rename is taken and `stored_title` is stored
        std::string stored_title;
    };
    // The cases share one stored conversation, so their order matters: the refusals come first,
    // while it has no title, and the last title is the one the listing is checked for. The padded
    // title of 50 has 52 characters as sent and is still taken, so the limit counts characters
    // after trimming.
    const std::vector<Case> cases = {
        {"signed out", false, "conv-1", "Trip",
         R"({"data":{"message":"User not authenticated"},"type":"Unauthorized"})", ""},
        {"unknown conversation", true, "nope", "Trip",
         R"({"data":{"message":"Invalid state: Conversation nope not found"},"type":"Internal"})", ""},
        {"id that is no plain name", true, "../conv-1", "Trip",
         R"({"data":{"field":"conversation_id","message":"Invalid input for conversation_id: must be 1 to 128 characters, each a letter, a digit, '-' or '_'"},"type":"Validation"})",
         ""},
        {"blank title", true, "conv-1", " \t\u3000\n",
         R"({"data":{"field":"title","message":"Invalid input for title: Title cannot be empty"},"type":"Validation"})",
         ""},
        {"title over 50 characters", true, "conv-1", repeated("\xC3\xA9", 51),
         R"({"data":{"field":"title","message":"Invalid length for title: expected between 1 and 50, got 51"},"type":"Validation"})",
         ""},
        {"title of 50 characters", true, "conv-1", " " + fifty_chars + " ", "", fifty_chars},
        {"title with white space around it", true, "conv-1", "  Weekend in Kraków 🚆 \n", "", "Weekend in Kraków 🚆"},
    };
    // Carries the last title taken from case to case; empty means that no rename has been taken
    // yet.
    std::optional<std::string> expected_title;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        context->signed_in = c.signed_in;
        auto answer = call("rename_conversation", {{"conversationId", c.id}, {"title", c.title}});
        if (!c.error.empty()) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().str(), c.error);
        } else {
            ASSERT_TRUE(answer) << answer.error();
            const auto renamed = answer->parse();
            EXPECT_EQ(renamed["id"], "conv-1");
            EXPECT_EQ(renamed["title"], c.stored_title);
            EXPECT_EQ(renamed["hasStoredTitle"], true);
            EXPECT_EQ(renamed["messageCount"], 1);
            expected_title = c.stored_title;
        }
        // Only the title changes, and only when the rename is taken.
        const auto after = stored("conv-1");
        EXPECT_EQ(after.title, expected_title);
        EXPECT_EQ(after.messages, conversation.messages);
        EXPECT_EQ(after.last_response_id, "resp_1");
    }
    // Renaming an unknown id must not create a conversation under it.
    EXPECT_FALSE(context->conversations->find_by_id("nope").value());

    // The summary the listing answers carries the new title.
    auto listed = call("list_conversations", json::object());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->parse()[0]["title"], "Weekend in Kraków 🚆");
}

}  // namespace
}  // namespace lanternix::commands
