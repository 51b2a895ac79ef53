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
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "application/event_sink.hpp"
#include "common/logging.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "platform/os/cloud_bridge/cloud_platform.hpp"
#include "platform/os/in_memory_secret_store.hpp"
#include "shell/bridge.hpp"
#include "shell/lifecycle.hpp"
#include "shell/permissions.hpp"
#include "shell/shell_plugins.hpp"
#include "shell/updater_plugin.hpp"

namespace {

using namespace lanternix;
using nlohmann::ordered_json;

constexpr std::string_view kUsage =
    "usage: lanternix-bridge [--ephemeral-secrets]\n"
    "Reads one JSON request per line on standard input: {\"id\":1,\"cmd\":\"...\",\"args\":{}}\n"
    "and answers each with one line on standard output: {\"id\":1,\"ok\":...} or {\"id\":1,\"error\":...}.\n"
    "Events are written as {\"event\":\"...\",\"payload\":{...}}.\n"
    "  --ephemeral-secrets  keep tokens in memory only, not in the Secret Service (for tests)\n";

std::shared_ptr<spdlog::logger> log() { return common::logging::get("lanternix_lib::bridge"); }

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

constexpr std::string_view kNotARequest = "Invalid request: expected one JSON object per line";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The top level of a line that did not read as a whole: one object whose members' values are
// stepped over without being read (strings to their closing quote, arrays and objects by counting
// brackets, anything else up to the next delimiter). Gives the text of the last "id" member's
// value, an empty text when there is none, or nothing when even the top level does not read.
std::optional<std::string_view> top_level_id(std::string_view line) {
    const char* p = line.data();
    const char* const end = p + line.size();
    auto skip_space = [&] {
        while (p < end && is_space(*p)) ++p;
    };
    auto skip_string = [&] {  // at the opening quote
        for (++p; p < end; ++p) {
            if (*p == '\\') {
                if (end - p < 2) return false;
                ++p;
            } else if (*p == '"') {
                ++p;
                return true;
            }
        }
        return false;
    };
    auto skip_value = [&] {
        if (p == end) return false;
        if (*p == '"') return skip_string();
        if (*p == '{' || *p == '[') {
            std::size_t depth = 0;
            while (p < end) {
                const char c = *p;
                if (c == '"') {
                    if (!skip_string()) return false;
                    continue;
                }
                ++p;
                if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    return true;
                }
            }
            return false;
        }
        const char* start = p;
        while (p < end && *p != ',' && *p != '}' && *p != ']' && !is_space(*p)) ++p;
        return p > start;
    };

    std::string_view id;
    skip_space();
    if (p == end || *p != '{') return std::nullopt;
    ++p;
    skip_space();
    if (p < end && *p == '}') {
        ++p;
    } else {
        for (;;) {
            skip_space();
            if (p == end || *p != '"') return std::nullopt;
            const char* key = p;
            if (!skip_string()) return std::nullopt;
            const std::string_view key_text(key, static_cast<std::size_t>(p - key));
            skip_space();
            if (p == end || *p != ':') return std::nullopt;
            ++p;
            skip_space();
            const char* value = p;
            if (!skip_value()) return std::nullopt;
            bool is_id = key_text == "\"id\"";
            if (!is_id && key_text.find('\\') != std::string_view::npos) {
                auto decoded = common::json::parse(key_text);
                is_id = decoded && decoded->is_string() && decoded->string == "id";
            }
            if (is_id) id = std::string_view(value, static_cast<std::size_t>(p - value));
            skip_space();
            if (p == end) return std::nullopt;
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p != '}') return std::nullopt;
            ++p;
            break;
        }
    }
    skip_space();
    if (p != end) return std::nullopt;
    return id;
}

// Of members given twice, the last one counts.
const common::json::Value* last_member(const common::json::Value& object, std::string_view key) {
    const common::json::Value* found = nullptr;
    for (const auto& [k, v] : object.members) {
        if (k == key) found = &v;
    }
    return found;
}

// Posts one request line to the bridge; a line that is not a request is answered at once. Lines
// are read by the strict reader, with its depth limit: nesting deeper than that is refused rather
// than followed. A line that does not read is still answered with its id when its top level reads
// and the id reads on its own, so that the caller is not left waiting.
void handle_line(const std::string& line, shell::CommandBridge& bridge, const std::shared_ptr<LineWriter>& out) {
    auto request = common::json::parse(line);
    if (!request) {
        ordered_json id = nullptr;
        std::string message(kNotARequest);
        if (auto id_text = top_level_id(line)) {
            message = "Invalid request: " + request.error().text();
            if (auto read = common::json::parse(*id_text)) id = read->to_ordered_json();
        }
        out->write(answer(id, "error", message));
        return;
    }
    if (!request->is_object()) {
        out->write(answer(nullptr, "error", std::string(kNotARequest)));
        return;
    }
    const auto* id_value = last_member(*request, "id");
    ordered_json id = id_value != nullptr ? id_value->to_ordered_json() : ordered_json(nullptr);
    const auto* cmd = last_member(*request, "cmd");
    if (cmd == nullptr || !cmd->is_string()) {
        out->write(answer(id, "error", "Invalid request: \"cmd\" must be a string"));
        return;
    }
    auto call = shell::CommandCall::named(cmd->string);
    if (const auto* args = last_member(*request, "args")) call.args = args->to_json();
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
    // The plug-ins of this executable: the self-updater, added by the set-up hook as in the window.
    // It checks as the window's does but installs nothing: the packages are the desktop program.
    const std::vector<std::shared_ptr<shell::Plugin>> setup_plugins{
        std::make_shared<shell::UpdaterPlugin>(shell::configured_updater(shell::build_app_config()), std::nullopt,
                                               [](std::uint64_t, const nlohmann::json&) {})};
    if (auto setup = shell::run_setup(bridge, hooks, setup_plugins); !setup) {
        std::fprintf(stderr, "lanternix-bridge: %s\n", setup.error().c_str());
        return 1;
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!common::utf8::trim(line).empty()) handle_line(line, bridge, out);
    }
    // Streams in flight are cancelled (their turns keep what they stored); the other calls in flight
    // answer; then the exit handler runs as in the window.
    if (hooks.cancel_streams) hooks.cancel_streams();
    bridge.stop();
    shell::run_exit(hooks);
    return 0;
}
