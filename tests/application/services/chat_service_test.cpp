// The chat service on real stores in a temporary home against the fake model endpoint and search
// service: the turn's events and what it stores, chaining, web search turns and their continuation,
// failures and cancellation halfway, clearing and titles; the context block and the context
// manager on fixed inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "application/services/chat_service.hpp"
#include "common/utf8.hpp"
#include "fakes/eventually.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/fake_search_service.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/test_env.hpp"
#include "fakes/token_texts.hpp"
#include "infrastructure/agents/web_search_tool.hpp"
#include "infrastructure/repositories/sqlite_assistant_repository.hpp"
#include "infrastructure/repositories/sqlite_prompt_repository.hpp"
#include "infrastructure/repositories/sqlite_settings_repository.hpp"
#include "infrastructure/storage/file_conversation_repository.hpp"
#include "infrastructure/storage/temp_home.hpp"

namespace lanternix::application {
namespace {

namespace ev = fakes::model_events;
namespace repos = infrastructure::repositories;
namespace storage = infrastructure::storage;
using fakes::StreamScript;
using namespace std::chrono_literals;

infrastructure::http::ResilientHttpClient chat_service_test_client() {
    infrastructure::http::ClientOptions options;
    options.retry_limit = 0;
    options.timeout = 60s;
    options.stream_idle_timeout = 60s;
    options.backoff_wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
    return infrastructure::http::ResilientHttpClient::create(std::move(options), {}).value();
}

ev::Json answer(std::string_view id, std::string_view text) {
    return ev::response(id, "completed", ev::Json::array({ev::message_item("msg_1", text)}));
}

// A streamed plain answer in small pieces.
StreamScript chat_service_text_answer(std::string_view id, const std::vector<std::string>& chunks) {
    std::vector<std::string> events{ev::created(0, id)};
    std::string all;
    std::uint32_t seq = 1;
    for (const auto& c : chunks) {
        events.push_back(ev::text_delta(seq++, c));
        all += c;
    }
    events.push_back(ev::completed(seq, answer(id, all)));
    events.emplace_back(ev::kDoneMarker);
    return StreamScript{.events = events, .chunk_size = 16};
}

// Records the turn's announcements as short texts.
struct Recorder final : ChatTurnObserver {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
        changed.notify_all();
    }
    void on_user_message(const domain::Message& m) override { add("user:" + m.content); }
    void on_placeholder(const std::string&, std::int64_t) override { add("placeholder"); }
    void on_delta(const std::string&, std::string_view chunk) override { add("delta:" + std::string(chunk)); }
    void on_tool_activity(const std::string&, std::string_view tool, ToolActivityStatus status,
                          std::string_view) override {
        add("tool:" + std::string(tool) + ":" + std::string(to_string(status)));
    }
    void on_complete(const std::string&, const std::string& content) override { add("complete:" + content); }
    void on_error(std::string_view message) override { add("error:" + std::string(message)); }
    bool wait_for(std::string_view event) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 2min,
                                [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
};

std::string failure_text(const ChatTurnError& error) {
    if (const auto* s = std::get_if<StreamTurnFailure>(&error)) return s->message;
    return CommandError(std::get<ApplicationError>(error)).to_json().dump();
}

class ChatServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = repos::SqliteSettingsRepository::create().value();
        assistants = repos::SqliteAssistantRepository::create().value();
        prompts = repos::SqlitePromptRepository::create().value();
        conversations = std::make_shared<storage::FileConversationRepository>(
            storage::FileConversationRepository::create(home.path() / "conversations").value());
        // The search goes to the fake service; a turn finds the tool registered and keeps it.
        registry->register_tool(
            std::make_shared<infrastructure::agents::WebSearchTool>(chat_service_test_client(), search.base_url()));
    }

    ChatService service(StreamTurnOptions options = {}) {
        return ChatService(ChatServiceParts{.conversations = conversations,
                                            .settings = settings,
                                            .assistants = assistants,
                                            .prompts = prompts,
                                            .http_client = chat_service_test_client(),
                                            .context_manager = nullptr,
                                            .token_provider = nullptr,
                                            .tool_registry = registry,
                                            .turns = turns,
                                            .context_injection = injection,
                                            .stream_options = options});
    }

    std::string searching_assistant() {
        auto a = domain::Assistant::create("Atlas", std::nullopt, std::nullopt, std::nullopt, std::nullopt).value();
        a = std::move(a).update_web_search(true);
        a = std::move(a).set_system_prompt("You are {{assistant_name}}.").value();
        a = std::move(a).set_temperature(0.3).value();
        EXPECT_TRUE(assistants->save_assistant(a));
        auto c = domain::Conversation::create("conv-tools");
        c.assistant_id = a.id().as_str();
        EXPECT_TRUE(conversations->save(c));
        return c.id;
    }

    domain::Conversation stored(const std::string& id) { return conversations->find_by_id(id).value().value(); }

