#pragma once
// `ContextInjectionService`: the facts about the moment and the user that go with a chat's system
// prompt. A prompt holding placeholders ("{{current_date}}", "{{user_name}}", ...) has them filled;
// any other prompt gets a context block appended. Holds nothing but where it reads the local time
// from; safe to share between threads.

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lanternix::application {

// The keys of the context map, also the placeholders a prompt may hold.
using ContextMap = std::map<std::string, std::string, std::less<>>;

class ContextInjectionService {
public:
    // The local time of "now" (the computer's clock in the computer's time zone).
    using LocalNow = std::function<std::tm()>;

    ContextInjectionService();
    explicit ContextInjectionService(LocalNow local_now);

    // current_date, current_time, current_datetime, timezone, language, locale, and user_name and
    // assistant_name when given. The time is read once.
    ContextMap build_context(const std::optional<std::string>& assistant_name,
                             const std::optional<std::string>& user_name, const std::string& locale,
                             const std::string& timezone) const;

    // "\n\n<context>\n" ... "</context>".
    static std::string generate_context_block(const ContextMap& context);

    // The instructions: the prompt with its placeholders filled, or the prompt followed by the
    // block, or the block alone (beginning with "<context>") when there is no prompt.
    std::string inject_context(const std::optional<std::string>& system_prompt,
                               const std::optional<std::string>& assistant_name,
                               const std::optional<std::string>& user_name, const std::string& locale,
                               const std::string& timezone) const;

private:
    LocalNow local_now_;
};

// "English", "Polish", "German", "Russian", "French" or "Ukrainian" for exactly "en", "pl", "de",
// "ru", "fr", "uk"; "English" for anything else.
std::string_view language_name(std::string_view language);

}  // namespace lanternix::application
