#pragma once
// `ContextManagerService`: for chats that send their own stored history with every message, the
// token budget left for that history and the newest messages that fit it. One instance, built at
// start-up around the shared token counter; immutable, shared between threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/entities/context_strategy.hpp"
#include "domain/entities/message.hpp"
#include "domain/services/token_counter.hpp"

namespace lanternix::application {

struct PreparedContext {
    // The selected history, oldest first.
    std::vector<domain::Message> messages;
    std::optional<std::string> summary;
    std::size_t excluded_count = 0;
    std::uint32_t estimated_tokens = 0;
};

class ContextManagerService {
public:
    explicit ContextManagerService(std::shared_ptr<const domain::TokenCounter> token_counter);

    PreparedContext prepare_context(const std::vector<domain::Message>& history,
                                    const std::optional<std::string>& summary,
                                    const std::optional<std::string>& system_prompt, std::string_view current_message,
                                    std::string_view model, const domain::ContextStrategyConfig& config) const;

    // The newest messages whose running estimate stays within `available`, at least `min_messages`
    // of them; stops at the first message that does not fit.
    PreparedContext apply_sliding_window(const std::vector<domain::Message>& history,
                                         const std::optional<std::string>& summary, std::uint32_t available,
                                         std::uint32_t min_messages, std::string_view model) const;

private:
    std::shared_ptr<const domain::TokenCounter> token_counter_;
};

}  // namespace lanternix::application
