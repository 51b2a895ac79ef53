/*
 * Adds a recording sink to an existing logger and, on destruction, takes out that same sink and
 * puts the former level back. A line that passes the logger's level reaches the sink, which stores
 * it under the base sink's mutex. The queries search a copy taken under the same mutex, so they
 * can run while other threads log.
 */
#include "fakes/log_capture.hpp"

#include <algorithm>

#include <spdlog/sinks/base_sink.h>

#include "common/logging.hpp"

namespace lanternix::fakes {

struct LogCapture::Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<LogLine> captured;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is only a view, so it is copied into a string of its own; it holds the bare
        // message, without the pattern's time or level.
        captured.push_back(LogLine{msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

public:
    std::vector<LogLine> copy() {
        std::lock_guard lock(mutex_);
        return captured;
    }
};

// The old level is read in the initialiser list, before the body overwrites it; this needs logger_
// to be declared before previous_level_.
LogCapture::LogCapture(std::string_view target, spdlog::level::level_enum level)
    : logger_(common::logging::get(target)), sink_(std::make_shared<Sink>()), previous_level_(logger_->level()) {
    logger_->sinks().push_back(sink_);
    logger_->set_level(level);
}

LogCapture::~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(previous_level_);
}

std::vector<LogLine> LogCapture::lines() const { return sink_->copy(); }

std::vector<std::string> LogCapture::texts(spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
        if (line.level == level) out.push_back(line.text);
    }
    return out;
}

bool LogCapture::contains(std::string_view fragment) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const LogLine& l) { return l.text.find(fragment) != std::string::npos; });
}

}  // namespace lanternix::fakes
