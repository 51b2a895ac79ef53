/*
 * Runs the analytics service against a tracker that records events instead of sending them, so a
 * test can read back exactly what the service handed over. One test walks a table of property
 * arguments, checking the recorded event and the logged warnings together, then checks the order
 * of a batch. The other sets the tracker's flush outcome and expects the service to return it. The
 * service and the test share the tracker through one pointer.
 */
#include "application/services/analytics_service.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "fakes/log_capture.hpp"

namespace lanternix::application {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Keeps what it is given; its flush answers `outcome`.
class RecordingTracker final : public domain::AnalyticsTracker {
public:
    // Newest event last: the tests rely on this order when they read `back()` or index into a
    // batch.
    void track(domain::AnalyticsEvent event) override { events.push_back(std::move(event)); }
    using AnalyticsTracker::flush;
    InfraResult<domain::AnalyticsFlushResult> flush(std::stop_token) override { return outcome; }
    std::vector<domain::AnalyticsEvent> begin_sign_in(std::shared_ptr<const common::SignIn>) override { return {}; }
    InfraResult<domain::AnalyticsFlushResult> send(std::vector<domain::AnalyticsEvent>, std::stop_token) override {
        return outcome;
    }
    void set_user_id(std::string) override {}
    void clear_user_id() override {}
    void shutdown() override {}

    std::vector<domain::AnalyticsEvent> events;
    InfraResult<domain::AnalyticsFlushResult> outcome = domain::AnalyticsFlushResult{};
};

class AnalyticsServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingTracker> tracker = std::make_shared<RecordingTracker>();
    AnalyticsService service{tracker};
};

TEST_F(AnalyticsServiceTest, PropertiesComeFromObjectsOrTheTextOfOne) {
    struct Case {
        const char* properties;  // JSON of the argument; nullptr for none
        std::optional<json> expected;
        bool warned;
    };
    // Three groups: an object, or a string whose text parses to one, gives properties. An empty
    // object in either form gives none and no warning. A string that yields no object warns, while
    // a bare array, number or boolean is dropped silently.
    const Case cases[] = {
        {nullptr, std::nullopt, false},
        {R"({"plan":"pro"})", json{{"plan", "pro"}}, false},
        {R"("{\"plan\":\"pro\"}")", json{{"plan", "pro"}}, false},
        {R"({})", std::nullopt, false},
        {R"("{}")", std::nullopt, false},
        {R"("[1]")", std::nullopt, true},
        {R"("not json")", std::nullopt, true},
        {R"([1])", std::nullopt, false},
        {R"(5)", std::nullopt, false},
        {R"(true)", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.properties ? c.properties : "none");
        // One capture for each case, so the warnings counted below are this case's own.
        fakes::LogCapture log("lanternix_lib::application::services::analytics_service");
        std::optional<json> properties;
        // The raw strings are JSON themselves: `"{}"` with its quotes parses to a JSON string
        // holding the text {}, while `{}` parses to an object.
        if (c.properties) properties = json::parse(c.properties);
        service.track_event("  chat sent ", properties);
        ASSERT_FALSE(tracker->events.empty());
        const auto& e = tracker->events.back();
        EXPECT_EQ(e.event_name, "  chat sent ");
        EXPECT_FALSE(e.session_id.has_value());
        EXPECT_TRUE(std::regex_match(e.timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
            << e.timestamp;
        if (c.expected) {
            ASSERT_TRUE(e.properties.has_value());
            // The event's properties are key and value pairs, so they are put back into one JSON
            // object to compare with the expected one.
            json got = json::object();
            for (const auto& [k, v] : *e.properties) got[k] = v;
            EXPECT_EQ(got, *c.expected);
        } else {
            EXPECT_FALSE(e.properties.has_value());
        }
        const auto warnings = log.texts(spdlog::level::warn);
        if (c.warned) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], "[Analytics] Properties string did not parse to object for event '  chat sent ': " +
                                       properties->get<std::string>());
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }

    // Drops the table's events so that the batch starts at index 0.
    tracker->events.clear();
    service.track_event_batch({{"a", std::nullopt}, {"b", json{{"k", 1}}}, {"c", std::nullopt}});
    ASSERT_EQ(tracker->events.size(), 3u);
    EXPECT_EQ(tracker->events[0].event_name, "a");
    EXPECT_EQ(tracker->events[1].event_name, "b");
    EXPECT_EQ(tracker->events[2].event_name, "c");
}

TEST_F(AnalyticsServiceTest, FlushPassesTheOutcomeOn) {
    tracker->outcome = domain::AnalyticsFlushResult{true, 3, 1};
    EXPECT_EQ(service.flush().value(), (domain::AnalyticsFlushResult{true, 3, 1}));
    tracker->outcome = std::unexpected(InfrastructureError::http(500, "down"));
    EXPECT_EQ(service.flush().error().display(), "Infrastructure error: HTTP error 500: down");
}

}  // namespace
}  // namespace lanternix::application
