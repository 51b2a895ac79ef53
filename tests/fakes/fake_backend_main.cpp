// lanternix-fake-backend: the fake account, usage-limits, analytics and marketplace services of the
// maker's backend as a process of its own, for end-to-end tests of the real window. The marketplace
// starts with its seeded catalogue (FakeMarketplaceService::seed_catalogue). It listens on 127.0.0.1
// at an ephemeral port, prints its base URL as the first line of standard output, and runs until
// standard input closes or it receives SIGTERM or SIGINT.
//
//   lanternix-fake-backend [--account EMAIL:PASSWORD[:NAME]]... [--ai-energy-percent P] [--update-dir DIR]
//                          [--extra-listings N]
//
// Each --account adds an account that exists from the start. GET "/api/v1/limits" answers one
// limit whose "aiEnergyPercent" is P (default 25); POST "/api/v1/analytics/events" accepts every
// batch, and GET "/fake/analytics/batches" answers the batches received so far as a JSON array.
// --update-dir serves the update endpoint and packages from the files of DIR (see
// fake_update_server.hpp). --extra-listings adds N more published listings ("Sample Assistant 1"
// ...) to the catalogue, enough for several pages.
//
// Marketplace requests without a token count as the first --account's (the application sends no
// token to this plain-http backend). Routes for the tests: GET "/fake/requests?path=PREFIX" answers
// the requests received so far whose path starts with PREFIX, as a JSON array of {"method",
// "target", "body"}; POST "/fake/marketplace/listings" with {"id", "name", "authorId",
// "systemPrompt", "description"?} adds a published listing; POST "/fake/marketplace/versions" with
// {"listingId", "systemPrompt"} publishes a new current version of it; POST
// "/fake/marketplace/hold-reviews" with the body "true" or "false" makes new prompts of own
// listings wait for review or not. The support assistant's knowledge base and feedback are served
// with FakeSupportService's fixed articles (fake_support_service.hpp):
//   GET  /api/v1/knowledge-base/search?q=..&limit=..  articles holding any query word, seeded order
//   GET  /api/v1/knowledge-base/<id>                   the article, or 404 for any other id
//   POST /api/v1/feedback                              201 with the created item "fb_<n>"
//   GET  /api/v1/feedback                              the feedback filed so far, oldest first
//
// The model endpoint (OPENAI_API_BASE = the base URL) answers from scripts that a test adds while
// it runs, each played once in order (the last one repeating):
//   POST "/fake/model/streamed" {"events": [data texts], "pauseMs": n} a streamed answer, one event
//                               per piece, each after the pause; or {"status": s, "body": text}
//   POST "/fake/model/plain"    {"status": s, "body": JSON} the answer to a request without streaming
// A streamed script with "gate": NAME holds its first event until POST "/fake/gates/open" with the
// body NAME opens that gate; with "gates": [NAME or null, ...] each event whose entry is a name is
// held so (the events before it are sent meanwhile). POST "/fake/holds" with {"method", "path", "gate"} holds every later
// request to that route, once received, until its gate opens: a backend that does not answer.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/fake_account_service.hpp"
#include "fakes/fake_analytics_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_marketplace_service.hpp"
#include "fakes/fake_model_endpoint.hpp"
#include "fakes/fake_support_service.hpp"
#include "fakes/fake_update_server.hpp"
#include "fakes/fake_usage_service.hpp"

namespace {

struct Seed {
    std::string email;
    std::string password;
    std::optional<std::string> name;
};

std::optional<Seed> parse_seed(std::string_view text) {
    const auto first = text.find(':');
    if (first == std::string_view::npos || first == 0) return std::nullopt;
    Seed seed{std::string(text.substr(0, first)), {}, std::nullopt};
    const auto rest = text.substr(first + 1);
    const auto second = rest.find(':');
    seed.password = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) seed.name = std::string(rest.substr(second + 1));
    if (seed.password.empty()) return std::nullopt;
    return seed;
}

int stop_pipe[2] = {-1, -1};

void request_stop(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(stop_pipe[1], &byte, 1);
}

int usage() {
    std::cerr << "usage: lanternix-fake-backend [--account EMAIL:PASSWORD[:NAME]]... [--ai-energy-percent P] "
                 "[--update-dir DIR] [--extra-listings N]\n";
    return 2;
}

std::optional<double> parse_number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