    testing::TempHome home;
    fakes::FakeModelEndpoint endpoint;
    fakes::ScopedEnv env{"OPENAI_API_BASE", endpoint.base_url()};
    fakes::ScopedEnv zone{"TZ", "Europe/Warsaw"};
    fakes::FakeSearchService search{endpoint.server()};
    std::shared_ptr<repos::SqliteSettingsRepository> settings;
    std::shared_ptr<repos::SqliteAssistantRepository> assistants;
    std::shared_ptr<repos::SqlitePromptRepository> prompts;
    std::shared_ptr<storage::FileConversationRepository> conversations;
    std::shared_ptr<infrastructure::agent::DefaultToolRegistry> registry =
        std::make_shared<infrastructure::agent::DefaultToolRegistry>();
    std::shared_ptr<TurnRegistry> turns = TurnRegistry::create();
    std::shared_ptr<const ContextInjectionService> injection = std::make_shared<ContextInjectionService>([] {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 11;
        t.tm_mday = 11;
        t.tm_wday = 5;
        t.tm_hour = 14;
        t.tm_min = 5;
        return t;
    });
    Recorder recorder;
};

TEST_F(ChatServiceTest, PlainTurnStoresBothMessagesAndTheNextTurnChains) {
    ASSERT_TRUE(settings->save_display_name("Ann"));
    ASSERT_TRUE(settings->save_locale("pl-PL"));
    endpoint.stream(chat_service_text_answer("resp_1", {"Hel", "lo ", "🚀"}));
    auto chat = service();
    auto turn = chat.send_message("conv-1", "  Hi there  ", recorder, {});
    ASSERT_TRUE(turn) << failure_text(turn.error());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"user:Hi there", "placeholder", "delta:Hel", "delta:lo ",
                                                         "delta:🚀", "complete:Hello 🚀"}));

    const auto conversation = stored("conv-1");
    ASSERT_EQ(conversation.messages.size(), 2u);
    EXPECT_EQ(conversation.messages[0].id, turn->message_id);
    EXPECT_EQ(conversation.messages[1].id, turn->assistant_message_id);
    EXPECT_EQ(conversation.messages[1].content, "Hello 🚀");
    EXPECT_EQ(conversation.last_response_id, "resp_1");
    EXPECT_TRUE(conversation.assistant_locked);

    // The model got the question as it is stored (trimmed) and, without an assistant, the context
    // block alone.
    EXPECT_EQ(conversation.messages[0].content, "Hi there");
    auto body = endpoint.response_bodies().at(0);
    EXPECT_EQ(body["input"][0]["content"], "Hi there");
    EXPECT_EQ(
        body["instructions"],
        "<context>\nCurrent date: Fri, 2026-12-11\nCurrent time: 14:05\nTimezone: "
        "Europe/Warsaw\nUser language: Polish\nUser name: Ann\nResponse formatting: Use markdown in responses \u2014 "
        "**bold** for emphasis, bullet lists for enumerations, code blocks for code, headers for "
        "structure.\n</context>");
    EXPECT_FALSE(body.contains("previous_response_id"));

    endpoint.stream(chat_service_text_answer("resp_2", {"Again"}));
    ASSERT_TRUE(chat.send_message("conv-1", "More", recorder, {}));
    EXPECT_EQ(endpoint.response_bodies().at(1)["previous_response_id"], "resp_1");
    EXPECT_EQ(stored("conv-1").messages.size(), 4u);
    EXPECT_EQ(stored("conv-1").last_response_id, "resp_2");
}

TEST_F(ChatServiceTest, WebSearchTurnRunsTheToolAndContinuesWithTheAssistantsInstructions) {
    const std::string id = searching_assistant();
    search.answer_results(nlohmann::json::array({fakes::FakeSearchService::web_result("T", "https://t", "D")}));
    const auto call = ev::function_call_item("fc_1", "call_1", "web_search", R"({"query":"news","count":1})");
    endpoint.stream(
        StreamScript{.events = {ev::created(0, "resp_T"), ev::text_delta(1, "Looking. "), ev::item_added(2, 0, call),
                                ev::arguments_done(3, 0, R"({"query":"news","count":1})"), ev::item_done(4, 0, call),
                                ev::completed(5, ev::response("resp_T", "completed", ev::Json::array({call}))),
                                std::string(ev::kDoneMarker)},
                     .chunk_size = 16});
    endpoint.stream(chat_service_text_answer("resp_U", {"Found ", "it."}));

    auto turn = service().send_message(id, "What's new?", recorder, {});
    ASSERT_TRUE(turn) << failure_text(turn.error());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"user:What's new?", "placeholder", "delta:Looking. ",
                                                         "tool:web_search:executing", "tool:web_search:complete",
                                                         "delta:Found ", "delta:it.", "complete:Found it."}));
    EXPECT_EQ(search.requests().size(), 1u);
    const auto bodies = endpoint.response_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    const std::string instructions = bodies[0]["instructions"];
    EXPECT_TRUE(instructions.starts_with("You are Atlas.")) << instructions;
    EXPECT_TRUE(instructions.ends_with(std::string(kWebSearchGuidance)));
    EXPECT_EQ(bodies[0]["tools"][0]["name"], "web_search");
    // The continuation carries the outputs, and again the instructions and temperature.
    EXPECT_EQ(bodies[1]["previous_response_id"], "resp_T");
    EXPECT_EQ(bodies[1]["input"][0]["call_id"], "call_1");
    EXPECT_EQ(nlohmann::json::parse(std::string(bodies[1]["input"][0]["output"]))[0]["title"], "T");
    EXPECT_EQ(bodies[1]["instructions"], instructions);
    EXPECT_EQ(bodies[1]["temperature"], 0.3);
    EXPECT_FALSE(bodies[1].contains("tools"));
    EXPECT_EQ(stored(id).messages.back().content, "Found it.");
    EXPECT_EQ(stored(id).last_response_id, "resp_U");
}

