/*
 * Puts facts about the moment and the user into an assistant's instructions. inject_context()
 * gathers them in a map, then either fills the placeholders of a prompt that has double braces or
 * appends a readable context block to one that has none; with no prompt the block stands alone.
 * The clock is a callable passed to the constructor, so the local time can be supplied from
 * outside.
 */
#include "application/services/context_injection_service.hpp"

#include <array>
#include <cstdio>
#include <utility>

#include "common/time.hpp"
#include "platform/os/time_zone.hpp"

namespace lanternix::application {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string date_text(const std::tm& t) {
    char buffer[32];
    // tm_year counts from 1900 and tm_mon from 0: year 125, month 0, day 5, weekday 0 gives "Sun,
    // 2025-01-05".
    std::snprintf(buffer, sizeof buffer, "%s, %04d-%02d-%02d",
                  kWeekdays[static_cast<std::size_t>(t.tm_wday % 7)].data(), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buffer;
}

std::string time_text(const std::tm& t) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", t.tm_hour, t.tm_min);
    return buffer;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Continues after the inserted text, so a value that contains the placeholder itself can't
        // loop forever. `from` must not be empty.
        at += to.size();
    }
}

}  // namespace

std::string_view language_name(std::string_view language) {
    if (language == "pl") return "Polish";
    if (language == "de") return "German";
    if (language == "ru") return "Russian";
    if (language == "fr") return "French";
    if (language == "uk") return "Ukrainian";
    // Codes not listed above, including an empty one, fall back to English.
    return "English";
}

ContextInjectionService::ContextInjectionService()
    : ContextInjectionService([] { return platform::os::local_time(common::now()); }) {}

ContextInjectionService::ContextInjectionService(LocalNow local_now) : local_now_(std::move(local_now)) {}

ContextMap ContextInjectionService::build_context(const std::optional<std::string>& assistant_name,
                                                  const std::optional<std::string>& user_name,
                                                  const std::string& locale, const std::string& timezone) const {
    // Read once, so that the date and the time agree even when midnight passes during the call.
    const std::tm now = local_now_();
    ContextMap map;
    map["current_date"] = date_text(now);
    map["current_time"] = time_text(now);
    map["current_datetime"] = date_text(now) + " " + time_text(now);
    map["timezone"] = timezone;
    // "pl-PL" is cut at index 2 to "pl"; without a hyphen find() gives npos and the whole locale
    // is kept.
    map["language"] = locale.substr(0, locale.find('-'));
    map["locale"] = locale;
    if (user_name) map["user_name"] = *user_name;
    if (assistant_name) map["assistant_name"] = *assistant_name;
    return map;
}

std::string ContextInjectionService::generate_context_block(const ContextMap& context) {
    std::string block = "\n\n<context>\n";
    auto line = [&](std::string_view key, std::string_view label) {
        // A key absent from the map yields no line, as with a user who has no name. The
        // assistant's name, the locale and the combined date and time reach the model only through
        // placeholders.
        if (auto it = context.find(key); it != context.end()) {
            block += label;
            block += key == "language" ? std::string(language_name(it->second)) : it->second;
            block += '\n';
        }
    };
    line("current_date", "Current date: ");
    line("current_time", "Current time: ");
    line("timezone", "Timezone: ");
    line("language", "User language: ");
    line("user_name", "User name: ");
    block +=
        "Response formatting: Use markdown in responses \u2014 **bold** for emphasis, bullet lists for "
        "enumerations, code blocks for code, headers for structure.\n";
    block += "</context>";
    return block;
}

std::string ContextInjectionService::inject_context(const std::optional<std::string>& system_prompt,
                                                    const std::optional<std::string>& assistant_name,
                                                    const std::optional<std::string>& user_name,
                                                    const std::string& locale, const std::string& timezone) const {
    const ContextMap context = build_context(assistant_name, user_name, locale, timezone);
    if (system_prompt) {
        // Both brace pairs anywhere in the prompt select the template path, and then no block is
        // appended. Names must match exactly, without inner spaces; an unknown one, or
        // {{user_name}} when no name is set, stays as written.
        if (system_prompt->find("{{") != std::string::npos && system_prompt->find("}}") != std::string::npos) {
            std::string out = *system_prompt;
            for (const auto& [key, value] : context) replace_all(out, "{{" + key + "}}", value);
            return out;
        }
        return *system_prompt + generate_context_block(context);
    }
    std::string block = generate_context_block(context);
    // Drops the two newlines that separate the block from a preceding prompt.
    return block.substr(block.find_first_not_of("\n"));
}

}  // namespace lanternix::application
