#pragma once
// Records the lines one logger writes while the capture lives, for tests whose behaviour shows in
// a log line.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace lanternix::fakes {

struct LogLine {
    spdlog::level::level_enum level;
    std::string text;
};

class LogCapture {
public:
    // Attaches to the logger of `target` (as `common::logging::get` names it) and sets its level
    // to `level` for the capture's lifetime.
    explicit LogCapture(std::string_view target, spdlog::level::level_enum level = spdlog::level::info);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // Texts of the lines at exactly this level.
    std::vector<std::string> texts(spdlog::level::level_enum level) const;
    // Whether some line contains the fragment.
    bool contains(std::string_view fragment) const;

    struct Sink;

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<Sink> sink_;
    spdlog::level::level_enum previous_level_;
};

}  // namespace lanternix::fakes