// A chat turn carries the question alone (the earlier turns are chained on the provider's side): one
// that does not fit the model's window with the instructions is refused before it is stored or
// sent; one that fits is sent whole.
TEST_F(ChatServiceTest, AQuestionTooLargeForTheModelsWindowIsRefusedBeforeItIsStored) {
    struct Case {
        const char* model;
        std::size_t bytes;
        bool sent;
    };
    // gpt-4 keeps 4,096 of its 8,192 for the answer; the context block takes about a hundred.
    for (const Case& c : {Case{"gpt-4", 3'601, true}, Case{"gpt-4", 4'001, false}, Case{"gpt-4o", 99'999, true}}) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.bytes));
        ASSERT_TRUE(settings->save_model(c.model));
        const std::string conversation = std::string("conv-window-") + c.model + std::to_string(c.bytes);
        const std::size_t requests = endpoint.response_bodies().size();
        if (c.sent) endpoint.stream(chat_service_text_answer("resp_w", {"Ok"}));
        const std::string question = fakes::dense_text(c.bytes);
        auto turn = service().send_message(conversation, question, recorder, {});
        if (c.sent) {
            ASSERT_TRUE(turn) << failure_text(turn.error());
            EXPECT_EQ(endpoint.response_bodies().at(requests)["input"][0]["content"], question);
            continue;
        }
        ASSERT_FALSE(turn);
        const auto error = nlohmann::json::parse(failure_text(turn.error()));
        EXPECT_EQ(error["data"]["field"], "message");
        EXPECT_TRUE(error["data"]["message"].get<std::string>().starts_with(
            "Invalid input for message: it does not fit the model's context: the request would take "))
            << error.dump();
        EXPECT_FALSE(conversations->find_by_id(conversation).value());
        EXPECT_EQ(endpoint.response_bodies().size(), requests);
    }
}

// The earlier turns are the provider's, chained by the response id: while they and the question fit
// the model's window by the app's own count the request is as ever; once they do not, it asks the
// provider to drop the chain's oldest items ("truncation": "auto"), the question sent whole.
TEST_F(ChatServiceTest, AChainedContextPastTheModelsWindowIsSentWithTruncation) {
    // gpt-4 may take 3,996 tokens in a request; each question here takes 1,999 (a token a byte).
    ASSERT_TRUE(settings->save_model("gpt-4"));
    const std::string question = fakes::dense_text(1'999);
    struct Turn {
        std::string question;
        bool truncated;
    };
    const Turn turns[] = {
        {"Hi", false},      // no chain yet
        {question, false},  // the chain (Hi, Ok) and the question fit
        {question, true},   // the chain now holds a question as large: together they do not
        {"Thanks", true},   // nor with a short one
    };
    auto chat = service();
    for (std::size_t n = 0; n < std::size(turns); ++n) {
        SCOPED_TRACE(n);
        endpoint.stream(chat_service_text_answer("resp_c" + std::to_string(n), {"Ok"}));
        auto turn = chat.send_message("conv-chain", turns[n].question, recorder, {});
        ASSERT_TRUE(turn) << failure_text(turn.error());
        const auto body = endpoint.response_bodies().at(n);
        EXPECT_EQ(body["input"][0]["content"], turns[n].question);
        EXPECT_EQ(body.contains("previous_response_id"), n > 0);
        if (turns[n].truncated) {
            EXPECT_EQ(body["truncation"], "auto");
        } else {
            EXPECT_FALSE(body.contains("truncation")) << body.dump().substr(0, 300);
        }
    }
}

// The answer asked for fits the model: the setting (the assistant's, or the settings' without one)
// is sent as `max_output_tokens` only up to the model's largest output in the app's table and up to
// what the window leaves after the request's input; a larger setting is used as that bound.
TEST_F(ChatServiceTest, TheAnswerAskedForIsBoundByTheModelsLargestOutputAndItsWindow) {
    struct Case {
        const char* model;
        std::uint32_t setting;
        // Of the window less the input (gpt-4), or the model's largest output.
        bool bound_by_window;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"gpt-4", 8192, true, 0},             // 8,192 of an 8,192-token window: what the input leaves
        {"gpt-4", 2048, false, 2048},         // within both
        {"gpt-3.5-turbo", 16384, false, 4096},  // its largest output
        {"gpt-4-turbo", 16384, false, 4096},
        {"gpt-4o", 16384, false, 16384},
        {"gpt-4o-mini", 2048, false, 2048},
    };
    const auto counter = ContextManagerService::shared_default();
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.setting));
        ASSERT_TRUE(settings->save_model(c.model));
        ASSERT_TRUE(settings->save_max_tokens(domain::MaxTokens::create(c.setting).value()));
        endpoint.stream(chat_service_text_answer("resp_m", {"Ok"}));
        ASSERT_TRUE(service().send_message("conv-max-" + std::to_string(n), "How long may you answer?", recorder, {}));
        const auto body = endpoint.response_bodies().back();
        const std::uint32_t input = counter->count_tokens(body["instructions"].get<std::string>(), c.model) +
                                    counter->count_tokens(body["input"][0]["content"].get<std::string>(), c.model);
        const std::uint32_t expected = c.bound_by_window ? 8192 - input : c.expected;
        EXPECT_EQ(body["max_output_tokens"], expected);
        EXPECT_LE(input + body["max_output_tokens"].get<std::uint32_t>(), counter->request_window(c.model).window);
    }
}

