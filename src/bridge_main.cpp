// lanternix-bridge: the core without a window, for automation and end-to-end tests.
//
// It builds the same container and dispatcher as the desktop application and speaks JSON lines:
// each line on standard input is one request
//
//     {"id": 1, "cmd": "list_prompts", "args": {}}
//
// and is answered by one line on standard output, {"id": 1, "ok": <result>} or
// {"id": 1, "error": <CommandError object or text>}. Requests run concurrently, so answers may come
// in another order than the requests; the id pairs them. Every event the core emits is written as
// {"event": "chat-message-delta", "payload": {...}}. Logs go to standard error. The bridge ends when
// standard input ends, after the requests in flight have been answered.
//
// Options:
//   --ephemeral-secrets   keep the account's tokens in this process's memory instead of the
//                         desktop's Secret Service; they are gone when the bridge exits. For test
//                         runs on machines without a Secret Service; nothing is ever written to disk.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "application/event_sink.hpp"
#include "common/logging.hpp"
#include "common/utf8.hpp"
#include "infrastructure/storage/paths.hpp"
#include "lib/core_state.hpp"
#include "platform/in_memory_secret_store.hpp"

namespace {

using namespace lanternix;
using nlohmann::ordered_json;

constexpr std::string_view kUsage =
    "usage: lanternix-bridge [--ephemeral-secrets]\n"
    "Reads one JSON request per line on standard input: {\"id\":1,\"cmd\":\"...\",\"args\":{}}\n"
    "and answers each with one line on standard output: {\"id\":1,\"ok\":...} or {\"id\":1,\"error\":...}.\n"
    "Events are written as {\"event\":\"...\",\"payload\":{...}}.\n"
    "  --ephemeral-secrets  keep tokens in memory only, not in the Secret Service (for tests)\n";

std::shared_ptr<spdlog::logger> log() { return common::logging::get("lanternix::bridge"); }

// Whole lines on standard output, one writer at a time.
class LineWriter {
public:
    void write(const ordered_json& value) {
        std::string text = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        text.push_back('\n');
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

class LineEventSink final : public application::EventSink {
public:
    explicit LineEventSink(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) override {
        out_->write(ordered_json{{"event", event}, {"payload", ordered_json(payload)}});
        return {};
    }

private:
    std::shared_ptr<LineWriter> out_;
};

ordered_json answer(const ordered_json& id, std::string_view member, ordered_json value) {
    return ordered_json{{"id", id}, {member, std::move(value)}};
}

ordered_json handle_line(const std::string& line, const lib::Dispatcher& dispatcher, const lib::AppHandle& app) {
    auto request = ordered_json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        return answer(nullptr, "error", "Invalid request: expected one JSON object per line");
    }
    ordered_json id = request.contains("id") ? request["id"] : ordered_json(nullptr);
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
        return answer(id, "error", "Invalid request: \"cmd\" must be a string");
    }
    nlohmann::json args = nlohmann::json::object();
    if (auto a = request.find("args"); a != request.end() && !a->is_null()) {
        if (!a->is_object()) return answer(id, "error", "Invalid request: \"args\" must be an object");
        args = nlohmann::json(*a);
    }
    const auto name = cmd->get<std::string>();
    auto result = dispatcher.dispatch(name, args, app);
    if (!result) return answer(id, "error", "Command " + name + " not found");
    if (!*result) return answer(id, "error", std::move(result->error()));
    return answer(id, "ok", std::move(result->value()));
}

int fatal(const std::string& message) {
    log()->critical("{}", message);
    std::fprintf(stderr, "lanternix-bridge: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool ephemeral_secrets = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--ephemeral-secrets") {
            ephemeral_secrets = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            return 0;
        } else {
            std::fprintf(stderr, "lanternix-bridge: unknown option %s\n%s", argv[i], kUsage.data());
            return 2;
        }
    }

    common::logging::init();
    log()->info("Initializing Lanternix application");
    auto app_data = infrastructure::storage::app_data_dir();
    if (!app_data) return fatal("Failed to get app data directory: " + app_data.error().display());
    const auto conversations = *app_data / infrastructure::storage::kConversationsDirName;
    log()->info("App data directory: {}", infrastructure::storage::quoted_path(*app_data));
    log()->info("Conversations will be stored at: {}", infrastructure::storage::quoted_path(conversations));

    infrastructure::container::ContainerOptions options;
    if (ephemeral_secrets) {
        log()->warn("Tokens are kept in this process's memory only (--ephemeral-secrets)");
        options.secret_store = std::make_shared<platform::InMemorySecretStore>();
    }
    auto core = lib::build_core(*app_data, conversations, std::move(options));
    if (!core) return fatal("Failed to initialize application container: " + core.error().display());
    log()->info("Application container initialized successfully");
    log()->info("Application setup complete");

    auto out = std::make_shared<LineWriter>();
    const lib::AppHandle app(std::make_shared<LineEventSink>(out));
    const std::shared_ptr<const lib::Dispatcher> dispatcher = core->dispatcher;

    // Command bodies block on storage and the network and a streamed chat holds its thread for the
    // whole answer: keep enough threads that a few long calls never hold up the rest.
    asio::thread_pool pool(std::max<std::size_t>(8, 2 * std::thread::hardware_concurrency()));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (common::utf8::trim(line).empty()) continue;
        asio::post(pool, [line = std::move(line), dispatcher, app, out] {
            out->write(handle_line(line, *dispatcher, app));
        });
        line.clear();
    }
    pool.join();
    // The final analytics flush of the exit joins here with analytics.
    return 0;
}
