// lanternix-fake-backend: the fake account, usage-limits, analytics and marketplace services of the
// maker's backend as a process of its own, for end-to-end tests of the real window. The marketplace
// starts with its seeded catalogue (FakeMarketplaceService::seed_catalogue). It listens on 127.0.0.1
// at an ephemeral port, prints its base URL as the first line of standard output, and runs until
// standard input closes or it receives SIGTERM or SIGINT.
//
//   lanternix-fake-backend [--account EMAIL:PASSWORD[:NAME]]... [--ai-energy-percent P] [--update-dir DIR]
//
// Each --account adds an account that exists from the start. GET "/api/v1/limits" answers one
// limit whose "aiEnergyPercent" is P (default 25); POST "/api/v1/analytics/events" accepts every
// batch, and GET "/fake/analytics/batches" answers the batches received so far as a JSON array.
// --update-dir serves the update endpoint and packages from the files of DIR (see
// fake_update_server.hpp).
//
// The model endpoint (OPENAI_API_BASE = the base URL) answers from scripts that a test adds while
// it runs, each played once in order (the last one repeating):
//   POST "/fake/model/streamed" {"events": [data texts], "pauseMs": n} a streamed answer, one event
//                               per piece, each after the pause; or {"status": s, "body": text}
//   POST "/fake/model/plain"    {"status": s, "body": JSON} the answer to a request without streaming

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
                 "[--update-dir DIR]\n";
    return 2;
}

std::optional<double> parse_number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Seed> seeds;
    double ai_energy_percent = 25;
    std::optional<std::string> update_dir;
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
    for (auto& seed : seeds) accounts.add_account(seed.email, seed.password, seed.name);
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
            model.stream_answer(ScriptedAnswer::sse(events, std::chrono::milliseconds(script.value("pauseMs", 0))));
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