// When what goes with every question (the assistant's prompt, or the settings' without one, with
// the context block) leaves no room for one, the refusal says so and what helps, whatever the
// question; a question too large beside a prompt that leaves room is still asked to be shorter.
TEST_F(ChatServiceTest, ARefusalNamesThePromptWhenItLeavesTheQuestionNoRoom) {
    // 4,000 tokens of prompt: gpt-4 takes 3,996 in a request besides the 4,096 kept for the answer.
    const std::string prompt = fakes::dense_text(domain::Assistant::kMaxSystemPromptBytes);
    auto a = domain::Assistant::create("Wordy", std::nullopt, std::nullopt, std::nullopt, std::nullopt).value();
    a = std::move(a).set_system_prompt(prompt).value();
    a = std::move(a).set_model(std::string("gpt-4"));
    ASSERT_TRUE(assistants->save_assistant(a));
    auto brief = domain::Assistant::create("Brief", std::nullopt, std::nullopt, std::nullopt, std::nullopt).value();
    brief = std::move(brief).set_system_prompt("Be brief.").value();
    brief = std::move(brief).set_model(std::string("gpt-4"));
    ASSERT_TRUE(assistants->save_assistant(brief));
    ASSERT_TRUE(settings->save_system_prompt(prompt));
    struct Case {
        const char* name;
        std::optional<std::string> assistant;
        std::string model;  // the settings'
        std::string question;
        const char* refusal;  // none: sent
    };
    const Case cases[] = {
        {"the assistant's prompt fills gpt-4", a.id().as_str(), "gpt-4o", "hi", "the assistant's prompt takes "},
        {"the settings' prompt fills gpt-4", std::nullopt, "gpt-4", "hi", "the system prompt takes "},
        {"the same prompt leaves gpt-4o room", std::nullopt, "gpt-4o", "hi", nullptr},
        {"a question too large for what a short prompt leaves", brief.id().as_str(), "gpt-4o",
         fakes::dense_text(4'001), "the request would take "},
    };
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(settings->save_model(c.model));
        auto conversation = domain::Conversation::create("conv-prompt-" + std::to_string(n));
        conversation.assistant_id = c.assistant;
        ASSERT_TRUE(conversations->save(conversation));
        const std::size_t requests = endpoint.response_bodies().size();
        if (!c.refusal) endpoint.stream(chat_service_text_answer("resp_p", {"Ok"}));
        auto turn = service().send_message(conversation.id, c.question, recorder, {});
        if (!c.refusal) {
            ASSERT_TRUE(turn) << failure_text(turn.error());
            continue;
        }
        ASSERT_FALSE(turn);
        const auto error = nlohmann::json::parse(failure_text(turn.error()));
        const std::string text = error["data"]["message"];
        EXPECT_EQ(error["type"], "Validation");
        EXPECT_TRUE(text.starts_with(std::string("Invalid input for message: it does not fit the model's context: ") +
                                     c.refusal))
            << text;
        const bool prompt_refusal = std::string_view(c.refusal) != "the request would take ";
        EXPECT_EQ(text.ends_with("pick a model with a larger window or shorten the prompt."), prompt_refusal) << text;
        EXPECT_EQ(text.ends_with("Please send a shorter message."), !prompt_refusal) << text;
        EXPECT_TRUE(stored(conversation.id).messages.empty());
        EXPECT_EQ(endpoint.response_bodies().size(), requests);
    }
}

TEST_F(ChatServiceTest, FailuresHalfwayKeepTheUserMessageAndTheEarlierChain) {
    endpoint.stream(chat_service_text_answer("resp_1", {"First"}));
    ASSERT_TRUE(service().send_message("conv-f", "One", recorder, {}));

    struct Case {
        std::string name;
        StreamScript script;
        std::string error;
        std::string last_event;
    };
    const std::vector<Case> cases = {
        {"failure item after chunks",
         StreamScript{.events = {ev::created(0, "resp_x"), ev::text_delta(1, "Par"),
                                 ev::failed(2, "server_error", "model down")}},
         "Stream error: server_error: model down", "error:Stream error: server_error: model down"},
        // An answer that ends before its completion event was interrupted.
        {"no completion", StreamScript{.events = {ev::text_delta(0, "Hi"), std::string(ev::kDoneMarker)}},
         "Stream error: the server closed the connection: the stream ended before the answer was complete",
         "error:Stream error: the server closed the connection: the stream ended before the answer was complete"},
        {"empty answer", chat_service_text_answer("resp_e", {"   "}),
         R"({"data":{"field":"content","message":"Invalid input for content: Message content cannot be empty or only whitespace"},"type":"Validation"})",
         "delta:   "},
    };
    std::size_t messages = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.events.clear();
        endpoint.stream(c.script);
        auto turn = service().send_message("conv-f", "Two: " + c.name, recorder, {});
        ASSERT_FALSE(turn);
        EXPECT_EQ(failure_text(turn.error()), c.error);
        EXPECT_EQ(recorder.events.back(), c.last_event);
        const auto conversation = stored("conv-f");
        ++messages;  // the user message stays
        EXPECT_EQ(conversation.messages.size(), messages);
        EXPECT_EQ(conversation.messages.back().content, "Two: " + c.name);
        EXPECT_EQ(conversation.last_response_id, "resp_1");
    }

    // A model endpoint that refuses the request.
    endpoint.stream_answer(fakes::ScriptedAnswer::text(500, "down"));
    auto refused = service().send_message("conv-f", "Three", recorder, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(failure_text(refused.error()).starts_with("Stream error: ")) << failure_text(refused.error());
    EXPECT_EQ(stored("conv-f").messages.back().content, "Three");

    // The same question again (the page's Retry) is answered where it stands, not stored twice.
    endpoint.stream(chat_service_text_answer("resp_3", {"Three it is."}));
    recorder.events.clear();
    auto retried = service().send_message("conv-f", " Three ", recorder, {});
    ASSERT_TRUE(retried);
    const auto conversation = stored("conv-f");
    ASSERT_EQ(conversation.messages.size(), messages + 2);
    EXPECT_EQ(conversation.messages[messages].id, retried->message_id);
    EXPECT_EQ(conversation.messages[messages].content, "Three");
    EXPECT_EQ(conversation.messages.back().content, "Three it is.");
    EXPECT_EQ(recorder.events.front(), "user:Three");
    EXPECT_EQ(endpoint.response_bodies().back()["previous_response_id"], "resp_1");
}

TEST_F(ChatServiceTest, ClearingCancelsTheRunningTurnPromptly) {
    // The answer goes on only after ten minutes, and the idle limit would end it after one.
    fakes::ScriptedAnswer slow;
    slow.content_type = "text/event-stream";
    slow.pieces = {fakes::BodyPiece{"data: " + ev::created(0, "resp_s") + "\n\n", 0ms},
                   fakes::BodyPiece{"data: " + ev::text_delta(1, "Start") + "\n\n", 0ms},
                   fakes::BodyPiece{"data: " + ev::text_delta(2, "never") + "\n\n", 10min},
                   fakes::BodyPiece{"data: " + ev::completed(3, answer("resp_s", "x")) + "\n\n", 0ms}};
    endpoint.stream_answer(slow);
    std::expected<ChatTurnIds, ChatTurnError> turn = std::unexpected(ChatTurnError(StreamTurnFailure{}));
    std::jthread runner([&] { turn = service().send_message("conv-c", "Hello", recorder, {}); });
    ASSERT_TRUE(recorder.wait_for("delta:Start"));
    // A second turn on the conversation waits for the first.
    Recorder queued_recorder;
    std::expected<ChatTurnIds, ChatTurnError> queued = std::unexpected(ChatTurnError(StreamTurnFailure{}));
    std::jthread queued_runner([&] { queued = service().send_message("conv-c", "Next", queued_recorder, {}); });
    ASSERT_TRUE(fakes::eventually([&] { return turns->queued(TurnKind::Chat, "conv-c") >= 2; }));
    ASSERT_EQ(turns->queued(TurnKind::Chat, "conv-c"), 2u);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(service().clear_conversation("conv-c"));
    // The placeholder is closed for every listener by the time the clearing has answered.
    EXPECT_EQ(recorder.events.back(), "error:Stream cancelled");
    runner.join();
    queued_runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    ASSERT_FALSE(turn);
    EXPECT_EQ(failure_text(turn.error()), "Stream cancelled");
    EXPECT_EQ(recorder.events.back(), "error:Stream cancelled");
    // Closed once: nothing of the turn follows its cancel.
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "error:Stream cancelled"), 1);
    // The queued turn gives up without running: nothing shown, nothing asked, nothing stored.
    ASSERT_FALSE(queued);
    EXPECT_EQ(failure_text(queued.error()), "Stream cancelled");
    EXPECT_TRUE(queued_recorder.events.empty());
    EXPECT_EQ(endpoint.response_requests().size(), 1u);
    const auto conversation = stored("conv-c");
    EXPECT_TRUE(conversation.messages.empty());
    EXPECT_FALSE(conversation.last_response_id.has_value());
    EXPECT_EQ(turns->running(), 0u);
}

