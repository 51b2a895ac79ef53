/*
 * Hands out named spdlog loggers that all write through one distributing sink, and puts the
 * calling thread's open spans into their lines. Asking for a logger first runs the one-time setup
 * of default logger, pattern and levels, then looks the name up and registers a new logger if
 * there is none. The shared sink is created on first need under a mutex, while the spans are a
 * per-thread stack that needs no lock.
 */
#include "common/logging.hpp"

#include <mutex>
#include <vector>

#include <spdlog/cfg/env.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "common/utf8.hpp"

namespace lanternix::common::logging {
namespace {

thread_local std::vector<std::string> t_spans;

class SpanFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
        // Outside a span nothing is written, not even the space that parts the spans from the
        // logger's name.
        if (t_spans.empty()) return;
        std::string text = current_spans();
        text.push_back(' ');
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SpanFlag>(); }
};

std::mutex g_mutex;
// Standard error, and the sinks added beside it; shared by every logger.
std::shared_ptr<spdlog::sinks::dist_sink_mt> g_sink;
// Kept apart from g_sink so that its level can change without touching the added sinks.
spdlog::sink_ptr g_stderr;

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
    std::lock_guard lock(g_mutex);
    if (!g_sink) {
        g_stderr = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        g_sink = std::make_shared<spdlog::sinks::dist_sink_mt>(std::vector<spdlog::sink_ptr>{g_stderr});
    }
    return g_sink;
}

spdlog::sink_ptr sink() { return shared_sink(); }

std::once_flag g_init;

}  // namespace

void init() {
    std::call_once(g_init, [] {
        auto root = std::make_shared<spdlog::logger>("lanternix", sink());
        spdlog::set_default_logger(root);
        // Every logger registered later takes a clone of this formatter.
        auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
        formatter->add_flag<SpanFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %*%n: %v");
        spdlog::set_formatter(std::move(formatter));
        spdlog::set_level(spdlog::level::info);
        // Comes after set_level, so that levels from the environment override the info default.
        spdlog::cfg::load_env_levels();
    });
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    init();
    const std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, sink());
    // Registering applies the level SPDLOG_LEVEL gave this name (or the global level).
    try {
        // Throws when the name is already registered; the loser of that race drops its own logger
        // and returns the registered one.
        spdlog::initialize_logger(logger);
    } catch (const spdlog::spdlog_ex&) {
        // Another thread registered the same name first.
        if (auto existing = spdlog::get(name)) return existing;
    }
    return logger;
}

void add_sink(spdlog::sink_ptr added) {
    init();
    shared_sink()->add_sink(std::move(added));
}

void remove_sink(const spdlog::sink_ptr& removed) { shared_sink()->remove_sink(removed); }

void set_stderr_level(spdlog::level::level_enum level) {
    // Called for its side effect: g_stderr is null until the shared sink has been created.
    shared_sink();
    g_stderr->set_level(level);
}

std::string current_spans() {
    std::string out;
    // Outermost first: spans a and then b give "a:b".
    for (const auto& s : t_spans) {
        if (!out.empty()) out.push_back(':');
        out += s;
    }
    return out;
}

Span::Span(std::string name) { t_spans.push_back(std::move(name)); }
// Removes the newest entry, whichever it is, so spans must end in reverse order on the thread that
// opened them.
Span::~Span() { t_spans.pop_back(); }

std::string secret_prefix(std::string_view secret, std::size_t n) {
    return std::string(utf8::take_chars(secret, n)) + "...";
}

}  // namespace lanternix::common::logging
