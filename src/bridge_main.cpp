// lanternix-bridge: the core without a window, for automation and end-to-end tests.
//
// It runs the same set-up, command bridge, container and dispatcher as the desktop application and
// speaks JSON lines: each line on standard input is one request
//
//     {"id": 1, "cmd": "list_prompts", "args": {}}
//
// and is answered by one line on standard output, {"id": 1, "ok": <result>} or
// {"id": 1, "error": <CommandError object or text>}. Requests run concurrently, so answers may come
// in another order than the requests; the id pairs them. Every event the core emits is written as
// {"event": "chat-message-delta", "payload": {...}}. Logs go to standard error, the cloud record
// bridge's lines among them. The bridge ends when standard input ends, after the requests in flight
// have been answered and the exit handler has run.
//
// Options:
//   --ephemeral-secrets   keep the account's tokens in this process's memory instead of the
//                         desktop's Secret Service; they are gone when the bridge exits. For test
//                         runs on machines without a Secret Service; nothing is ever written to disk.

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "application/event_sink.hpp"
#include "common/logging.hpp"
#include "common/utf8.hpp"
#include "platform/os/cloud_bridge/cloud_platform.hpp"
#include "platform/os/in_memory_secret_store.hpp"
#include "shell/bridge.hpp"
#include "shell/lifecycle.hpp"
#include "shell/permissions.hpp"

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

// Posts one request line to the bridge; a line that is not a request is answered at once.
void handle_line(const std::string& line, shell::CommandBridge& bridge, const std::shared_ptr<LineWriter>& out) {
    auto request = ordered_json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        out->write(answer(nullptr, "error", "Invalid request: expected one JSON object per line"));
        return;
    }
    ordered_json id = request.contains("id") ? request["id"] : ordered_json(nullptr);
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
        out->write(answer(id, "error", "Invalid request: \"cmd\" must be a string"));
        return;
    }
    auto call = shell::CommandCall::named(cmd->get<std::string>());
    if (auto args = request.find("args"); args != request.end()) call.args = nlohmann::json(*args);
    bridge.post(std::move(call), [id = std::move(id), out](shell::BridgeResult result) {
        out->write(result ? answer(id, "ok", std::move(*result)) : answer(id, "error", std::move(result.error())));
    });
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
    // Standard output carries the protocol only: the cloud record bridge's lines go to the log.
    platform::os::cloud::set_line_writer([](std::string_view line) { log()->info("{}", line); });
    app::ContainerOptions options;
    if (ephemeral_secrets) {
        log()->warn("Tokens are kept in this process's memory only (--ephemeral-secrets)");
        options.secret_store = std::make_shared<platform::os::InMemorySecretStore>();
    }
    const shell::LifecycleHooks hooks = shell::core_lifecycle_hooks(std::move(options));

    auto out = std::make_shared<LineWriter>();
    // The window's own permission set: the bridge answers exactly what the main window's page may call.
    shell::CommandBridge bridge(shell::resolve_permissions(shell::main_capability()),
                                std::make_shared<LineEventSink>(out));
    if (auto setup = shell::run_setup(bridge, hooks); !setup) {
        std::fprintf(stderr, "lanternix-bridge: %s\n", setup.error().c_str());
        return 1;
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!common::utf8::trim(line).empty()) handle_line(line, bridge, out);
    }
    // Let the calls in flight answer, then run the exit handler as the window does.
    bridge.stop();
    shell::run_exit(hooks);
    return 0;
}
