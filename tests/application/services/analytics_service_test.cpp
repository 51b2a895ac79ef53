#include "application/services/analytics_service.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>

#include "fakes/log_capture.hpp"

namespace lanternix::application {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Keeps what it is given; its flush plays a scripted part.
class RecordingTracker final : public domain::AnalyticsTracker {
public:
    enum class FlushMode { Answer, UntilStopped, Stuck };

    void track(domain::AnalyticsEvent event) override { events.push_back(std::move(event)); }
    using AnalyticsTracker::flush;
    InfraResult<domain::AnalyticsFlushResult> flush(std::stop_token stop) override {
        if (mode == FlushMode::Answer) return outcome;
        std::unique_lock lock(mutex);
        if (mode == FlushMode::UntilStopped) {
            std::condition_variable_any cv;
            cv.wait(lock, stop, [] { return false; });
            return std::unexpected(InfrastructureError::network("Middleware request failed: request cancelled"));
        }
        released.wait(lock, [&] { return release; });
        return outcome;
    }
    void set_user_id(std::string) override {}
    void clear_user_id() override {}
    void shutdown() override {}

    void unstick() {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    }

    std::vector<domain::AnalyticsEvent> events;
    FlushMode mode = FlushMode::Answer;
    InfraResult<domain::AnalyticsFlushResult> outcome = domain::AnalyticsFlushResult{};
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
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
        fakes::LogCapture log("lanternix_lib::application::services::analytics_service");
        std::optional<json> properties;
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
    EXPECT_EQ(service.flush_within(5s).value(), (domain::AnalyticsFlushResult{true, 3, 1}));
    tracker->outcome = std::unexpected(InfrastructureError::http(500, "down"));
    EXPECT_EQ(service.flush().error().display(), "Infrastructure error: HTTP error 500: down");
    EXPECT_EQ(service.flush_within(5s).error().display(), "Infrastructure error: HTTP error 500: down");
}

TEST_F(AnalyticsServiceTest, ExitFlushGivesUpAfterItsLimit) {
    const std::string timed_out =
        "Infrastructure error: Network request failed: Analytics flush did not finish within 100 ms; the unsent "
        "events are dropped";
    // A send that ends once cancelled.
    tracker->mode = RecordingTracker::FlushMode::UntilStopped;
    auto started = std::chrono::steady_clock::now();
    auto outcome = service.flush_within(100ms);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().display(), timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    // A send that ignores the cancellation: the exit still goes on, and the send finishes later.
    tracker->mode = RecordingTracker::FlushMode::Stuck;
    started = std::chrono::steady_clock::now();
    outcome = service.flush_within(100ms);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().display(), timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    tracker->unstick();
}

}  // namespace
}  // namespace lanternix::application
