#pragma once
// Token estimation for the model families the application talks to. One implementation,
// `TokenCounterService` (src/application/services/token_counter_service), held as a shared handle by
// the service container and used from many tasks at once.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lanternix::domain {

// A message as token counting sees it: only `content` is counted.
struct ChatMessage {
    std::string role;
    std::string content;

    bool operator==(const ChatMessage&) const = default;
};

class TokenCounter {
public:
    virtual ~TokenCounter() = default;

    // Number of tokens of the text in the encoding of the model's family.
    virtual std::uint32_t estimate_tokens(std::string_view text, std::string_view model) const = 0;
    // 3, plus for each message the tokens of its content plus 3.
    virtual std::uint32_t estimate_messages_tokens(std::span<const ChatMessage> messages,
                                                   std::string_view model) const = 0;
    // The model's context window, in tokens.
    virtual std::uint32_t get_context_limit(std::string_view model) const = 0;
    // The model's largest output, in tokens.
    virtual std::uint32_t get_max_output(std::string_view model) const = 0;
};

}  // namespace lanternix::domain
