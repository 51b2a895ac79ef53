// Event payloads as the sink receives them: written once from their records, members in each
// record's declared order (the payloads built on the spot declare theirs in name order).
#include <gtest/gtest.h>

#include "app/events.hpp"

namespace lanternix::app {
namespace {

// Stands in for the real event sink and keeps what it is given. The two views are copied into
// owned strings because a view is only guaranteed to be valid during the call, while the test
// reads the list after the last emit. It reports success each time, so no emit can fail here
// because of the sink.
struct RecordingSink final : application::EventSink {
    std::vector<std::pair<std::string, std::string>> events;
    std::expected<void, std::string> emit(std::string_view event, std::string_view payload) override {
        events.emplace_back(std::string(event), std::string(payload));
        return {};
    }
};

// The emit calls and the expected table are parallel lists matched by position: adding, removing
// or moving a call means changing the same row of the table.
TEST(EventPayloadsTest, RecordsKeepTheirDeclaredMemberOrder) {
    using namespace commands;
    constexpr std::int64_t kAt = 1700000000;
    // Emitted on its own and also nested in the tool result, so the same JSON text has to appear
    // in both places.
    const application::dto::CreationProgress progress{{"name"}, {"role", "tone"}, 40, "gathering"};
    // The missing description must come out as null rather than be dropped, and the accented name
    // must be written as plain UTF-8, not as an escape.
    const application::dto::CreatedAssistantResult created{"a9", "Pióro", std::nullopt};

    auto sink = std::make_shared<RecordingSink>();
    // The handle shares the sink with the test, which keeps its own pointer to read the recorded
    // events.
    const lib::AppHandle app(sink);
    (void)app.emit(ChatMessage{"m1", "Hi", "user", kAt, false, std::nullopt});
    (void)app.emit(ChatMessagePlaceholder::of("m2", kAt));
    (void)app.emit(CreationChatMessage{"u1", "user", "Cześć", kAt, false, "s1"});
    (void)app.emit(CreationMessagePlaceholder::of("g1", "s1", kAt));
    (void)app.emit(application::ToolExecutionResult{"c3", "create_assistant", true, "Done", progress, created});
    (void)app.emit(progress);
    (void)app.emit(created);
    (void)app.emit(WizardChatMessage{"w1", "user", "Make it shorter", kAt, false, "a9"});
    (void)app.emit(WizardMessagePlaceholder::of("a9", "w2", kAt));
    (void)app.emit(RefinementChatMessage{"r1", "user", "Tighter", kAt, false});
    (void)app.emit(RefinementMessagePlaceholder::of("r2", kAt));
    (void)app.emit(SupportMessageDelta{"s2", "Hel"});
    (void)app.emit(SupportToolActivity{"s2", "kb_search", application::ToolActivityStatus::Executing,
                                       "Searching knowledge base..."});
    (void)app.emit(SupportMessageComplete{"s2", "Hello"});

    // The placeholders built by `of` have their keys in name order, carry empty content and are
    // marked as streaming. Their role is "agent" for creation messages and "assistant" for the
    // others. The unset last value of the first chat message leaves no key at all.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"chat-message", R"({"id":"m1","content":"Hi","role":"user","timestamp":1700000000,"streaming":false})"},
        {"chat-message", R"({"content":"","id":"m2","role":"assistant","streaming":true,"timestamp":1700000000})"},
        {"creation-message",
         R"({"id":"u1","role":"user","content":"Cześć","timestamp":1700000000,"streaming":false,"sessionId":"s1"})"},
        {"creation-message",
         R"({"content":"","id":"g1","role":"agent","sessionId":"s1","streaming":true,"timestamp":1700000000})"},
        {"creation-tool-result",
         R"({"callId":"c3","toolType":"create_assistant","success":true,"message":"Done","progress":{"collected":)"
         R"(["name"],"pending":["role","tone"],"percentComplete":40,"currentState":"gathering"},"createdAssistant":)"
         R"({"assistantId":"a9","name":"Pióro","description":null}})"},
        {"creation-progress",
         R"({"collected":["name"],"pending":["role","tone"],"percentComplete":40,"currentState":"gathering"})"},
        {"creation-assistant-created", R"({"assistantId":"a9","name":"Pióro","description":null})"},
        {"wizard-message",
         R"({"id":"w1","role":"user","content":"Make it shorter","timestamp":1700000000,"streaming":false,)"
         R"("assistantId":"a9"})"},
        {"wizard-message",
         R"({"assistantId":"a9","content":"","id":"w2","role":"assistant","streaming":true,"timestamp":1700000000})"},
        {"refinement-message",
         R"({"id":"r1","role":"user","content":"Tighter","timestamp":1700000000,"streaming":false})"},
        {"refinement-message",
         R"({"content":"","id":"r2","role":"assistant","streaming":true,"timestamp":1700000000})"},
        {"support-message-delta", R"({"content":"Hel","id":"s2"})"},
        {"support-tool-activity",
         R"({"id":"s2","label":"Searching knowledge base...","status":"executing","tool":"kb_search"})"},
        {"support-message-complete", R"({"content":"Hello","id":"s2"})"},
    };
    // Stops the test on a length mismatch, since the loop indexes both lists by the size of the
    // expected one.
    ASSERT_EQ(sink->events.size(), expected.size());
    // Comparing pairs checks the event name together with the payload, and the index printed on
    // failure tells which emit call it belongs to.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(sink->events[i], expected[i]) << i;
}

}  // namespace
}  // namespace lanternix::app
