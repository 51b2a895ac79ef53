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
// bridge's lines among them. The bridge ends when standard input ends, after the running turns have
// been cancelled, the requests in flight have been answered and the exit handler has run, with
// status 0. When the reader of standard output
// goes away it ends the same way, answering nothing more, with status 1.
//
// Options:
//   --ephemeral-secrets   keep the account's tokens in this process's memory instead of the
//                         desktop's Secret Service; they are gone when the bridge exits. For test
//                         runs on machines without a Secret Service; nothing is ever written to disk.

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "application/event_sink.hpp"
#include "common/json_writer.hpp"
#include "common/logging.hpp"
#include "common/strict_json.hpp"
#include "common/utf8.hpp"
#include "platform/os/cloud_bridge/cloud_platform.hpp"
#include "platform/os/in_memory_secret_store.hpp"
#include "shell/bridge.hpp"
#include "shell/lifecycle.hpp"
#include "shell/permissions.hpp"
#include "shell/request_reader.hpp"
#include "shell/shell_plugins.hpp"
#include "shell/test_overrides.hpp"
#include "shell/updater_plugin.hpp"

namespace {

using namespace lanternix;
using nlohmann::ordered_json;

constexpr std::string_view kUsage =
    "usage: lanternix-bridge [--ephemeral-secrets]\n"
    "Reads one JSON request per line on standard input: {\"id\":1,\"cmd\":\"...\",\"args\":{}}\n"
    "and answers each with one line on standard output: {\"id\":1,\"ok\":...} or {\"id\":1,\"error\":...}.\n"
    "Events are written as {\"event\":\"...\",\"payload\":{...}}. A request line may hold at most 16 MiB.\n"
    "  --ephemeral-secrets  keep tokens in memory only, not in the Secret Service (for tests)\n";

// The longest request line read; a longer one is answered with an error and skipped.
constexpr std::size_t kMaxLineBytes = shell::kMaxRequestBytes;
// Of a longer line, the first bytes are kept to find its id.
constexpr std::size_t kKeptOfLongLine = std::size_t{64} << 10;

std::shared_ptr<spdlog::logger> bridge_main_log() { return common::logging::get("lanternix_lib::bridge"); }

// Whole lines on standard output, one writer at a time, each line with one write of its pieces.
// Once a write fails the reader is taken to be gone: nothing more is written, and `gone_fd` (an
// eventfd) is signalled so that the input loop ends too.
class LineWriter {
public:
    explicit LineWriter(int gone_fd) : gone_fd_(gone_fd) {}

    void write(std::initializer_list<std::string_view> pieces) {
        std::array<iovec, 8> parts{};
        std::size_t count = 0;
        for (const auto piece : pieces) {
            if (!piece.empty() && count < parts.size() - 1) {
                parts[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
            }
        }
        static constexpr char kNewline = '\n';
        parts[count++] = iovec{const_cast<char*>(&kNewline), 1};
        std::lock_guard lock(mutex_);
        if (gone_) return;
        if (write_all(parts.data(), count)) return;
        // The reader is gone (EPIPE; any other failure leaves the output as unusable).
        const int error = errno;
        gone_ = true;
        bridge_main_log()->warn("Standard output cannot be written ({}): the bridge ends", std::strerror(error));
        const std::uint64_t one = 1;
        if (::write(gone_fd_, &one, sizeof one) < 0) {
            // Nothing to be done: the bridge then ends with its input.
        }
    }

    bool gone() const {
        std::lock_guard lock(mutex_);
        return gone_;
    }

private:
    // False when the output cannot be written, with errno telling why.
    static bool write_all(iovec* part, std::size_t count) {
        while (count > 0) {
            const ssize_t n = ::writev(STDOUT_FILENO, part, static_cast<int>(count));
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // An output left non-blocking by whoever started the bridge: wait until it
                    // takes more.
                    pollfd ready{STDOUT_FILENO, POLLOUT, 0};
                    if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
                }
                return false;
            }
            auto done = static_cast<std::size_t>(n);
            while (count > 0 && done >= part->iov_len) {
                done -= part->iov_len;
                ++part;
                --count;
            }
            if (count > 0) {
                part->iov_base = static_cast<char*>(part->iov_base) + done;
                part->iov_len -= done;
            }
        }
        return true;
    }

    const int gone_fd_;
    mutable std::mutex mutex_;
    bool gone_ = false;
};