// A new conversation is stored by its first turn. Cleared while its turns are registered but none
// has stored it yet (a request waiting for a thread, a turn waiting for the record), it is cleared:
// the turns end without storing anything, and the clearing succeeds.
TEST_F(ChatServiceTest, ClearingANewConversationBeforeItsTurnsStoredItSucceeds) {
    // A request admitted for the conversation, not yet taken by a thread.
    const TurnHandle waiting = turns->start(TurnKind::Chat, "conv-new");
    ASSERT_TRUE(service().clear_conversation("conv-new"));
    EXPECT_TRUE(waiting->token().stop_requested());
    EXPECT_FALSE(conversations->find_by_id("conv-new").value());

    // A turn that waits for the record while the clearing cancels it.
    fakes::LogCapture capture("lanternix_lib::application::services::chat_service");
    std::optional<SessionLocks::Guard> record = turns->lock_record(TurnKind::Chat, "conv-first");
    std::expected<ChatTurnIds, ChatTurnError> turn = std::unexpected(ChatTurnError(StreamTurnFailure{}));
    std::jthread runner([&] { turn = service().send_message("conv-first", "Hello", recorder, {}); });
    ASSERT_TRUE(
        fakes::eventually([&] { return capture.contains("Preparing agentic stream for conversation conv-first"); }));
    AppResult<void> cleared = std::unexpected(ApplicationError::invalid_state("not run"));
    std::jthread clearer([&] { cleared = service().clear_conversation("conv-first"); });
    ASSERT_TRUE(
        fakes::eventually([&] { return capture.contains("Cancelled 1 running turn(s) of conversation conv-first"); }));
    record.reset();
    runner.join();
    clearer.join();
    EXPECT_TRUE(cleared) << CommandError(cleared.error()).message();
    ASSERT_FALSE(turn);
    EXPECT_EQ(failure_text(turn.error()), "Stream cancelled");
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_FALSE(conversations->find_by_id("conv-first").value());
    EXPECT_TRUE(endpoint.response_requests().empty());

    // Without a turn, a conversation that is not there is still not found.
    EXPECT_EQ(CommandError(service().clear_conversation("conv-new").error()).message(),
              "Invalid state: Conversation conv-new not found");
}

