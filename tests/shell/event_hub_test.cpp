/*
 * Follows an event from emit to the deliverer, which gets one envelope for each listener of that
 * name together with the listener's handler number. The first test records envelopes and compares
 * their text while listeners join and leave; the second makes the deliverer fail.
 */
#include "shell/event_hub.hpp"

#include <gtest/gtest.h>

namespace lanternix::shell {
namespace {

struct Delivered {
    std::uint64_t handler;
    std::string envelope;
};

TEST(EventHub, DeliversToTheListenersOfTheNameUntilTheyLeave) {
    EventHub hub;
    EXPECT_TRUE(hub.emit("chat-message", R"({"id":"m"})")) << "no page yet: nothing to do";

    std::vector<Delivered> seen;
    hub.set_deliverer([&](std::uint64_t handler, std::string envelope) -> std::expected<void, std::string> {
        seen.push_back({handler, std::move(envelope)});
        return {};
    });
    // The returned id differs in role from the handler number: the id stands in the envelope and
    // is what unlisten takes, while 7 only tells the deliverer whom to reach.
    const auto a = hub.listen("chat-message-delta", 7);
    const auto b = hub.listen("chat-message-delta", 8);
    hub.listen("chat-error", 9);

    // The payload's text goes into the envelope as it came: its members stay in their order.
    ASSERT_TRUE(hub.emit("chat-message-delta", R"({"id":"m","content":"Hi \"x\""})"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].handler, 7u);
    EXPECT_EQ(seen[0].envelope, R"({"event":"chat-message-delta","id":)" + std::to_string(a) +
                                    R"(,"payload":{"id":"m","content":"Hi \"x\""}})");
    EXPECT_EQ(seen[1].handler, 8u);

    EXPECT_FALSE(hub.unlisten("chat-error", a)) << "an id is only removed under its own name";
    EXPECT_TRUE(hub.unlisten("chat-message-delta", a));
    seen.clear();
    (void)hub.emit("chat-message-delta", "null");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(seen[0].envelope)["id"], b);

    // A message for one channel: the value written as JSON.
    ASSERT_TRUE(hub.send(5, nlohmann::json{{"event", "Progress"}, {"data", {{"chunkLength", 3}}}}));
    EXPECT_EQ(seen.back().handler, 5u);
    // Here "data" comes before "event" although it was written after it, because a JSON value
    // keeps its keys sorted.
    EXPECT_EQ(seen.back().envelope, R"({"data":{"chunkLength":3},"event":"Progress"})");

    hub.clear();
    EXPECT_EQ(hub.listener_count("chat-error"), 0u);
}

TEST(EventHub, ReportsAFailedDeliveryAsAValue) {
    EventHub hub;
    hub.set_deliverer([](std::uint64_t, std::string) -> std::expected<void, std::string> {
        return std::unexpected(std::string("window closed"));
    });
    hub.listen("support-error", 1);
    auto sent = hub.emit("support-error", R"({"message":"x"})");
    ASSERT_FALSE(sent);
    // The deliverer's error text comes back from emit unchanged.
    EXPECT_EQ(sent.error(), "window closed");
}

}  // namespace
}  // namespace lanternix::shell
