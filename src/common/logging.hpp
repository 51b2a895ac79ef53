#pragma once
// One logging facade over spdlog: every logger writes to standard error through one shared sink,
// is named after its module target ("lanternix_lib::commands::chat"), and starts at the level given by
// SPDLOG_LEVEL (default info). A scoped span names the command or operation in progress; the
// innermost spans of the current thread are shown in each line.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace lanternix::common::logging {

// Reads SPDLOG_LEVEL ("debug", or "info,lanternix_lib::infrastructure::http=trace") and installs the
// shared stderr sink. Safe to call more than once; the first call wins.
void init();

// The logger of a module target, created on first use.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Every logger writes through one shared sink: standard error, and the sinks added here, each of
// which takes every line of every logger (present and future) from then on; a test reads what the
// whole program logs through one. Lines below `level` no longer reach standard error (a test that
// logs everything keeps its output short).
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);
void set_stderr_level(spdlog::level::level_enum level);

// "span1:span2" of the current thread, empty outside any span.
std::string current_spans();

class Span {
public:
    explicit Span(std::string name);
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
};

// A short, safe prefix of a secret for logs: its first `n` characters followed by "...".
std::string secret_prefix(std::string_view secret, std::size_t n = 8);

}  // namespace lanternix::common::logging
