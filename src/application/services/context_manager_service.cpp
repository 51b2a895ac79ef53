#include "application/services/context_manager_service.hpp"

#include <algorithm>
#include <utility>

#include "common/logging.hpp"

namespace lanternix::application {
namespace {

spdlog::logger& context_manager_service_log() {
    static const auto logger = common::logging::get("context_window");
    return *logger;
}

}  // namespace

ContextManagerService::ContextManagerService(std::shared_ptr<const domain::TokenCounter> token_counter)
    : token_counter_(std::move(token_counter)) {}

PreparedContext ContextManagerService::prepare_context(const std::vector<domain::Message>& history,
                                                       const std::optional<std::string>& summary,
                                                       const std::optional<std::string>& system_prompt,
                                                       std::string_view current_message, std::string_view model,
                                                       const domain::ContextStrategyConfig& config) const {
    const std::uint32_t limit = token_counter_->get_context_limit(model);
    const std::uint32_t max_output = token_counter_->get_max_output(model);
    const std::uint32_t system = system_prompt ? token_counter_->estimate_tokens(*system_prompt, model) : 0;
    const std::uint32_t current = token_counter_->estimate_tokens(current_message, model);
    const std::uint32_t summary_tokens = summary ? token_counter_->estimate_tokens(*summary, model) + 10 : 0;

    std::uint32_t available = 0;
    if (config.max_context_tokens) {
        available = *config.max_context_tokens > summary_tokens ? *config.max_context_tokens - summary_tokens : 0;
    } else {
        const std::uint32_t reserved = max_output + system + current + summary_tokens + 100;
        available = limit > reserved ? limit - reserved : 0;
    }
    context_manager_service_log().debug(
        "Context budget: limit={}, max_output={}, system={}, current={}, summary={}, available={}", limit, max_output,
        system, current, summary_tokens, available);

    switch (config.strategy) {
        case domain::ContextStrategy::None: {
            std::vector<domain::ChatMessage> counted;
            counted.reserve(history.size());
            for (const auto& m : history) counted.push_back({std::string(domain::to_string(m.role)), m.content});
            PreparedContext out;
            out.messages = history;
            out.summary = summary;
            out.estimated_tokens = token_counter_->estimate_messages_tokens(counted, model);
            context_manager_service_log().debug("No strategy: {} messages, {} estimated tokens", out.messages.size(),
                                                out.estimated_tokens);
            return out;
        }
        case domain::ContextStrategy::SlidingWindow:
            return apply_sliding_window(history, summary, available, config.min_recent_messages, model);
        case domain::ContextStrategy::AISummarization:
            context_manager_service_log().warn(
                "AI summarization not fully implemented, falling back to sliding window");
            return apply_sliding_window(history, summary, available, config.recent_messages_to_keep, model);
    }
    return apply_sliding_window(history, summary, available, config.min_recent_messages, model);
}

PreparedContext ContextManagerService::apply_sliding_window(const std::vector<domain::Message>& history,
                                                            const std::optional<std::string>& summary,
                                                            std::uint32_t available, std::uint32_t min_messages,
                                                            std::string_view model) const {
    PreparedContext out;
    out.summary = summary;
    if (history.empty()) return out;

    std::uint64_t total = 3;
    std::uint64_t reported = 3;
    std::vector<domain::Message> selected;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        total += std::uint64_t{token_counter_->estimate_tokens(it->content, model)} + 3;
        if (total > available && selected.size() >= min_messages) break;
        selected.push_back(*it);
        reported = total;
    }
    std::reverse(selected.begin(), selected.end());
    out.excluded_count = history.size() - selected.size();
    out.estimated_tokens = static_cast<std::uint32_t>(std::min<std::uint64_t>(reported, UINT32_MAX));
    out.messages = std::move(selected);
    context_manager_service_log().info("Sliding window: {} of {} messages selected, {} excluded, {} tokens",
                                       out.messages.size(), history.size(), out.excluded_count, out.estimated_tokens);
    return out;
}

}  // namespace lanternix::application