TEST_F(ChatServiceTest, ToolLimitWithoutAnAnswerEndsWithAnErrorAndKeepsTheChain) {
    const std::string id = searching_assistant();
    endpoint.stream(chat_service_text_answer("resp_1", {"First"}));
    ASSERT_TRUE(service().send_message(id, "One", recorder, {}));
    recorder.events.clear();

    search.answer_results(nlohmann::json::array({fakes::FakeSearchService::web_result("T", "https://t", "D")}));
    // One call runs, the next is refused, and the model asks again with no text: the turn ends there.
    for (const char* response : {"resp_a", "resp_b", "resp_c"}) {
        const auto call = ev::function_call_item(std::string("fc_") + response, std::string("call_") + response,
                                                 "web_search", R"({"query":"q"})");
        endpoint.stream(
            StreamScript{.events = {ev::created(0, response), ev::item_added(1, 0, call),
                                    ev::arguments_done(2, 0, R"({"query":"q"})"), ev::item_done(3, 0, call),
                                    ev::completed(4, ev::response(response, "completed", ev::Json::array({call}))),
                                    std::string(ev::kDoneMarker)}});
    }
    auto turn = service(StreamTurnOptions{.max_tool_calls = 1}).send_message(id, "Two", recorder, {});
    ASSERT_FALSE(turn);
    EXPECT_EQ(failure_text(turn.error()), "Max tool calls exceeded before an answer was given");
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"user:Two", "placeholder", "tool:web_search:executing",
                                                         "tool:web_search:complete",
                                                         "error:Max tool calls exceeded before an answer was given"}));
    auto conversation = stored(id);
    ASSERT_EQ(conversation.messages.size(), 3u);
    EXPECT_EQ(conversation.messages.back().content, "Two");
    EXPECT_EQ(conversation.last_response_id, "resp_1");

    endpoint.stream(chat_service_text_answer("resp_2", {"Three"}));
    ASSERT_TRUE(service().send_message(id, "Again", recorder, {}));
    EXPECT_EQ(endpoint.response_bodies().back()["previous_response_id"], "resp_1");
}

