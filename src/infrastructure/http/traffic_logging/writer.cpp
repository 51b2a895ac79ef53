/*
 * Moves entries from callers to disk through one shared Channel. send queues under the channel's
 * mutex and wakes the thread; writer_task pops one entry at a time, releases the lock, then
 * serialises and writes it. Three flags carry the state: closed is the destructor's request to
 * stop, ended says the thread takes no more, and busy covers an entry that has left the queue but
 * is still being handled. The open file and its byte count belong to the thread alone and need no
 * lock.
 */
#include "infrastructure/http/traffic_logging/writer.hpp"

#include <chrono>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/logging.hpp"
#include "common/utf8.hpp"

namespace lanternix::infrastructure::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::shared_ptr<spdlog::logger> writer_log() {
    static auto logger = common::logging::get("lanternix_lib::infrastructure::http::traffic_logging::writer");
    return logger;
}

// Reads "%Y%m%d_%H%M%S" as a UTC time; nothing unless the whole text has that form.
std::optional<sys_seconds> parse_name_time(std::string_view text) {
    if (text.size() != 15 || text[8] != '_') return std::nullopt;
    auto digits = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    auto y = digits(0, 4), mo = digits(4, 2), d = digits(6, 2), h = digits(9, 2), mi = digits(11, 2), s = digits(13, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Calendar and clock ranges are checked too: "20250230_101500" has the right form but is
    // refused, as February has no day 30.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    return sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s);
}

void writer_task(std::shared_ptr<TrafficLogWriter::Channel> channel, fs::path log_dir, bool is_dev,
                 TrafficLogWriterOptions options) {
    // Both exits of the task must run this. Without ended, send would go on queueing for a thread
    // that is gone and wait_idle could block for good.
    auto finish = [&] {
        std::lock_guard lock(channel->mutex);
        channel->ended = true;
        channel->queue.clear();
        channel->idle.notify_all();
    };

    if (auto created = common::file_io::create_private_directories(log_dir); !created) {
        writer_log()->error("[TrafficLog] Failed to create log directory: {}", created.error().message());
        finish();
        return;
    }
    // The entries may quote request bodies: the directory is the user's alone, also when it existed.
    std::error_code perm_ec;
    fs::permissions(log_dir, fs::perms::owner_all, fs::perm_options::replace, perm_ec);

    const std::string prefix = is_dev ? "traffic_dev" : "traffic_prod";
    common::file_io::File file;
    std::uint64_t written = 0;

    for (;;) {
        TrafficLogEntry entry;
        {
            std::unique_lock lock(channel->mutex);
            // Clearing busy here, under the lock, covers every way the previous entry ended,
            // including the continue paths below.
            channel->busy = false;
            if (channel->queue.empty()) channel->idle.notify_all();
            channel->wake.wait(lock, [&] { return !channel->queue.empty() || channel->closed; });
            // An empty queue after the wait means closed is set. While entries remain the loop
            // goes on even when closed, so the queue is drained before the thread ends.
            if (channel->queue.empty()) break;
            entry = std::move(channel->queue.front());
            channel->queue.pop_front();
            channel->busy = true;
        }

        // The size is tested before a write, so a file may pass the limit by its last line. With a
        // limit of 100 and lines of 60 bytes, the second line brings it to 120 and the third opens
        // a new file.
        if (!file.is_open() || written > options.max_file_bytes) {
            if (auto close_ec = file.close()) {
                writer_log()->error("[TrafficLog] Failed to close log file: {}", close_ec.message());
            }
            const fs::path path = log_dir / TrafficLogWriter::file_name(prefix, common::now());
            auto opened =
                common::file_io::File::open_for_writing(path, {.mode = common::file_io::File::Mode::Append,
                                                               .create = true,
                                                               .permissions = common::file_io::kPrivateFileMode});
            if (!opened) {
                writer_log()->error("[TrafficLog] Failed to create log file: {}", opened.error().message());
                // This entry is dropped. The condition above still holds for the next one, which
                // tries to open a file again.
                continue;
            }
            file = std::move(*opened);
            writer_log()->info("[TrafficLog] Created log file: {:?}", path.string());
            written = 0;
            TrafficLogWriter::cleanup_old_files(log_dir, prefix);
        }

        std::string line;
        try {
            // An indent of -1 keeps the object on one line, and line breaks inside strings are
            // escaped, so one entry is one line. Invalid UTF-8 is replaced instead of throwing.
            line = entry.to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        } catch (const std::exception& e) {
            writer_log()->error("[TrafficLog] Failed to serialize entry: {}", e.what());
            continue;
        }
        line.push_back('\n');
        if (auto write_ec = file.write_all(line)) {
            writer_log()->error("[TrafficLog] Failed to write entry: {}", write_ec.message());
        } else {
            written += line.size();
        }
    }

    writer_log()->info("[TrafficLog] Writer task shutting down");
    finish();
}

}  // namespace