class LineEventSink final : public application::EventSink {
public:
    explicit LineEventSink(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}
    std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
        std::string head = "{\"event\":";
        common::json::append_string(head, event);
        head += ",\"payload\":";
        out_->write({head, payload_json, "}"});
        return {};
    }

private:
    std::shared_ptr<LineWriter> out_;
};

// Writes {"id":<id>,"<member>":<value>}: the id's text and the value's text as they are.
void answer(LineWriter& out, std::string_view id, std::string_view member, std::string_view value) {
    std::string head = "{\"id\":";
    head += id;
    head += ",\"";
    head += member;
    head += "\":";
    out.write({head, value, "}"});
}

void answer_error(LineWriter& out, std::string_view id, std::string_view message) {
    std::string text;
    common::json::append_string(text, message);
    answer(out, id, "error", text);
}

constexpr std::string_view kNotARequest = "Invalid request: expected one JSON object per line";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A member of a line's leading object, read from its top level alone: members' values are stepped
// over without being read (strings to their closing quote, arrays and objects by counting
// brackets, anything else up to the next delimiter), and whatever follows the object is not
// looked at. Gives the text of the last `name` member's value, an empty text when there is none,
// or nothing when the top level does not read. Of a line cut short (`cut`), the members that end
// before the cut count.
std::optional<std::string_view> leading_member(std::string_view line, std::string_view name, bool cut = false) {
    const char* p = line.data();
    const char* const end = p + line.size();
    auto skip_space = [&] {
        while (p < end && is_space(*p)) ++p;
    };
    auto skip_string = [&] {  // at the opening quote
        for (++p; p < end;) {
            // The next quote ends the string unless an odd number of backslashes stands before it.
            const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
            if (quote == nullptr) break;
            const char* q = quote;
            while (q > p && q[-1] == '\\') --q;
            p = quote + 1;
            if ((quote - q) % 2 == 0) return true;
        }
        p = end;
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

    std::string_view found;
    auto fail = [&]() -> std::optional<std::string_view> {
        if (cut && p == end) return found;
        return std::nullopt;
    };
    skip_space();
    if (p == end || *p != '{') return std::nullopt;
    ++p;
    skip_space();
    if (p < end && *p == '}') return found;
    for (;;) {
        skip_space();
        if (p == end || *p != '"') return fail();
        const char* key = p;
        if (!skip_string()) return fail();
        const std::string_view key_text(key, static_cast<std::size_t>(p - key));
        skip_space();
        if (p == end || *p != ':') return fail();
        ++p;
        skip_space();
        const char* value = p;
        if (!skip_value()) return fail();
        const std::string_view value_text(value, static_cast<std::size_t>(p - value));
        skip_space();
        if (p == end) return fail();  // the member's end is not seen
        bool named = key_text.size() == name.size() + 2 && key_text.substr(1, name.size()) == name;
        if (!named && key_text.find('\\') != std::string_view::npos) {
            auto decoded = common::json::parse(key_text);
            named = decoded && decoded->is_string() && decoded->string == name;
        }
        if (named) found = value_text;
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p != '}') return std::nullopt;
        return found;
    }
}

// The id of a line's leading object (see `leading_member`).
std::optional<std::string_view> leading_id(std::string_view line, bool cut = false) {
    return leading_member(line, "id", cut);
}

// The id to answer with, from the text of the "id" member's value: a number as it was written (a
// number of any length comes back unchanged), any other value as it reads; null when there is no
// id or it does not read.
std::string id_text(std::string_view written) {
    if (written.empty()) return "null";
    auto value = common::json::parse(written);
    if (!value) return "null";
    switch (value->kind) {
        case common::json::Value::Kind::Integer:
        case common::json::Value::Kind::Unsigned:
        case common::json::Value::Kind::Float: return std::string(written);
        default: return common::json::Text(value->to_ordered_json()).str();
    }
}