TEST_F(ChatServiceTest, AnswerOverTheUserMessageLimitIsStoredWholeAndLoadsAgain) {
    // 250 KB in 25 chunks, with white space at both ends that the stored answer drops.
    std::vector<std::string> chunks(25, std::string(10'000, 'w'));
    chunks.front().replace(0, 2, "  ");
    chunks.back().replace(9'998, 2, "\n\n");
    std::string whole;
    for (const auto& c : chunks) whole += c;
    const std::string kept(common::utf8::trim(whole));
    ASSERT_GT(kept.size(), domain::kMaxMessageContentBytes);

    StreamScript script = chat_service_text_answer("resp_big", chunks);
    script.chunk_size = 64 * 1024;
    endpoint.stream(script);
    auto turn = service().send_message("conv-big", "Write a lot", recorder, {});
    ASSERT_TRUE(turn) << failure_text(turn.error());
    EXPECT_EQ(recorder.events.back(), "complete:" + kept);

    // A fresh store over the same files reads the conversation back, one by one and in the list.
    auto reopened = storage::FileConversationRepository::create(home.path() / "conversations").value();
    auto found = reopened.find_by_id("conv-big").value();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->messages.size(), 2u);
    EXPECT_EQ(found->messages[1].content, kept);
    EXPECT_EQ(found->last_response_id, "resp_big");
    const auto all = reopened.find_all().value();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].messages.at(1).content.size(), kept.size());
}

TEST_F(ChatServiceTest, ClearingForgetsTheChainAndTitlesKeepEverythingElse) {
    endpoint.stream(chat_service_text_answer("resp_1", {"Answer"}));
    ASSERT_TRUE(service().send_message("conv-t", "Question", recorder, {}));

    endpoint.answer_response(answer("resp_title", "  \"'Plans for the weekend'\"  "));
    auto title = service().generate_title("conv-t");
    ASSERT_TRUE(title);
    EXPECT_EQ(*title, "Plans for the weekend");
    auto conversation = stored("conv-t");
    EXPECT_EQ(conversation.title, "Plans for the weekend");
    EXPECT_EQ(conversation.messages.size(), 2u);
    EXPECT_EQ(conversation.last_response_id, "resp_1");
    const auto request = endpoint.response_bodies().back();
    EXPECT_EQ(request["model"], "gpt-4o-mini");
    EXPECT_EQ(request["input"][0]["content"],
              "Generate a concise title (max 50 characters) for this conversation. Return only the title, no quotes "
              "or formatting.\n\nUser: Question\nAssistant: Answer");

    ASSERT_TRUE(service().clear_conversation("conv-t"));
    conversation = stored("conv-t");
    EXPECT_TRUE(conversation.messages.empty());
    EXPECT_FALSE(conversation.last_response_id.has_value());
    EXPECT_EQ(conversation.title, "Plans for the weekend");

    auto missing_user = service().generate_title("conv-t");
    ASSERT_FALSE(missing_user);
    EXPECT_EQ(CommandError(missing_user.error()).to_json()["data"]["message"],
              "Invalid state: Conversation must have at least one user message to generate a title");
    auto missing = service().clear_conversation("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(CommandError(missing.error()).to_json()["data"]["message"], "Invalid state: Conversation nope not found");
}

TEST_F(ChatServiceTest, AGeneratedTitleNeverReplacesTheUsersTitle) {
    endpoint.stream(chat_service_text_answer("resp_1", {"Soup and salad"}));
    ASSERT_TRUE(service().send_message("conv-menu", "What shall we cook?", recorder, {}));
    const auto asked = [&] { return endpoint.response_requests().size(); };

    // Named before a title is asked for: the user's title is the answer, and the model is not asked.
    ASSERT_TRUE(service().rename_conversation("conv-menu", " Summer menu "));
    const auto before = asked();
    auto title = service().generate_title("conv-menu");
    ASSERT_TRUE(title) << CommandError(title.error()).to_json().dump();
    EXPECT_EQ(*title, "Summer menu");
    EXPECT_EQ(asked(), before);
    EXPECT_EQ(stored("conv-menu").title, "Summer menu");
    EXPECT_TRUE(stored("conv-menu").title_by_user);

    // Named while the model writes the title: the user's title stays and is the answer.
    endpoint.stream(chat_service_text_answer("resp_2", {"Gazpacho"}));
    ASSERT_TRUE(service().send_message("conv-race", "And something cold?", recorder, {}));
    endpoint.server().handle("POST", "/v1/responses", [this](const fakes::RecordedRequest&) {
        EXPECT_TRUE(service().rename_conversation("conv-race", "Cold dishes"));
        return fakes::ScriptedAnswer::json(200, answer("resp_title", "Chilled soups").dump());
    });
    title = service().generate_title("conv-race");
    ASSERT_TRUE(title) << CommandError(title.error()).to_json().dump();
    EXPECT_EQ(*title, "Cold dishes");
    const auto raced = stored("conv-race");
    EXPECT_EQ(raced.title, "Cold dishes");
    EXPECT_TRUE(raced.title_by_user);
    EXPECT_EQ(raced.messages.size(), 2u);
}

TEST(ChatTitleTest, CleaningTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  \"Weekend plans\"  ", "Weekend plans"},
        {"\"'Nested'\"", "Nested"},
        {"'\"Kept\"'", "\"Kept\""},
        {std::string(80, 'a'), std::string(50, 'a')},
        {std::string(49, 'b') + " tail", std::string(49, 'b')},
        {"ąęś " + std::string(60, 'x'), "ąęś " + std::string(46, 'x')},
        {"  \"\"  ", ""},
    };
    for (const auto& [answer, title] : cases) EXPECT_EQ(clean_title(answer), title) << answer;
}

