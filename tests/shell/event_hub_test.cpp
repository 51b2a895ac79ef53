#include "shell/event_hub.hpp"

#include <gtest/gtest.h>

namespace lanternix::shell {
namespace {

struct Delivered {
    std::uint64_t handler;
    nlohmann::json envelope;
};

TEST(EventHub, DeliversToTheListenersOfTheNameUntilTheyLeave) {
    EventHub hub;
    EXPECT_TRUE(hub.emit("chat-message", {{"id", "m"}})) << "no page yet: nothing to do";

    std::vector<Delivered> seen;
    hub.set_deliverer([&](std::uint64_t handler, const nlohmann::json& envelope) -> std::expected<void, std::string> {
        seen.push_back({handler, envelope});
        return {};
    });
    const auto a = hub.listen("chat-message-delta", 7);
    const auto b = hub.listen("chat-message-delta", 8);
    hub.listen("chat-error", 9);

    ASSERT_TRUE(hub.emit("chat-message-delta", {{"id", "m"}, {"content", "Hi"}}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].handler, 7u);
    EXPECT_EQ(
        seen[0].envelope,
        (nlohmann::json{{"event", "chat-message-delta"}, {"id", a}, {"payload", {{"id", "m"}, {"content", "Hi"}}}}));

    EXPECT_FALSE(hub.unlisten("chat-error", a)) << "an id is only removed under its own name";
    EXPECT_TRUE(hub.unlisten("chat-message-delta", a));
    seen.clear();
    hub.emit("chat-message-delta", nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].envelope["id"], b);

    hub.clear();
    EXPECT_EQ(hub.listener_count("chat-error"), 0u);
}

TEST(EventHub, ReportsAFailedDeliveryAsAValue) {
    EventHub hub;
    hub.set_deliverer([](std::uint64_t, const nlohmann::json&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("window closed"));
    });
    hub.listen("support-error", 1);
    auto sent = hub.emit("support-error", {{"message", "x"}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "window closed");
}

}  // namespace
}  // namespace lanternix::shell
