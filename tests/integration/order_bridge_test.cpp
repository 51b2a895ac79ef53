// What `lanternix-bridge` takes, through its standard input, against the fake account service:
//
// - changes of one item written together are stored in the order they were written: of forty
//   renames sent in one write the last one is the name that stays, for every kind of item, and
//   they are answered in that order;
// - the account fields of a registration are bounded: a megabyte e-mail address, name or password
//   is refused before anything is sent, with a short answer that quotes the value's first 200
//   bytes and its length;
// - an analytics batch is bounded: a list past the bound is refused at once and nothing is sent.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/eventually.hpp"
#include "fakes/fake_analytics_service.hpp"
#include "integration/bridge_session.hpp"

namespace lanternix::e2e {
namespace {

using nlohmann::ordered_json;

constexpr int kChanges = 40;

class OrderBridgeTest : public BridgeSessionTest {
protected:
    // Writes the requests in one write and gives their answers in the order they came.
    std::vector<ordered_json> in_one_write(const std::vector<std::pair<std::string, ordered_json>>& requests) {
        std::string burst;
        std::vector<int> ids;
        for (const auto& [cmd, args] : requests) ids.push_back(add_request(burst, cmd, args));
        bridge.send_line(burst);
        std::vector<std::pair<long, ordered_json>> answers;
        for (const int id : ids) {
            const long at = answer_index(id);
            answers.emplace_back(at, at < 0 ? ordered_json() : lines[static_cast<std::size_t>(at)]);
        }
        std::vector<ordered_json> out;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_TRUE(answers[i].second.contains("ok")) << requests[i].first << ": " << answers[i].second.dump();
            if (i > 0) {
                EXPECT_LT(answers[i - 1].first, answers[i].first) << "answered out of order: " << i;
            }
            out.push_back(answers[i].second);
        }
        return out;
    }
};

TEST_F(OrderBridgeTest, ChangesOfOneItemWrittenTogetherAreStoredInTheOrderSent) {
    sign_in();
    struct Case {
        const char* what;
        // Makes the item; its id.
        std::function<std::string()> create;
        // The request of the i-th change.
        std::function<std::pair<std::string, ordered_json>(const std::string& id, int i)> change;
        // What is stored after the changes.
        std::function<ordered_json(const std::string& id)> stored;
        // What the last change stores.
        std::function<ordered_json(int last)> expected;
    };
    const auto name = [](const char* stem, int i) { return std::string(stem) + " " + std::to_string(i); };
    const std::vector<Case> cases{
        {"assistant name",
         [&] {
             return ok("create_assistant", {{"name", "Scout"}})["id"].get<std::string>();
         },
         [&](const std::string& id, int i) {
             return std::pair{std::string("update_assistant"), ordered_json{{"id", id}, {"name", name("Scout", i)}}};
         },
         [&](const std::string& id) {
             return ok("get_assistant", {{"id", id}})["name"];
         },
         [&](int last) { return ordered_json(name("Scout", last)); }},
        {"prompt name",
         [&] {
             return ok("create_prompt", {{"name", "Writer"}, {"initialContent", "Hello"}})["id"].get<std::string>();
         },
         [&](const std::string& id, int i) {
             return std::pair{std::string("update_prompt"), ordered_json{{"id", id}, {"name", name("Writer", i)}}};
         },
         [&](const std::string& id) {
             return ok("get_prompt", {{"id", id}})["name"];
         },
         [&](int last) { return ordered_json(name("Writer", last)); }},
        {"prompt versions: numbered in the order sent",
         [&] {
             return ok("create_prompt", {{"name", "Poet"}, {"initialContent", "v0"}})["id"].get<std::string>();
         },
         [&](const std::string& id, int i) {
             return std::pair{std::string("create_version"),
                              ordered_json{{"promptId", id}, {"content", "v" + std::to_string(i + 1)}}};
         },
         [&](const std::string& id) {
             ordered_json seen = ordered_json::array();
             for (const auto& v : ok("get_prompt_versions", {{"promptId", id}})) {
                 seen.push_back("v" + std::to_string(v["versionNumber"].get<int>() - 1) + "=" +
                                v["content"].get<std::string>());
             }
             return seen;
         },
         [&](int last) {
             // Newest first, each version holding the content sent as its number.
             ordered_json expected = ordered_json::array();
             for (int n = last + 1; n >= 0; --n) {
                 expected.push_back("v" + std::to_string(n) + "=v" + std::to_string(n));
             }
             return expected;
         }},
        {"conversation title", [&] { return ok("create_new_conversation").get<std::string>(); },
         [&](const std::string& id, int i) {
             return std::pair{std::string("rename_conversation"),
                              ordered_json{{"conversationId", id}, {"title", name("Trip", i)}}};
         },
         [&](const std::string& id) {
             return ok("get_conversation", {{"conversationId", id}})["title"];
         },
         [&](int last) { return ordered_json(name("Trip", last)); }},
        {"display name in the settings", [] { return std::string(); },
         [&](const std::string&, int i) {
             return std::pair{std::string("save_display_name"), ordered_json{{"name", name("Ann", i)}}};
         },
         [&](const std::string&) { return ok("get_display_name"); },
         [&](int last) { return ordered_json(name("Ann", last)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = c.create();
        std::vector<std::pair<std::string, ordered_json>> requests;
        for (int i = 0; i < kChanges; ++i) requests.push_back(c.change(id, i));
        in_one_write(requests);
        EXPECT_EQ(c.stored(id), c.expected(kChanges - 1));
    }
}

TEST_F(OrderBridgeTest, ARegistrationPastTheAccountLimitsSendsNothing) {
    const std::string mib(std::size_t{1} << 20, 'a');
    const std::string mail = "ann@example.com";
    struct Case {
        const char* field;
        ordered_json args;
        // Whether the message quotes the value (a password is only measured).
        bool quoted;
    };
    const std::vector<Case> cases{
        {"email", {{"email", mib + "@example.com"}, {"password", "Secret-1"}}, true},
        {"name", {{"email", mail}, {"password", "Secret-1"}, {"name", mib}}, true},
        {"password", {{"email", mail}, {"password", mib}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const std::string value = c.args[c.field];
        const int id = send("register", c.args);
        const long at = answer_index(id);
        ASSERT_GE(at, 0);
        const ordered_json answer = lines[static_cast<std::size_t>(at)];
        EXPECT_LT(answer.dump().size(), 1000u) << "the answer quotes too much";
        ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 600);
        EXPECT_EQ(answer["error"]["type"], "Validation");
        EXPECT_EQ(answer["error"]["data"]["field"], c.field);
        const std::string message = answer["error"]["data"]["message"];
        const std::string bytes = std::to_string(value.size()) + " bytes";
        const std::string length = c.quoted ? "(" + bytes + ")" : "got " + bytes;
        EXPECT_NE(message.find(length), std::string::npos) << message;
        EXPECT_EQ(message.find(value.substr(0, 200) + "…") != std::string::npos, c.quoted) << message;
        EXPECT_EQ(message.find(value.substr(0, 201)), std::string::npos) << message;
    }
    EXPECT_TRUE(backend.requests("POST", fakes::FakeAccountService::kRegisterPath).empty());

    // At the limits the registration goes through.
    const std::string longest_mail = std::string(254 - 12, 'b') + "@example.com";
    const auto registered =
        ok("register", {{"email", longest_mail}, {"password", std::string(256, 'p')}, {"name", std::string(100, 'n')}});
    EXPECT_EQ(registered["profile"]["name"], std::string(100, 'n'));
    EXPECT_EQ(backend.requests("POST", fakes::FakeAccountService::kRegisterPath).size(), 1u);
}

TEST_F(OrderBridgeTest, AnAnalyticsBatchPastTheBoundIsRefusedAndSendsNothing) {
    fakes::FakeAnalyticsService analytics{backend};
    const auto batch = [](std::size_t n) {
        ordered_json events = ordered_json::array();
        for (std::size_t i = 0; i < n; ++i) events.push_back({{"eventName", "page_view"}, {"properties", nullptr}});
        return ordered_json{{"requests", std::move(events)}};
    };
    // A line of 100,000 events holds more values than a request may: refused as it is read.
    const auto unread = answer(send("track_event_batch", batch(100'000)));
    EXPECT_TRUE(unread.value("error", "").starts_with("Invalid request: more than 262144 values"))
        << unread.dump().substr(0, 600);
    for (const std::size_t n : {std::size_t{80'000}, std::size_t{101}}) {
        SCOPED_TRACE(n);
        const auto refused = answer(send("track_event_batch", batch(n)));
        ASSERT_TRUE(refused.contains("error")) << refused.dump().substr(0, 600);
        EXPECT_EQ(nlohmann::json(refused["error"]),
                  (nlohmann::json{
                      {"type", "Validation"},
                      {"data",
                       {{"message", "Too many analytics events in one batch: " + std::to_string(n) + " (at most 100)"},
                        {"field", "requests"}}}}));
    }
    // Nothing was buffered, nothing sent.
    EXPECT_EQ(ok("flush_analytics"), (ordered_json{{"accepted", 0}, {"rejected", 0}, {"hadEvents", false}}));
    EXPECT_TRUE(analytics.requests().empty());

    // A batch at the bound is taken whole: it leaves (after the answer, on the background pool) in
    // one or two sends.
    EXPECT_EQ(ok("track_event_batch", batch(100)), nullptr);
    ASSERT_TRUE(fakes::eventually([&] { return analytics.events().size() == 100u; }));
    EXPECT_LE(analytics.requests().size(), 2u);
}

}  // namespace
}  // namespace lanternix::e2e