// Returns without waiting for the directory; if that cannot be created, the error is logged and
// later entries are dropped. The thread holds its own reference to the channel. Plain new is used
// because std::make_shared cannot reach the private constructor.
std::shared_ptr<TrafficLogWriter> TrafficLogWriter::create(std::filesystem::path log_dir, bool is_dev,
                                                           TrafficLogWriterOptions options) {
    auto channel = std::make_shared<Channel>();
    std::thread thread(writer_task, channel, std::move(log_dir), is_dev, options);
    return std::shared_ptr<TrafficLogWriter>(new TrafficLogWriter(std::move(channel), std::move(thread)));
}

TrafficLogWriter::~TrafficLogWriter() {
    {
        std::lock_guard lock(channel_->mutex);
        // Set under the mutex so that the change cannot fall between the thread's test of its wait
        // condition and its going to sleep, which would lose the wake-up and hang the join.
        channel_->closed = true;
    }
    channel_->wake.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TrafficLogWriter::send(TrafficLogEntry entry) {
    {
        std::lock_guard lock(channel_->mutex);
        if (channel_->ended || channel_->closed) return;
        channel_->queue.push_back(std::move(entry));
    }
    channel_->wake.notify_one();
}

void TrafficLogWriter::wait_idle() {
    std::unique_lock lock(channel_->mutex);
    // The queue alone is not enough: the last entry leaves it before it is written, hence busy.
    channel_->idle.wait(lock, [&] { return channel_->ended || (channel_->queue.empty() && !channel_->busy); });
}

std::string TrafficLogWriter::file_name(std::string_view prefix, common::Timestamp time) {
    const auto secs = floor<seconds>(time);
    // std::chrono::days is spelled out because the variable being declared already hides the short
    // name.
    const auto days = floor<std::chrono::days>(secs);
    const year_month_day date{days};
    const hh_mm_ss clock{secs - days};
    return fmt::format("{}_{:04}{:02}{:02}_{:02}{:02}{:02}.jsonl", prefix, static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

void TrafficLogWriter::cleanup_old_files(const std::filesystem::path& log_dir, std::string_view prefix) {
    const auto cutoff = common::now() - seconds(604800);
    std::error_code ec;
    fs::directory_iterator it(log_dir, ec);
    if (ec) return;
    const std::string head = std::string(prefix) + "_";
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        std::error_code type_ec;
        if (it->is_directory(type_ec)) continue;
        const std::string name = it->path().filename().string();
        if (!common::utf8::is_valid(name)) continue;
        // The length test keeps the subtraction below from wrapping. For
        // "traffic_prod_20250131_091502.jsonl" the head is 13 of 34 characters and the ending 6,
        // which leaves the 15 that parse_name_time expects.
        if (!name.starts_with(head) || !name.ends_with(".jsonl") || name.size() < head.size() + 6) continue;
        auto time = parse_name_time(std::string_view(name).substr(head.size(), name.size() - head.size() - 6));
        if (!time || *time >= cutoff) continue;
        std::error_code rm_ec;
        if (fs::remove(it->path(), rm_ec)) {
            writer_log()->info("[TrafficLog] Cleaned up old log file: {:?}", it->path().string());
        } else if (rm_ec) {
            // remove also returns false, without an error, when the file is already gone; that
            // case is not worth a warning.
            writer_log()->warn("[TrafficLog] Failed to remove old log file: {}", rm_ec.message());
        }
    }
}

}  // namespace lanternix::infrastructure::http