TEST(ContextInjectionTest, BlocksAndPlaceholders) {
    ContextInjectionService service([] {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = 0;
        t.tm_mday = 4;
        t.tm_wday = 0;
        t.tm_hour = 9;
        t.tm_min = 3;
        return t;
    });
    const std::string rule =
        "Response formatting: Use markdown in responses \u2014 **bold** for emphasis, bullet lists for enumerations, "
        "code blocks for code, headers for structure.\n</context>";
    EXPECT_EQ(service.inject_context("Be kind.", std::nullopt, "Ann", "pl-PL", "Europe/Warsaw"),
              "Be kind.\n\n<context>\nCurrent date: Sun, 2026-01-04\nCurrent time: 09:03\nTimezone: Europe/Warsaw\n"
              "User language: Polish\nUser name: Ann\n" +
                  rule);
    EXPECT_EQ(service.inject_context(std::nullopt, std::nullopt, std::nullopt, "PL", "UTC"),
              "<context>\nCurrent date: Sun, 2026-01-04\nCurrent time: 09:03\nTimezone: UTC\nUser language: English\n" +
                  rule);
    EXPECT_EQ(service.inject_context("I am {{assistant_name}} on {{current_datetime}} ({{locale}}, {{language}}); "
                                     "{{user_name}} {{other}}",
                                     "Atlas", std::nullopt, "de-AT", "Europe/Vienna"),
              "I am Atlas on Sun, 2026-01-04 09:03 (de-AT, de); {{user_name}} {{other}}");
    // Only one of the two braces: no placeholders, the block is appended.
    EXPECT_TRUE(service.inject_context("{{current_date", std::nullopt, std::nullopt, "en", "UTC")
                    .starts_with("{{current_date\n\n<context>\n"));
}

// Counts one token per byte; a 1000-token window with 100 of output.
struct ByteCounter final : domain::TokenCounter {
    std::uint32_t estimate_tokens(std::string_view text, std::string_view) const override {
        return static_cast<std::uint32_t>(text.size());
    }
    std::uint32_t estimate_messages_tokens(std::span<const domain::ChatMessage> messages,
                                           std::string_view) const override {
        std::uint32_t total = 3;
        for (const auto& m : messages) total += static_cast<std::uint32_t>(m.content.size()) + 3;
        return total;
    }
    std::uint32_t get_context_limit(std::string_view) const override { return 1000; }
    std::uint32_t get_max_output(std::string_view) const override { return 100; }
};

TEST(ContextManagerTest, BudgetAndWindow) {
    ContextManagerService manager(std::make_shared<ByteCounter>());
    std::vector<domain::Message> history;
    for (int i = 0; i < 6; ++i) {
        history.push_back(domain::Message::create(domain::MessageRole::User, std::string(100, 'a' + i)).value());
    }
    domain::ContextStrategyConfig config;
    config.strategy = domain::ContextStrategy::SlidingWindow;
    config.min_recent_messages = 2;

    // Budget 1000 - (100 + 10 + 5 + 0 + 100) = 785: six messages of 103 would be 621 + 3, all fit.
    auto all = manager.prepare_context(history, std::nullopt, std::string(10, 's'), "hello", "m", config);
    EXPECT_EQ(all.messages.size(), 6u);
    EXPECT_EQ(all.estimated_tokens, 3u + 6 * 103);

    // A set budget less the summary (4 + 10): 320 - 14 = 306 holds two messages (209), not three (312).
    config.max_context_tokens = 320;
    auto two = manager.prepare_context(history, std::string("abcd"), std::nullopt, "x", "m", config);
    ASSERT_EQ(two.messages.size(), 2u);
    EXPECT_EQ(two.messages[0].content, history[4].content);
    EXPECT_EQ(two.excluded_count, 4u);
    EXPECT_EQ(two.estimated_tokens, 209u);
    EXPECT_EQ(two.summary, "abcd");

    // The minimum is kept even over the budget; with none, nothing fits a budget of zero.
    config.max_context_tokens = 0;
    config.min_recent_messages = 4;
    auto minimum = manager.prepare_context(history, std::nullopt, std::nullopt, "x", "m", config);
    EXPECT_EQ(minimum.messages.size(), 4u);
    EXPECT_EQ(minimum.estimated_tokens, 3u + 4 * 103);
    auto none = manager.apply_sliding_window(history, std::nullopt, 0, 0, "m");
    EXPECT_TRUE(none.messages.empty());
    EXPECT_EQ(none.excluded_count, 6u);
    EXPECT_EQ(none.estimated_tokens, 3u);

    config.strategy = domain::ContextStrategy::None;
    auto whole = manager.prepare_context(history, std::nullopt, std::nullopt, "x", "m", config);
    EXPECT_EQ(whole.messages.size(), 6u);
    EXPECT_EQ(whole.excluded_count, 0u);
}

}  // namespace
}  // namespace lanternix::application
