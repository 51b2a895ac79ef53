// A chat turn against a model that never ends its answer: the stream stops at its deadline, the
// window hears of a time-out that names it, and the user's message stays stored.

#include <gtest/gtest.h>

#include <mutex>

#include "application/services/chat_service.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/test_env.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/repositories/sqlite_settings_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::application {
namespace {

namespace ev = fakes::model_events;
namespace repos = infrastructure::repositories;
using namespace std::chrono_literals;

// Turns the observer's calls into short texts in order of arrival, so that a whole turn can be
// compared as one list. The mutex guards the appends only; the test reads the list directly, once
// send_message has returned.
struct DeadlineRecorder final : ChatTurnObserver {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    void on_user_message(const domain::Message& m) override { add("user:" + m.content); }
    void on_placeholder(const std::string&, std::int64_t) override { add("placeholder"); }
    void on_delta(const std::string&, std::string_view chunk) override { add("delta:" + std::string(chunk)); }
    // Tool activity leaves no trace in the list, so the test would not notice any.
    void on_tool_activity(const std::string&, std::string_view, ToolActivityStatus, std::string_view) override {}
    void on_complete(const std::string&, const std::string& content) override { add("complete:" + content); }
    void on_error(std::string_view message) override { add("error:" + std::string(message)); }
};

TEST(ChatDeadlineTest, AnAnswerThatNeverEndsStopsAtTheDeadlineAndTheQuestionStays) {
    testing::TempHome home;
    fakes::FakeModelEndpoint endpoint;
    // Needs the endpoint's address, so it comes after the endpoint, and before the service is
    // built.
    fakes::ScopedEnv env{"OPENAI_API_BASE", endpoint.base_url()};
    // A comment line every 20 ms keeps the idle limit from ever running out.
    endpoint.stream_answer(fakes::trickling_stream({ev::created(0, "resp_slow"), ev::text_delta(1, "Thinking")}, 20ms));

    infrastructure::http::ClientOptions options;
    // One answer is scripted, so the first failure has to be the turn's result.
    options.retry_limit = 0;
    options.timeout = 60s;
    options.stream_idle_timeout = 60s;
    // Far below the two 60 s limits, so this is the one that ends the stream, after about 15 of
    // the 20 ms comment lines.
    options.stream_deadline = 300ms;
    // Shared with the service, so the test can read afterwards what the turn stored.
    auto conversations = std::make_shared<infrastructure::storage::FileConversationRepository>(
        infrastructure::storage::FileConversationRepository::create(home.path() / "conversations").value());
    ChatService service(ChatServiceParts{
        .conversations = conversations,
        .settings = repos::SqliteSettingsRepository::create().value(),
        .assistants = repos::SqliteAssistantRepository::create().value(),
        .prompts = repos::SqlitePromptRepository::create().value(),
        .http_client = infrastructure::http::ResilientHttpClient::create(std::move(options), {}).value(),
        .context_manager = nullptr,
        .token_provider = nullptr,
        .tool_registry = std::make_shared<infrastructure::agent::DefaultToolRegistry>(),
        .turns = TurnRegistry::create(),
        .context_injection = std::make_shared<ContextInjectionService>(),
    });

    DeadlineRecorder recorder;
    auto turn = service.send_message("conv-slow", "Will you ever finish?", recorder, {});
    ASSERT_FALSE(turn);
    // The 300 ms in this text comes from stream_deadline above; change the two together.
    const std::string error =
        "Stream error: Transport error: error reading response body: operation timed out: the streamed answer did not "
        "end within the limit of 300 ms";
    // The error is a variant: get_if gives null for another kind of failure, hence the assertion
    // before the pointer is used.
    const auto* failure = std::get_if<StreamTurnFailure>(&turn.error());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, error);
    // The delta sent with the head is shown before the error, unless the turn read on after the deadline.
    auto events = recorder.events;
    // Erases from the copy only; the recorder's own list keeps the delta for the count below.
    std::erase(events, "delta:Thinking");
    EXPECT_EQ(events, (std::vector<std::string>{"user:Will you ever finish?", "placeholder", "error:" + error}));
    // Three events are certain by now, so a limit of four allows the delta once at most.
    EXPECT_LE(recorder.events.size(), 4u);

    // The first value() unwraps the result of the lookup, the second the conversation, which may
    // be absent.
    const auto stored = conversations->find_by_id("conv-slow").value().value();
    ASSERT_EQ(stored.messages.size(), 1u);
    EXPECT_EQ(stored.messages[0].content, "Will you ever finish?");
    // The stream did announce resp_slow, but an unfinished answer must not become the response the
    // next turn chains to.
    EXPECT_FALSE(stored.last_response_id.has_value());
}

}  // namespace
}  // namespace lanternix::application
