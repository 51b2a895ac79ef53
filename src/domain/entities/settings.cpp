/*
 * Checks raw settings values and flattens a Settings into its export form. The value types have
 * private constructors, so their create functions are the way in from raw input, and to_export()
 * can unwrap them without checking again. The two id types share one helper and differ in field
 * name, prefix and empty message.
 */
#include "domain/entities/settings.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace lanternix::domain {
namespace {

constexpr std::size_t kMinProviderIdBytes = 10;

// The checks run on the trimmed text in a fixed order, empty, then length, then prefix, so the
// caller gets the first error that applies. The length counts bytes, prefix included: "asst_1234"
// has 9 and fails, "asst_12345" has 10 and passes.
DomainResult<std::string> provider_id(std::string_view text, std::string_view field, std::string_view empty_reason,
                                      std::string_view prefix) {
    const auto trimmed = common::utf8::trim(text);
    if (trimmed.empty())
        return std::unexpected(DomainError::invalid_input(std::string(field), std::string(empty_reason)));
    if (trimmed.size() < kMinProviderIdBytes) {
        return std::unexpected(
            DomainError::invalid_length(std::string(field), kMinProviderIdBytes, std::nullopt, trimmed.size()));
    }
    if (!trimmed.starts_with(prefix)) {
        return std::unexpected(
            DomainError::invalid_format(std::string(field), fmt::format("must start with '{}'", prefix)));
    }
    return std::string(trimmed);
}

}  // namespace

DomainResult<AssistantId> AssistantId::create(std::string_view text) {
    auto checked = provider_id(text, "assistant_id", "Assistant ID cannot be empty", "asst_");
    if (!checked) return std::unexpected(std::move(checked.error()));
    return AssistantId(std::move(*checked));
}

DomainResult<PromptId> PromptId::create(std::string_view text) {
    auto checked = provider_id(text, "prompt_id", "Prompt ID cannot be empty", "prompt_");
    if (!checked) return std::unexpected(std::move(checked.error()));
    return PromptId(std::move(*checked));
}

DomainResult<Temperature> Temperature::create(double value) {
    // Written so that not-a-number fails too.
    if (!(value >= kMin && value <= kMax)) {
        return std::unexpected(DomainError::invalid_configuration(
            "temperature", fmt::format("must be between {} and {}", static_cast<int>(kMin), static_cast<int>(kMax))));
    }
    return Temperature(value);
}

// Both bounds are allowed: 256 and 16384 pass, 255 and 16385 fail.
DomainResult<MaxTokens> MaxTokens::create(std::uint32_t value) {
    if (value < kMin || value > kMax) {
        return std::unexpected(
            DomainError::invalid_configuration("max_tokens", fmt::format("must be between {} and {}", kMin, kMax)));
    }
    return MaxTokens(value);
}

// Callable only on an expiring Settings. The object is moved into the result, so the caller must
// go on with the returned value and not the old one.
Settings Settings::set_system_prompt(const std::optional<std::string>& text) && {
    system_prompt.reset();
    if (text) {
        const auto trimmed = common::utf8::trim(*text);
        if (!trimmed.empty()) system_prompt = std::string(trimmed);
    }
    return std::move(*this);
}

// Unset values stay absent in the export. show_test_panels, display_name and locale have no place
// in SettingsExport and are left out.
SettingsExport Settings::to_export() const {
    SettingsExport e;
    if (prompt_id) e.prompt_id = prompt_id->as_str();
    if (assistant_id) e.assistant_id = assistant_id->as_str();
    e.model = model;
    e.system_prompt = system_prompt;
    if (temperature) e.temperature = temperature->value();
    if (max_tokens) e.max_tokens = max_tokens->value();
    e.updated_at = updated_at;
    e.change_hash = change_hash;
    e.version = 1;
    return e;
}

}  // namespace lanternix::domain
