/*
 * Measures command arguments against their limits and hands back the first breach as an error, or
 * nothing when all fit. Ids count in bytes, texts in bytes or characters, and names go through the
 * domain's own rule.
 */
#include "commands/id_checks.hpp"

#include "common/utf8.hpp"
#include "domain/entities/prompt.hpp"
#include "domain/entities/text_rules.hpp"

namespace lanternix::commands {

// Changing one of the two limits alone stops the build.
static_assert(kMaxSystemPromptChars == domain::PromptVersion::kMaxContentChars,
              "a prompt's content fits as the default system prompt");

std::optional<CommandError> refused_ids(std::initializer_list<IdArg> ids) {
    for (const IdArg& id : ids) {
        // Exactly 128 bytes pass, 129 are refused.
        if (id.value && id.value->size() > kMaxIdBytes) {
            return CommandError(
                DomainError::invalid_length(std::string(id.field), std::nullopt, kMaxIdBytes, id.value->size()));
        }
    }
    return std::nullopt;
}

std::optional<CommandError> refused_texts(std::initializer_list<TextArg> texts) {
    for (const TextArg& text : texts) {
        // Spares the count for short texts. With a bound of 100,000 characters, 60,000 two-byte
        // characters are 120,000 bytes, so they are counted, and pass.
        if (!text.value || text.value->size() <= text.max) continue;  // never more characters than bytes
        const std::size_t length =
            text.unit == TextArg::Unit::Bytes ? text.value->size() : common::utf8::char_count(*text.value);
        if (length > text.max) {
            return CommandError(DomainError::invalid_length(std::string(text.field), std::nullopt, text.max, length));
        }
    }
    return std::nullopt;
}

std::optional<CommandError> refused_name_lookup(std::string_view name) {
    auto checked = domain::rules::name(name, "");
    // Other breaches of the name rule are dropped, so the lookup goes ahead.
    if (checked || !checked.error().is<DomainError::InvalidLength>()) return std::nullopt;
    return CommandError(std::move(checked).error());
}

}  // namespace lanternix::commands
