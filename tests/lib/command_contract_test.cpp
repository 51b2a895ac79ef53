// What the registry keeps for the interface's contract, and typed events.
#include <gtest/gtest.h>

#include <mutex>

#include "lib/dispatcher.hpp"

namespace lanternix::lib {
namespace {

namespace record = common::record;
using record::Kind;

// Found by the registry's commands under kStateName: a state of this type has to be managed before
// stream or nothing can run.
struct State {
    static constexpr std::string_view kStateName = "container";
};

struct Delta {
    std::string id;
    std::string content;
    // When unset, the member is left out of the written record instead of being written as null,
    // so the expected texts below hold just id and content.
    std::optional<std::string> session_id;

    static constexpr std::string_view kRecordName = "CreationTextEvent";
    static constexpr std::string_view kEventName = "creation-message-delta";
    static constexpr auto fields() {
        using R = Delta;
        return record::fields(record::field("id", &R::id), record::field("content", &R::content),
                              record::field("sessionId", &R::session_id));
    }
};

// Keeps event names and payloads in the order they arrive. The lock covers emit alone; the test
// reads the list without it once dispatch has returned.
struct CommandContractSink final : application::EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    std::expected<void, std::string> emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), payload);
        return {};
    }
};

// Sends and returns the same record, so that the event's payload and the answer can be compared.
// The unnamed last parameter is there for its type: it gives the registry an optional integer to
// describe.
CommandResult<std::vector<Delta>> stream(State&, const AppHandle& app, std::string text, std::optional<std::uint32_t>) {
    Delta delta{"m1", text, std::nullopt};
    (void)app.emit(delta);
    return std::vector<Delta>{delta};
}

CommandResult<void> nothing(State&) { return {}; }

TEST(CommandContractTest, RegistryKeepsTheShapesOfArgumentsAndAnswer) {
    CommandRegistry registry;
    registry.add<&stream>("stream_text", "text", "limit");
    registry.add<&nothing>("do_nothing");

    const CommandShapes* shapes = registry.shapes("stream_text");
    ASSERT_NE(shapes, nullptr);
    ASSERT_EQ(shapes->args.size(), 2u);
    EXPECT_EQ(shapes->args[0]().kind, Kind::Text);
    EXPECT_EQ(shapes->args[1]().kind, Kind::Optional);
    EXPECT_TRUE(shapes->args[1]().element().integer);
    EXPECT_EQ(shapes->answer().kind, Kind::List);
    // Compares addresses, not contents: shape_of hands out one shared object per type, and the
    // answer's element has to be that very object.
    EXPECT_EQ(&shapes->answer().element(), &record::shape_of<Delta>());

    EXPECT_EQ(registry.shapes("do_nothing")->answer().kind, Kind::Nothing);
    EXPECT_TRUE(registry.shapes("do_nothing")->args.empty());
    // Lookup goes by the registered name "stream_text", not by the name of the C++ function.
    EXPECT_EQ(registry.shapes("stream"), nullptr);
}

TEST(CommandContractTest, AnEventRecordIsSentUnderItsNameAndWrittenByItsTable) {
    CommandRegistry registry;
    registry.add<&stream>("stream_text", "text", "limit");
    auto state = std::make_shared<SharedState>();
    state->manage(std::make_shared<State>());
    auto sink = std::make_shared<CommandContractSink>();
    Dispatcher dispatcher(std::make_shared<CommandRegistry>(std::move(registry)), state);

    // The payload leaves out "limit"; being optional, it binds as empty and the call still
    // succeeds.
    auto answer = dispatcher.dispatch("stream_text", nlohmann::json{{"text", "Hel"}}, AppHandle(sink));
    ASSERT_TRUE(answer && answer->has_value());
    EXPECT_EQ(answer->value().str(), R"([{"id":"m1","content":"Hel"}])");
    // The event's payload as written from its table: members in declared order, as in the answer.
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].first, "creation-message-delta");
    EXPECT_EQ(sink->events[0].second, R"({"id":"m1","content":"Hel"})");

    // Without an event sink nothing is sent, and that is no failure.
    EXPECT_TRUE(AppHandle().emit(Delta{}).has_value());

    const auto specs = EventList<Delta>::specs();
    ASSERT_EQ(specs.size(), 1u);
    EXPECT_EQ(specs[0].name, "creation-message-delta");
    EXPECT_EQ(&specs[0].payload(), &record::shape_of<Delta>());
}

}  // namespace
}  // namespace lanternix::lib