using lanternix::fakes::ScriptedAnswer;

void add_test_routes(lanternix::fakes::FakeBackend& backend, lanternix::fakes::FakeMarketplaceService& marketplace) {
    backend.handle("GET", "/fake/requests", [&backend](const lanternix::fakes::RecordedRequest& r) {
        std::string prefix;
        if (const auto mark = r.target.find("?path="); mark != std::string::npos) prefix = r.target.substr(mark + 6);
        nlohmann::json answer = nlohmann::json::array();
        for (const auto& request : backend.requests()) {
            if (request.path.starts_with(prefix) && !request.path.starts_with("/fake/")) {
                answer.push_back({{"method", request.method}, {"target", request.target}, {"body", request.body}});
            }
        }
        return ScriptedAnswer::json(200, answer.dump());
    });
    backend.handle("POST", "/fake/marketplace/listings", [&marketplace](const lanternix::fakes::RecordedRequest& r) {
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("id") || !body.contains("name") || !body.contains("authorId") ||
            !body.contains("systemPrompt")) {
            return ScriptedAnswer::json(400, R"({"error":"id, name, authorId and systemPrompt are required"})");
        }
        lanternix::fakes::FakeListing listing;
        listing.id = body["id"].get<std::string>();
        listing.author_id = body["authorId"].get<std::string>();
        listing.name = body["name"].get<std::string>();
        if (body.contains("description")) listing.description = body["description"].get<std::string>();
        listing.versions = {{{}, 1, body["systemPrompt"].get<std::string>(), "2025-01-01T00:00:00.000Z", std::nullopt}};
        marketplace.add_listing(std::move(listing));
        return ScriptedAnswer::json(200, "{}");
    });
    backend.handle("POST", "/fake/marketplace/versions", [&marketplace](const lanternix::fakes::RecordedRequest& r) {
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("listingId") || !body.contains("systemPrompt")) {
            return ScriptedAnswer::json(400, R"({"error":"listingId and systemPrompt are required"})");
        }
        marketplace.publish_version(body["listingId"].get<std::string>(), body["systemPrompt"].get<std::string>());
        return ScriptedAnswer::json(200, "{}");
    });
    backend.handle("POST", "/fake/marketplace/hold-reviews",
                   [&marketplace](const lanternix::fakes::RecordedRequest& r) {
                       marketplace.hold_new_versions_for_review(r.body == "true");
                       return ScriptedAnswer::json(200, "{}");
                   });
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Seed> seeds;
    double ai_energy_percent = 25;
    std::optional<std::string> update_dir;
    int extra_listings = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--account" && i + 1 < argc) {
            auto seed = parse_seed(argv[++i]);
            if (!seed) return usage();
            seeds.push_back(std::move(*seed));
        } else if (arg == "--ai-energy-percent" && i + 1 < argc) {
            auto percent = parse_number(argv[++i]);
            if (!percent) return usage();
            ai_energy_percent = *percent;
        } else if (arg == "--update-dir" && i + 1 < argc) {
            update_dir = argv[++i];
        } else if (arg == "--extra-listings" && i + 1 < argc) {
            auto count = parse_number(argv[++i]);
            if (!count || *count < 0 || *count > 1000) return usage();
            extra_listings = static_cast<int>(*count);
        } else {
            return usage();
        }
    }

    // A stop signal or the end of input writes to this pipe; main waits for it.
    if (::pipe(stop_pipe) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    lanternix::fakes::FakeBackend backend;
    lanternix::fakes::FakeAccountService accounts(backend);
    std::optional<std::string> first_account;
    for (auto& seed : seeds) {
        auto account = accounts.add_account(seed.email, seed.password, seed.name);
        if (!first_account) first_account = account.id;
    }
    lanternix::fakes::FakeUsageService usage_limits(backend);
    usage_limits.answer_limits({lanternix::fakes::FakeUsageService::limit(ai_energy_percent)});
    lanternix::fakes::FakeAnalyticsService analytics(backend);
    backend.handle("GET", "/fake/analytics/batches", [&backend](const lanternix::fakes::RecordedRequest&) {
        nlohmann::json batches = nlohmann::json::array();
        for (const auto& request : backend.requests("POST", lanternix::fakes::FakeAnalyticsService::kPath)) {
            batches.push_back(nlohmann::json::parse(request.body, nullptr, false));
        }
        return lanternix::fakes::ScriptedAnswer::json(200, batches.dump());
    });
    lanternix::fakes::FakeMarketplaceService marketplace(backend);
    marketplace.seed_catalogue();
    // The application sends no token to a plain-http backend: its marketplace requests count as the
    // first account's.
    if (first_account) marketplace.set_default_user(*first_account);
    for (int n = 1; n <= extra_listings; ++n) {
        lanternix::fakes::FakeListing listing;
        listing.id = "mkt_sample_" + std::to_string(n);
        listing.author_id = "usr_builder_2";
        listing.name = "Sample Assistant " + std::to_string(n);
        listing.description = "One of many sample listings";
        listing.install_count = static_cast<std::uint32_t>(n);
        listing.created_at = "2024-12-01T10:00:00.000Z";
        listing.updated_at = listing.created_at;
        listing.versions = {{{}, 1, "Sample prompt " + std::to_string(n), listing.created_at, std::nullopt}};
        marketplace.add_listing(std::move(listing));
    }
    add_test_routes(backend, marketplace);
    lanternix::fakes::FakeSupportService support(backend);
    if (update_dir) lanternix::fakes::serve_updates_from(backend, *update_dir);

    using lanternix::fakes::ScriptedAnswer;
    lanternix::fakes::FakeModelEndpoint model(backend);
    const auto bad_script = [] { return ScriptedAnswer::json(400, R"({"error":"bad script"})"); };
    backend.handle("POST", "/fake/model/streamed", [&model, bad_script](const lanternix::fakes::RecordedRequest& r) {
        const auto script = nlohmann::json::parse(r.body, nullptr, false);
        if (!script.is_object()) return bad_script();
        if (script.contains("events")) {
            std::vector<std::string> events;
            for (const auto& event : script["events"]) {
                events.push_back(event.is_string() ? event.get<std::string>() : event.dump());
            }
            auto answer = ScriptedAnswer::sse(events, std::chrono::milliseconds(script.value("pauseMs", 0)));
            if (script.contains("gate") && script["gate"].is_string() && !answer.pieces.empty()) {
                answer.pieces.front().gate = script["gate"].get<std::string>();
            }
            if (script.contains("gates") && script["gates"].is_array()) {
                const auto& gates = script["gates"];
                for (std::size_t i = 0; i < gates.size() && i < answer.pieces.size(); ++i) {
                    if (gates[i].is_string()) answer.pieces[i].gate = gates[i].get<std::string>();
                }
            }
            model.stream_answer(std::move(answer));
        } else {
            const auto body = script.contains("body") ? script["body"] : nlohmann::json("");
            model.stream_answer(ScriptedAnswer::json(script.value("status", 500),
                                                     body.is_string() ? body.get<std::string>() : body.dump()));
        }
        return ScriptedAnswer::json(200, "{}");
    });
    backend.handle("POST", "/fake/model/plain", [&model, bad_script](const lanternix::fakes::RecordedRequest& r) {
        const auto script = nlohmann::json::parse(r.body, nullptr, false);
        if (!script.is_object() || !script.contains("body")) return bad_script();
        model.answer(ScriptedAnswer::json(script.value("status", 200), script["body"].dump()));
        return ScriptedAnswer::json(200, "{}");
    });

    backend.handle("POST", "/fake/gates/open", [&backend](const lanternix::fakes::RecordedRequest& r) {
        backend.open_gate(r.body);
        return ScriptedAnswer::json(200, "{}");
    });

    backend.handle("POST", "/fake/holds", [&backend](const lanternix::fakes::RecordedRequest& r) {
        const auto hold = nlohmann::json::parse(r.body, nullptr, false);
        const auto text = [&hold](const char* key) {
            return hold.is_object() && hold.contains(key) && hold[key].is_string() ? hold[key].get<std::string>()
                                                                                   : std::string();
        };
        if (text("method").empty() || text("path").empty() || text("gate").empty()) {
            return ScriptedAnswer::json(400, R"({"error":"method, path and gate are required"})");
        }
        backend.hold(text("method"), text("path"), text("gate"));
        return ScriptedAnswer::json(200, "{}");
    });

    std::cout << backend.base_url() << std::endl;

    std::thread([] {
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
        request_stop(0);
    }).detach();

    char byte = 0;
    while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {}
    return 0;
}