// Where byte `at` of a line stands as the reader counts it: its line (from 1) and column (from 1).
common::json::Position position_of(std::string_view line, std::size_t at) {
    const std::string_view before = line.substr(0, at);
    const auto last_newline = before.rfind('\n');
    return {static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1,
            at - (last_newline == std::string_view::npos ? 0 : last_newline + 1) + 1};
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
// are read as every request is (shell/request_reader.hpp), under its bounds: nesting deeper than
// the depth limit, more values than a request may hold or a NUL in a text are refused rather than
// followed. A line that does not read is still answered with its id when its leading object's top
// level reads and the id reads on its own, so that the caller is not left waiting.
void handle_line(std::string_view line, shell::CommandBridge& bridge, const std::shared_ptr<LineWriter>& out) {
    auto request = shell::read_request(line);
    if (!request) {
        std::string id = "null";
        std::string message(kNotARequest);
        if (auto written = leading_id(line)) {
            message = "Invalid request: " + request.error().text();
            id = id_text(*written);
        }
        answer_error(*out, id, message);
        return;
    }
    // The reader takes a NUL byte for the end of the text, so a line that reads holds one only after
    // its value: it is refused there, as any other byte after the request is.
    if (const auto nul = line.find('\0'); nul != std::string_view::npos) {
        const common::json::Error trailing{"trailing characters", position_of(line, nul), true};
        answer_error(*out, id_text(leading_id(line).value_or("")), "Invalid request: " + trailing.text());
        return;
    }
    if (!request->is_object()) {
        answer_error(*out, "null", kNotARequest);
        return;
    }
    std::string id = "null";
    if (const auto* id_value = last_member(*request, "id")) {
        // Only a number needs its written text; any other id is written again from its value.
        using Kind = common::json::Value::Kind;
        const bool number =
            id_value->kind == Kind::Integer || id_value->kind == Kind::Unsigned || id_value->kind == Kind::Float;
        const auto written = number ? leading_id(line) : std::nullopt;
        id = written && !written->empty() ? id_text(*written) : common::json::Text(id_value->to_ordered_json()).str();
    }
    const auto* cmd = last_member(*request, "cmd");
    if (cmd == nullptr || !cmd->is_string()) {
        answer_error(*out, id, "Invalid request: \"cmd\" must be a string");
        return;
    }
    auto call = shell::CommandCall::named(cmd->string);
    if (const auto* args = last_member(*request, "args")) call.args = args->to_json();
    bridge.post(std::move(call), [id = std::move(id), out](shell::BridgeResult result) {
        if (result) {
            answer(*out, id, "ok", result->str());
        } else {
            answer(*out, id, "error", result.error().str());
        }
    });
}

// A line longer than the limit: answered with the id its first bytes show, if any.
void refuse_long_line(std::string_view kept, LineWriter& out) {
    const auto written = leading_id(kept, true);
    answer_error(out, id_text(written.value_or("")),
                 fmt::format("Invalid request: the line is longer than the limit of {} bytes", kMaxLineBytes));
}

// Standard input in large blocks, cut into lines: each line is searched for its end once and
// handed on without being copied; a line longer than the limit is not kept beyond its first bytes.
// Reading stops at the end of the input or once `stop_fd` (an eventfd) is signalled.
class LineReader {
public:
    explicit LineReader(int stop_fd) : stop_fd_(stop_fd) {}

    // Calls `line` with each line (without its end) and `too_long` with the first bytes of each
    // line longer than the limit, until the input ends.
    template <class OnLine, class OnLongLine>
    void run(OnLine&& line, OnLongLine&& too_long) {
        std::size_t start = 0;    // the current line's first byte
        std::size_t scanned = 0;  // where the search for its end goes on
        bool skipping = false;    // inside a line that is too long, past its kept part
        for (;;) {
            if (const void* found = std::memchr(data() + scanned, '\n', filled_ - scanned)) {
                const auto nl = static_cast<std::size_t>(static_cast<const char*>(found) - data());
                if (skipping) {
                    skipping = false;
                } else if (nl - start > kMaxLineBytes) {
                    // The whole line came in with one read.
                    too_long(std::string_view(data() + start, kKeptOfLongLine));
                } else {
                    line(std::string_view(data() + start, nl - start));
                }
                start = scanned = nl + 1;
                continue;
            }
            scanned = filled_;
            if (!skipping && filled_ - start > kMaxLineBytes) {
                too_long(std::string_view(data() + start, kKeptOfLongLine));
                skipping = true;
            }
            if (skipping) start = filled_;
            if (!fill(start)) break;
            scanned -= start;
            start = 0;
        }
        // A last line without its end.
        if (!skipping && !stopped_ && start < filled_) line(std::string_view(data() + start, filled_ - start));
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;

    char* data() { return buffer_.data(); }

    // Moves the bytes from `keep` on to the front and reads more after them; false at the end of
    // the input (or when it cannot be read).
    bool fill(std::size_t keep) {
        if (keep > 0) {
            std::memmove(data(), data() + keep, filled_ - keep);
            filled_ -= keep;
        }
        if (buffer_.size() - filled_ < kBlock / 4) {
            // Doubling, up to what the longest line and one more block need: a line of 16 MiB
            // takes a buffer of 18 MiB, not 32.
            buffer_.resize(std::min(std::max(2 * buffer_.size(), filled_ + kBlock),
                                    std::max(kMaxLineBytes + 2 * kBlock, filled_ + kBlock)));
        } else if (buffer_.size() > 4 * kBlock && filled_ < kBlock) {
            // After a long line: back to the usual size.
            std::vector<char> smaller(2 * kBlock);
            std::memcpy(smaller.data(), data(), filled_);
            buffer_.swap(smaller);
        }
        for (;;) {
            std::array<pollfd, 2> ready{{{STDIN_FILENO, POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
            if (::poll(ready.data(), ready.size(), -1) < 0 && errno == EINTR) continue;
            if ((ready[1].revents & POLLIN) != 0) {
                stopped_ = true;
                return false;
            }
            const ssize_t n = ::read(STDIN_FILENO, data() + filled_, buffer_.size() - filled_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            filled_ += static_cast<std::size_t>(n);
            return true;
        }
    }

    const int stop_fd_;
    bool stopped_ = false;
    std::vector<char> buffer_ = std::vector<char>(kBlock);
    std::size_t filled_ = 0;
};

// What a line asks of the door, told from its top level alone (its "cmd" member) before it is read.
enum class DoorKind : std::uint8_t {
    None,     // a command that the door does not answer
    Door,     // a command the door answers, or a line whose command cannot be told so
    SignsOut  // a sign-out, a clearing of the user context
};

// The order in which request lines are handled, and the thread that handles the long ones. Lines
// are handled one after the other in the order they came (each is read into its request and posted
// to the bridge, which stamps it with the sign-in of that moment). A line longer than
// `kReadAtOnceBytes`, whose reading takes a while (a document of 13 MB to import: seconds in a
// sanitized build), goes to a thread of its own, and so does every line after it while it is read,
// so that reading standard input never waits for it: a sign-out written behind it is read at once,
// and overtakes it and the lines waiting behind it (the door never waits), unless one of them may be
// a command of the door itself, which keeps the door's commands in their order. The lines it
// overtook are then made for the sign-in in which they are posted, and find nobody signed in, as the
// requests a sign-out ends do. Confined to the reading thread, but for the thread it starts.
class LineOrder {
public:
    // Lines of at most this many bytes are read on the reading thread when nothing waits before them.
    static constexpr std::size_t kReadAtOnceBytes = std::size_t{256} << 10;

    LineOrder(std::function<void(std::string_view)> handle, std::function<DoorKind(std::string_view)> door_of)
        : handle_(std::move(handle)), door_of_(std::move(door_of)), worker_([this] { run(); }) {}
    LineOrder(const LineOrder&) = delete;
    LineOrder& operator=(const LineOrder&) = delete;
    // Handles what is left, then ends the thread.
    ~LineOrder() { finish(); }

    void arrive(std::string_view line) {
        std::unique_lock lock(mutex_);
        const bool idle = waiting_.empty() && !busy_;
        if (idle && line.size() <= kReadAtOnceBytes) {
            lock.unlock();
            handle_(line);
            return;
        }
        const DoorKind kind = door_of_(line);
        if (!idle && kind == DoorKind::SignsOut && doors_ahead_ == 0) {
            lock.unlock();
            handle_(line);
            return;
        }
        const bool door = kind != DoorKind::None;
        waiting_.push_back(Waiting{std::string(line), door});
        if (door) ++doors_ahead_;
        lock.unlock();
        wake_.notify_one();
    }

    // Waits until every line that came has been handled, and ends the thread.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            ended_ = true;
        }
        wake_.notify_one();
        worker_.join();
    }

private:
    struct Waiting {
        std::string line;
        bool door = false;
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !waiting_.empty() || ended_; });
            if (waiting_.empty()) return;
            Waiting next = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
            lock.unlock();
            handle_(next.line);
            next.line = std::string();
            lock.lock();
            busy_ = false;
            if (next.door) --doors_ahead_;
        }
    }

    std::function<void(std::string_view)> handle_;
    std::function<DoorKind(std::string_view)> door_of_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Waiting> waiting_;
    // A line taken from `waiting_` is being handled.
    bool busy_ = false;
    // Lines waiting or being handled that may be commands of the door.
    std::size_t doors_ahead_ = 0;
    bool ended_ = false;
    std::thread worker_;
};

// What each line asks of the door, by the commands the core registers.
std::function<DoorKind(std::string_view)> door_kinds() {
    std::map<std::string, DoorKind, std::less<>> kinds;
    for (const auto& spec : app::build_command_registry()->specs()) {
        if (spec.at_the_door) kinds.emplace(spec.name, spec.signs_out ? DoorKind::SignsOut : DoorKind::Door);
    }
    return [kinds = std::move(kinds)](std::string_view line) {
        const auto written = leading_member(line, "cmd");
        if (!written || written->empty()) return DoorKind::Door;
        auto cmd = common::json::parse(*written);
        if (!cmd || !cmd->is_string()) return DoorKind::Door;
        const auto found = kinds.find(cmd->string);
        return found == kinds.end() ? DoorKind::None : found->second;
    };
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of standard output that goes away must not end the bridge by a signal before its exit
    // steps: its writes fail with EPIPE instead, and the bridge ends as at the end of its input.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread starts: without a bound every worker that writes a large answer gets an
    // allocator arena of its own and keeps that answer's pages in it, so the memory grows with the
    // number of workers. Two arenas keep it near one answer's worth.
    ::mallopt(M_ARENA_MAX, 2);
    // Freed memory is kept for the next answers instead of being handed back to the system after
    // each one. The allocator's own thresholds start low and rise only once a block of several
    // MiB has been freed: until then every large answer was written into pages fresh from the
    // system, and on a virtual machine each of those pages costs a fault of some microseconds
    // (1.5 MB of answer and its records are over a thousand of them). Blocks from 8 MiB up (long
    // request lines) are still mapped apart and returned when freed; an arena keeps at most
    // 32 MiB free at its top.
    ::mallopt(M_MMAP_THRESHOLD, 8 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
    // Before anything static is made: its hold runs after those objects are gone.
    shell::hold_exit_for_test();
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
    platform::os::cloud::set_line_writer([](std::string_view line) { bridge_main_log()->info("{}", line); });
    app::ContainerOptions options;
    if (ephemeral_secrets) {
        bridge_main_log()->warn("Tokens are kept in this process's memory only (--ephemeral-secrets)");
        options.secret_store = std::make_shared<platform::os::InMemorySecretStore>();
    }
    const shell::LifecycleHooks hooks = shell::core_lifecycle_hooks(std::move(options));

    const int output_gone = ::eventfd(0, EFD_CLOEXEC);
    auto out = std::make_shared<LineWriter>(output_gone);
    // The window's own permission set: the bridge answers exactly what the main window's page may call.
    shell::CommandBridge bridge(shell::resolve_permissions(shell::main_capability()),
                                std::make_shared<LineEventSink>(out));
    // The plug-ins of this executable: the self-updater, added by the set-up hook as in the window.
    // It checks as the window's does (a test build's endpoint included) but installs nothing: the
    // packages are the desktop program.
    shell::AppConfig config = shell::build_app_config();
    const shell::AppliedOverrides overrides = shell::apply_test_overrides(config);
    const std::vector<std::shared_ptr<shell::Plugin>> setup_plugins{
        std::make_shared<shell::UpdaterPlugin>(shell::configured_updater(config, overrides.loopback_http),
                                               std::nullopt, [](std::uint64_t, const nlohmann::json&) {})};
    if (auto setup = shell::run_setup(bridge, hooks, setup_plugins); !setup) {
        std::fprintf(stderr, "lanternix-bridge: %s\n", setup.error().c_str());
        return 1;
    }

    {
        LineOrder order([&](std::string_view line) { handle_line(line, bridge, out); }, door_kinds());
        LineReader(output_gone)
            .run(
                [&](std::string_view line) {
                    if (!common::utf8::trim(line).empty()) order.arrive(line);
                },
                [&](std::string_view kept) { refuse_long_line(kept, *out); });
    }
    // The exit, as in the window: every turn in flight, of every kind, is cancelled, those waiting
    // for their session included (they keep what they stored), and so is any turn a request still
    // queued would start; the other calls in flight answer; then the last analytics go.
    shell::run_exit(hooks, bridge);
    return out->gone() ? 1 : 0;
}
