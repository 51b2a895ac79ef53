#pragma once
// Appends traffic-log entries to JSON-lines files on a thread of its own.
//
// Files are named "<prefix>_<UTC creation time as %Y%m%d_%H%M%S>.jsonl" in the log directory
// (mode 0700, like every directory it creates; the files 0600: entries may quote request bodies).
// The first file is opened at the first entry; a new one once the current file has
// grown past the size limit; after every new file, files of the same prefix whose name time is
// more than 7 days old are deleted. Sending an entry never waits for the disk. Dropping the
// writer finishes the entries already queued and ends the thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/time.hpp"
#include "infrastructure/http/traffic_logging/types.hpp"

namespace lanternix::infrastructure::http {

struct TrafficLogWriterOptions {
    // A file is replaced by a new one once it has grown past this many bytes.
    std::uint64_t max_file_bytes = 10ULL * 1024 * 1024;
};

class TrafficLogWriter {
public:
    static std::shared_ptr<TrafficLogWriter> create(std::filesystem::path log_dir, bool is_dev,
                                                    TrafficLogWriterOptions options = {});
    ~TrafficLogWriter();
    TrafficLogWriter(const TrafficLogWriter&) = delete;
    TrafficLogWriter& operator=(const TrafficLogWriter&) = delete;

    // Queues an entry; dropped silently once the writer thread has ended.
    void send(TrafficLogEntry entry);

    // Blocks until every entry queued so far has been handled.
    void wait_idle();

    // "traffic_prod_20250131_091502.jsonl".
    static std::string file_name(std::string_view prefix, common::Timestamp time);

    // Deletes the files "<prefix>_<time>.jsonl" of the directory whose name time is more than 7
    // days before now. Other files and directories are never touched.
    static void cleanup_old_files(const std::filesystem::path& log_dir, std::string_view prefix);

    struct Channel {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        std::deque<TrafficLogEntry> queue;
        bool closed = false;
        bool ended = false;
        bool busy = false;
    };

private:
    TrafficLogWriter(std::shared_ptr<Channel> channel, std::thread thread)
        : channel_(std::move(channel)), thread_(std::move(thread)) {}

    std::shared_ptr<Channel> channel_;
    std::thread thread_;
};

}  // namespace lanternix::infrastructure::http
