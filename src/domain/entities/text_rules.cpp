/*
 * Checks and normalizes entity texts, giving back either the text to store or an error that names
 * the field. Names and descriptions are trimmed first and measured in bytes, while char_length
 * counts characters and leaves the text as it is.
 */
#include "domain/entities/text_rules.hpp"

#include "common/utf8.hpp"

namespace lanternix::domain::rules {

DomainResult<std::string> name(std::string_view text, std::string_view empty_reason) {
    const auto trimmed = common::utf8::trim(text);
    if (trimmed.empty()) return std::unexpected(DomainError::invalid_input("name", std::string(empty_reason)));
    // Bytes, not characters: a name of 60 two-byte letters has size 120 and is refused.
    if (trimmed.size() > kMaxNameBytes) {
        return std::unexpected(DomainError::invalid_length("name", 1, kMaxNameBytes, trimmed.size()));
    }
    return std::string(trimmed);
}

DomainResult<std::optional<std::string>> trimmed_optional(const std::optional<std::string>& text,
                                                          std::string_view field, std::size_t max_bytes) {
    if (!text) return std::optional<std::string>{};
    const auto trimmed = common::utf8::trim(*text);
    // A description of blanks only is no error: it becomes absent, like one never given.
    if (trimmed.empty()) return std::optional<std::string>{};
    if (trimmed.size() > max_bytes) {
        return std::unexpected(
            DomainError::invalid_length(std::string(field), std::nullopt, max_bytes, trimmed.size()));
    }
    return std::optional<std::string>(std::string(trimmed));
}

DomainResult<std::optional<std::string>> description(const std::optional<std::string>& text) {
    return trimmed_optional(text, "description", kMaxDescriptionBytes);
}

std::optional<DomainError> char_length(std::string_view text, std::string_view field, std::size_t max_chars) {
    const auto count = common::utf8::char_count(text);
    // Nothing is trimmed here, so a single space counts as 1 and passes.
    if (count == 0 || count > max_chars) return DomainError::invalid_length(std::string(field), 1, max_chars, count);
    return std::nullopt;
}

}  // namespace lanternix::domain::rules
